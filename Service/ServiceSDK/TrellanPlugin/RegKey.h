#pragma once
// A registry key handle that closes itself, over HKEY_LOCAL_MACHINE, read only.
// A key that cannot be opened or listed is a failure (zorv::Result) carrying
// the Win32 code as its result. A value read gives the value or the code, so
// that a missing value (ERROR_FILE_NOT_FOUND) is told apart from one of
// another type (ERROR_UNSUPPORTED_TYPE) or from a read that failed
// (ERROR_KEY_DELETED when the updater deleted the key meanwhile). The
// plug-in's own readers take every failed value read as a missing value,
// which is an answer, not a failure.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Service/ServiceSDK/ResultError.h"
#include "Service/ServiceSDK/Win32Resources.h"

namespace winreg {

// A key that could not be opened or listed: its result is the Win32 code as
// an HRESULT; its text the message, ": ", and the system's message for the code.
zorv::Failure RegFailure(LONG errorCode, const char* message);

// A value read: the value, or the Win32 code of the read that failed.
template <class T>
struct RegResult {
    T value{};
    LSTATUS status = ERROR_SUCCESS;

    explicit operator bool() const noexcept { return status == ERROR_SUCCESS; }
};

class RegKey {
public:
    // Opens (creating it when missing) HKEY_LOCAL_MACHINE\path for reading;
    // fails with "RegCreateKeyEx failed.".
    static zorv::Result<RegKey> Open(const std::wstring& path);

    // Opens HKEY_LOCAL_MACHINE\path for reading without creating it: empty when
    // the key does not exist (or has just been deleted); fails with
    // "RegOpenKeyEx failed." for any other reason.
    static zorv::Result<std::optional<RegKey>> OpenExisting(const std::wstring& path);

    // Reads restricted to their type: a value of another type fails with
    // ERROR_UNSUPPORTED_TYPE.
    [[nodiscard]] RegResult<DWORD> TryGetDword(const wchar_t* valueName) const noexcept;
    // Also reads a text that grows between the size query and the read.
    [[nodiscard]] RegResult<std::wstring> TryGetString(const wchar_t* valueName) const;
    // The subkey names, each once. Another process may add or delete subkeys
    // meanwhile: the names may then include deleted subkeys, which are gone
    // when opened, and a subkey that stayed is still listed unless the key
    // changed during every one of the passes made. Fails with "Cannot
    // enumerate subkeys: RegEnumKeyEx failed.".
    zorv::Result<std::vector<std::wstring>> EnumSubKeys() const;

    // Whether HKEY_LOCAL_MACHINE\path exists; opens nothing for good and creates nothing.
    [[nodiscard]] static bool Exists(const std::wstring& path);

private:
    explicit RegKey(zorv::UniqueRegKey openedKey) noexcept : key_(std::move(openedKey)) {}
    // An event set once a subkey is added to or deleted from the key; no
    // handle when the registry cannot watch it.
    [[nodiscard]] zorv::UniqueHandle WatchSubKeyNames() const;
    // Appends the names not yet listed, in the key's order.
    zorv::Result<void> ListSubKeysOnce(std::vector<std::wstring>* names, std::set<std::wstring>* listed) const;
    zorv::UniqueRegKey key_;
};

#if TRELLAN_TEST_BUILD
// The test build's seam into TryGetString: BeforeRead runs on the reading
// thread after the text's size was asked and before each read of the text,
// so that a test can change the value there, as another process may. The
// shipped build has no such seam.
class TextReadObserver {
public:
    virtual void BeforeRead(const wchar_t* valueName) = 0;

protected:
    ~TextReadObserver() = default;
};

// The observer of every RegKey's text reads from now on; null for none.
void SetTextReadObserver(TextReadObserver* observer) noexcept;
#endif

}  // namespace winreg
