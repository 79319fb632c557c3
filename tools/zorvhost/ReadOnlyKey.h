#pragma once
// A key of HKEY_LOCAL_MACHINE opened for reading only, never created: once
// through the plug-in's own registry wrapper, whose reads decide what the
// plug-in sees, and once as a plain handle for the values as they are stored.
#include <windows.h>

#include <optional>
#include <string>

#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"
#include "Service/ServiceSDK/Win32Resources.h"

namespace zorvhost {

struct ReadOnlyKey {
    std::optional<winreg::RegKey> reader;
    zorv::UniqueRegKey handle;
    // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a key that is not there, or the open's error.
    LONG status = ERROR_FILE_NOT_FOUND;

    static ReadOnlyKey Open(const std::wstring& path);
    explicit operator bool() const { return status == ERROR_SUCCESS; }
};

// "HKLM\<path>" without a closing backslash, as UTF-8.
std::string MachineKeyName(const std::wstring& path);

}  // namespace zorvhost
