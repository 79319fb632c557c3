#pragma once
// Where the updater keeps its state, and the reads that need no plug-in state.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"

namespace trellan {

namespace update_registry {

constexpr const wchar_t* kUpdateKeyPath = L"SOFTWARE\\WOW6432Node\\Tavro\\Update\\";
constexpr const wchar_t* kClientsKeyPath = L"SOFTWARE\\WOW6432Node\\Tavro\\Update\\Clients\\";

}  // namespace update_registry

// Reads "UpdateAvailable": true when it is present and not 0. A present value
// is stored in *value; a missing one leaves *value alone. Fails when the
// Update key cannot be opened.
zorv::Result<bool> ReadUpdateAvailable(std::uint32_t* value);

// Calls visit with the id and the opened key of each client under Clients,
// in the key's order. The updater may rewrite its Clients key meanwhile: a
// client that is gone by the time it is opened is skipped, and no client key
// is ever created. Fails when the Clients key cannot be opened or
// enumerated, or a client key that exists cannot be opened.
zorv::Result<void> ForEachClient(
    const std::function<void(const std::wstring& id, const winreg::RegKey& client)>& visit);

}  // namespace trellan
