/*
 * Opens one machine key through the wrapper and as a plain handle, and reports success when both
 * opens worked.
 */
#include "ReadOnlyKey.h"

#include <utility>

#include "Formatting.h"

namespace zorvhost {

ReadOnlyKey ReadOnlyKey::Open(const std::wstring& path) {
    ReadOnlyKey key;
    zorv::Result<std::optional<winreg::RegKey>> opened = winreg::RegKey::OpenExisting(path);
    if (!opened) {
        key.status = static_cast<LONG>(zorv::Win32CodeOf(opened.Error().result));
        return key;
    }
    key.reader = std::move(opened).Value();
    // A missing key is no error to OpenExisting; status keeps its default, ERROR_FILE_NOT_FOUND.
    if (!key.reader) return key;
    key.status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.handle.put());
    // Drops the reader when the second open fails, so a set reader goes with a successful status.
    if (key.status != ERROR_SUCCESS) key.reader.reset();
    return key;
}

std::string MachineKeyName(const std::wstring& path) {
    std::wstring name = L"HKLM\\" + path;
    while (!name.empty() && name.back() == L'\\') name.pop_back();
    return Utf8FromWide(name);
}

}  // namespace zorvhost
