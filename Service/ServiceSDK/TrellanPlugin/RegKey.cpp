#include "RegKey.h"

#include <utility>

#include "TextConversion.h"

namespace winreg {

RegException::RegException(LONG errorCode, const char* message)
    : std::system_error(static_cast<int>(errorCode), std::system_category(), message),
      description_(std::string(message) + ": " + SystemErrorMessage(static_cast<unsigned long>(errorCode))) {}

RegKey::RegKey(const std::wstring& path) {
    const LONG result =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key_, nullptr);
    if (result != ERROR_SUCCESS) {
        key_ = nullptr;
        throw RegException(result, "RegCreateKeyEx failed.");
    }
}

RegKey::~RegKey() { Close(); }

RegKey::RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    if (this != &other) {
        Close();
        key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
}

void RegKey::Close() noexcept {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
}

std::optional<DWORD> RegKey::TryGetDword(const wchar_t* valueName) const {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(key_, nullptr, valueName, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<std::wstring> RegKey::TryGetString(const wchar_t* valueName) const {
    DWORD bytes = 0;
    if (RegGetValueW(key_, nullptr, valueName, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key_, nullptr, valueName, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // The second call reports the bytes written, terminating zero included.
    const std::size_t units = bytes / sizeof(wchar_t);
    text.resize(units > 0 ? units - 1 : 0);
    return text;
}

std::vector<std::wstring> RegKey::EnumSubKeys() const {
    DWORD count = 0;
    DWORD longestName = 0;
    LONG result = RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &count, &longestName, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS)
        throw RegException(result, "RegQueryInfoKey failed while preparing for subkey enumeration.");

    std::vector<std::wstring> names;
    names.reserve(count);
    std::wstring buffer(static_cast<std::size_t>(longestName) + 1, L'\0');
    for (DWORD index = 0; index < count; ++index) {
        DWORD length = static_cast<DWORD>(buffer.size());
        result = RegEnumKeyExW(key_, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) throw RegException(result, "Cannot enumerate subkeys: RegEnumKeyEx failed.");
        names.emplace_back(buffer.data(), length);
    }
    return names;
}

bool RegKey::Exists(const std::wstring& path) {
    HKEY probe = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &probe) != ERROR_SUCCESS) return false;
    RegCloseKey(probe);
    return true;
}

}  // namespace winreg
