#pragma once

#include <windows.h>

#include <string>

namespace standin {

// "0x" followed by the 32 bits in eight upper-case hexadecimal digits.
std::string HResultText(HRESULT result);

// The registry form of a GUID: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::wstring GuidText(REFGUID guid);

// Reads a string value; false when the key or value is missing or not a string.
bool ReadRegistryString(HKEY root, const wchar_t* subKey, const wchar_t* valueName, std::wstring* value);

}  // namespace standin
