#pragma once
// Loading a DLL of the system from System32 by its full path, never from the
// program's folder. A bare name, even with LOAD_LIBRARY_SEARCH_SYSTEM32,
// gives a module of that name already in the process wherever it came from
// (measured under Wine: a version.dll planted beside the program and mapped
// by another DLL's import).
#include <windows.h>

#include <string>

namespace host_abi {

inline HMODULE LoadSystemLibrary(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    return LoadLibraryExW((std::wstring(folder, length) + L"\\" + name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace host_abi
