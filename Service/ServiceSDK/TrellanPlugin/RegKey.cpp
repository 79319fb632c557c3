#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"

#include <utility>

#if TRELLAN_TEST_BUILD
#include <atomic>
#endif

#include "Service/ServiceSDK/TextConversion.h"

namespace winreg {

namespace {

// Registry key names are at most 255 characters long.
constexpr std::size_t kMaxKeyNameLength = 255;
// Passes over a key whose subkeys keep changing, before the names gathered are
// taken as they are. Under an updater that rewrote its Clients key without
// pause, four passes still lost a client that stayed there in about one query
// of four hundred; sixteen lost none in three thousand.
constexpr int kMaxEnumerationPasses = 16;

#if TRELLAN_TEST_BUILD
std::atomic<TextReadObserver*> textReadObserver{nullptr};

void BeforeTextRead(const wchar_t* valueName) {
    if (TextReadObserver* observer = textReadObserver.load()) observer->BeforeRead(valueName);
}
#else
void BeforeTextRead(const wchar_t*) noexcept {}
#endif

}  // namespace

#if TRELLAN_TEST_BUILD
void SetTextReadObserver(TextReadObserver* observer) noexcept { textReadObserver.store(observer); }
#endif

zorv::Failure RegFailure(LONG errorCode, const char* message) {
    const auto code = static_cast<unsigned long>(errorCode);
    return {zorv::ResultFromWin32(code), std::string(message) + ": " + zorv::SystemErrorMessage(code)};
}

zorv::Result<RegKey> RegKey::Open(const std::wstring& path) {
    zorv::UniqueRegKey created;
    const LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                                        created.put(), nullptr);
    if (result != ERROR_SUCCESS) {
        // Whatever the failed call left in the slot is no key to close.
        static_cast<void>(created.release());
        return RegFailure(result, "RegCreateKeyEx failed.");
    }
    return RegKey(std::move(created));
}

zorv::Result<std::optional<RegKey>> RegKey::OpenExisting(const std::wstring& path) {
    zorv::UniqueRegKey opened;
    const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, opened.put());
    if (result == ERROR_FILE_NOT_FOUND) return std::optional<RegKey>();
    if (result != ERROR_SUCCESS) return RegFailure(result, "RegOpenKeyEx failed.");
    return std::optional<RegKey>(RegKey(std::move(opened)));
}

RegResult<DWORD> RegKey::TryGetDword(const wchar_t* valueName) const noexcept {
    RegResult<DWORD> read;
    DWORD size = sizeof(read.value);
    read.status = RegGetValueW(key_.get(), nullptr, valueName, RRF_RT_REG_DWORD, nullptr, &read.value, &size);
    if (!read) read.value = 0;
    return read;
}

RegResult<std::wstring> RegKey::TryGetString(const wchar_t* valueName) const {
    DWORD bytes = 0;
    LSTATUS status = RegGetValueW(key_.get(), nullptr, valueName, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return {std::wstring(), status};
    std::wstring text;
    do {
        // ERROR_MORE_DATA: another process made the text longer after its size
        // was asked; bytes now holds the size it has, so the read is made again.
        text.assign((bytes + 1) / sizeof(wchar_t), L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        BeforeTextRead(valueName);
        status = RegGetValueW(key_.get(), nullptr, valueName, RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
    } while (status == ERROR_MORE_DATA);
    if (status != ERROR_SUCCESS) return {std::wstring(), status};
    // The read reports the bytes written, terminating zero included.
    const std::size_t units = bytes / sizeof(wchar_t);
    text.resize(units > 0 ? units - 1 : 0);
    return {std::move(text), ERROR_SUCCESS};
}

zorv::UniqueHandle RegKey::WatchSubKeyNames() const {
    zorv::UniqueHandle changed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (changed &&
        RegNotifyChangeKeyValue(key_.get(), FALSE, REG_NOTIFY_CHANGE_NAME, changed.get(), TRUE) != ERROR_SUCCESS)
        return zorv::UniqueHandle();
    return changed;
}

zorv::Result<void> RegKey::ListSubKeysOnce(std::vector<std::wstring>* names, std::set<std::wstring>* listed) const {
    // Room for the longest name a key may have, so that a subkey added with a
    // longer name than any listed so far still fits.
    std::wstring buffer(kMaxKeyNameLength + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(buffer.size());
        const LONG result = RegEnumKeyExW(key_.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr,
                                          nullptr);
        if (result == ERROR_NO_MORE_ITEMS) return {};
        if (result != ERROR_SUCCESS) return RegFailure(result, "Cannot enumerate subkeys: RegEnumKeyEx failed.");
        std::wstring name(buffer.data(), length);
        if (listed->insert(name).second) names->push_back(std::move(name));
    }
}

zorv::Result<std::vector<std::wstring>> RegKey::EnumSubKeys() const {
    // Subkeys added or deleted during a pass move the names under the index: a
    // name may be met twice, or, after a deletion in front of it, not at all
    // although it was there throughout. So passes are repeated until one ran
    // with no subkey added or deleted, and the names of every pass are kept.
    std::vector<std::wstring> names;
    std::set<std::wstring> listed;
    for (int pass = 0; pass < kMaxEnumerationPasses; ++pass) {
        const zorv::UniqueHandle changed = WatchSubKeyNames();
        ZORV_RETURN_IF_ERROR(ListSubKeysOnce(&names, &listed));
        if (!changed || WaitForSingleObject(changed.get(), 0) != WAIT_OBJECT_0) break;
    }
    return names;
}

bool RegKey::Exists(const std::wstring& path) {
    zorv::UniqueRegKey probe;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, probe.put()) == ERROR_SUCCESS;
}

}  // namespace winreg
