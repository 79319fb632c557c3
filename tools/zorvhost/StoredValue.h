#pragma once
// A registry value as it is stored, whatever its type: what a diagnosis
// shows beside the plug-in's own read, which takes a value of another type
// than the one it expects as absent.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DiagnosisReport.h"

namespace zorvhost {

struct StoredValue {
    // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a value that is not there, or the read's error.
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;

    bool Present() const { return status == ERROR_SUCCESS; }
};

// Reads the value (the default one for an empty name) of an open key.
StoredValue ReadStoredValue(HKEY key, const wchar_t* name);

// "REG_SZ", "REG_DWORD", ... or "type N".
std::string TypeName(DWORD type);

// The type and the data as a reader of the registry shows them:
// REG_SZ "text", REG_DWORD 5 (0x00000005), REG_BINARY 01 02, "absent",
// or the read's Windows error.
std::string StoredText(const StoredValue& value);

// The text of a REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value, up to its first
// terminating zero.
std::wstring StoredString(const StoredValue& value);

// The JSON members "type" (null when absent) and "data" (a string, or a
// number for REG_DWORD) of the value.
std::vector<FindingField> StoredFields(const StoredValue& value);

}  // namespace zorvhost
