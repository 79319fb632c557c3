#pragma once
// Where the updater keeps its state, and the reads that need no plug-in state.
#include <windows.h>

#include <cstdint>

namespace update_registry {

constexpr const wchar_t* kUpdateKeyPath = L"SOFTWARE\\WOW6432Node\\Tavro\\Update\\";
constexpr const wchar_t* kClientsKeyPath = L"SOFTWARE\\WOW6432Node\\Tavro\\Update\\Clients\\";

}  // namespace update_registry

// Reads "UpdateAvailable": true when it is present and not 0. A present value
// is stored in *value; a missing one leaves *value alone. Throws
// winreg::RegException when the Update key cannot be opened.
bool ReadUpdateAvailable(std::uint32_t* value);
