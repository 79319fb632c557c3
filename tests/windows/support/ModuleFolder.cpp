#include "ModuleFolder.h"

#include <windows.h>

std::wstring OwnProgramPath() {
    // The longest path that Windows hands out, so that a deep build folder is not cut short.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring ModuleFolder() {
    const std::wstring path = OwnProgramPath();
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}
