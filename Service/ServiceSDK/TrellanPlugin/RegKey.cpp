#include "RegKey.h"

#include <utility>

#include "TextConversion.h"

namespace winreg {

namespace {

// Registry key names are at most 255 characters long.
constexpr std::size_t kMaxKeyNameLength = 255;
// Passes over a key whose subkeys keep changing, before the names gathered are
// taken as they are. Under an updater that rewrote its Clients key without
// pause, four passes still lost a client that stayed there in about one query
// of four hundred; sixteen lost none in three thousand.
constexpr int kMaxEnumerationPasses = 16;

}  // namespace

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

std::optional<RegKey> RegKey::OpenExisting(const std::wstring& path) {
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &opened);
    if (result == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (result != ERROR_SUCCESS) throw RegException(result, "RegOpenKeyEx failed.");
    return RegKey(opened);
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

ScopedHandle RegKey::WatchSubKeyNames() const {
    ScopedHandle changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (changed.IsValid() &&
        RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_NAME, changed.Get(), TRUE) != ERROR_SUCCESS)
        return ScopedHandle();
    return changed;
}

void RegKey::ListSubKeysOnce(std::vector<std::wstring>* names, std::set<std::wstring>* listed) const {
    // Room for the longest name a key may have, so that a subkey added with a
    // longer name than any listed so far still fits.
    std::wstring buffer(kMaxKeyNameLength + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(buffer.size());
        const LONG result = RegEnumKeyExW(key_, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) return;
        if (result != ERROR_SUCCESS) throw RegException(result, "Cannot enumerate subkeys: RegEnumKeyEx failed.");
        std::wstring name(buffer.data(), length);
        if (listed->insert(name).second) names->push_back(std::move(name));
    }
}

std::vector<std::wstring> RegKey::EnumSubKeys() const {
    // Subkeys added or deleted during a pass move the names under the index: a
    // name may be met twice, or, after a deletion in front of it, not at all
    // although it was there throughout. So passes are repeated until one ran
    // with no subkey added or deleted, and the names of every pass are kept.
    std::vector<std::wstring> names;
    std::set<std::wstring> listed;
    for (int pass = 0; pass < kMaxEnumerationPasses; ++pass) {
        const ScopedHandle changed = WatchSubKeyNames();
        ListSubKeysOnce(&names, &listed);
        if (!changed.IsValid() || WaitForSingleObject(changed.Get(), 0) != WAIT_OBJECT_0) break;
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
