#include "ReadOnlyKey.h"

#include "Formatting.h"

namespace zorvhost {

ReadOnlyKey ReadOnlyKey::Open(const std::wstring& path) {
    ReadOnlyKey key;
    try {
        key.reader = winreg::RegKey::OpenExisting(path);
    } catch (const winreg::RegException& error) {
        key.status = error.ErrorCode();
        return key;
    }
    if (!key.reader) return key;
    key.status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.handle.put());
    if (key.status != ERROR_SUCCESS) key.reader.reset();
    return key;
}

std::string MachineKeyName(const std::wstring& path) {
    std::wstring name = L"HKLM\\" + path;
    while (!name.empty() && name.back() == L'\\') name.pop_back();
    return Utf8FromWide(name);
}

}  // namespace zorvhost
