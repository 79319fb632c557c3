#pragma once
// A registry key handle that closes itself, over HKEY_LOCAL_MACHINE, read only.
// Every failure is a RegException carrying the Win32 code; a missing value is
// an empty optional, never an exception.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "ScopedHandle.h"

namespace winreg {

class RegException : public std::system_error {
public:
    RegException(LONG errorCode, const char* message);
    LONG ErrorCode() const noexcept { return static_cast<LONG>(code().value()); }
    // The message, ": ", and the system's message for the code.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

class RegKey {
public:
    // Opens (creating it when missing) HKEY_LOCAL_MACHINE\path for reading.
    explicit RegKey(const std::wstring& path);
    ~RegKey();
    RegKey(RegKey&& other) noexcept;
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Opens HKEY_LOCAL_MACHINE\path for reading without creating it: empty when
    // the key does not exist (or has just been deleted).
    static std::optional<RegKey> OpenExisting(const std::wstring& path);

    std::optional<DWORD> TryGetDword(const wchar_t* valueName) const;
    std::optional<std::wstring> TryGetString(const wchar_t* valueName) const;
    // The subkey names, each once. Another process may add or delete subkeys
    // meanwhile: the names may then include deleted subkeys, which are gone
    // when opened, and a subkey that stayed is still listed unless the key
    // changed during every one of the passes made.
    std::vector<std::wstring> EnumSubKeys() const;

    // Whether HKEY_LOCAL_MACHINE\path exists; opens nothing for good and creates nothing.
    static bool Exists(const std::wstring& path);

private:
    explicit RegKey(HKEY openedKey) noexcept : key_(openedKey) {}
    // An event set once a subkey is added to or deleted from the key; no
    // handle when the registry cannot watch it.
    ScopedHandle WatchSubKeyNames() const;
    // Appends the names not yet listed, in the key's order.
    void ListSubKeysOnce(std::vector<std::wstring>* names, std::set<std::wstring>* listed) const;
    void Close() noexcept;
    HKEY key_ = nullptr;
};

}  // namespace winreg
