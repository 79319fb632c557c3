#pragma once
// Writes the updater's registry state for a test into the prefix's real
// registry, under HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <optional>
#include <string>

#include "Service/ServiceSDK/Win32Resources.h"

namespace test_registry {

constexpr const wchar_t* kUpdateKey = L"SOFTWARE\\WOW6432Node\\Tavro\\Update";

// Deletes the Update key with everything below it.
void ResetUpdateKey();
// A new Update key with no update waiting, so that every DoUpdateCheck begins
// or joins a check, and Veltrane installed at its newest version.
void ResetToNoUpdateWaiting();
void SetDword(const std::wstring& subKey, const wchar_t* name, DWORD value);
void SetString(const std::wstring& subKey, const wchar_t* name, const std::wstring& value);
// One client key under Clients; values left out are not written.
void AddClient(const std::wstring& id, std::optional<std::wstring> name, std::optional<std::wstring> installed,
               std::optional<std::wstring> next, std::optional<DWORD> updateCondition = std::nullopt);
// Subkey paths relative to HKEY_LOCAL_MACHINE.
std::wstring ClientKey(const std::wstring& id);

// HKEY_LOCAL_MACHINE redirected, for this process, to a volatile key: the
// registry itself then refuses to create the updater's (non-volatile) keys
// below it, with ERROR_CHILD_MUST_BE_VOLATILE.
class RefusingMachineKey {
public:
    RefusingMachineKey();
    ~RefusingMachineKey();
    RefusingMachineKey(const RefusingMachineKey&) = delete;
    RefusingMachineKey& operator=(const RefusingMachineKey&) = delete;

private:
    zorv::UniqueRegKey root_;
};

}  // namespace test_registry
