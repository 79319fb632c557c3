#pragma once
// A registry key handle that closes itself, over HKEY_LOCAL_MACHINE, read only.
// Every failure is a RegException carrying the Win32 code; a missing value is
// an empty optional, never an exception.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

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

    std::optional<DWORD> TryGetDword(const wchar_t* valueName) const;
    std::optional<std::wstring> TryGetString(const wchar_t* valueName) const;
    std::vector<std::wstring> EnumSubKeys() const;

    // Whether HKEY_LOCAL_MACHINE\path exists; opens nothing for good and creates nothing.
    static bool Exists(const std::wstring& path);

private:
    void Close() noexcept;
    HKEY key_ = nullptr;
};

}  // namespace winreg
