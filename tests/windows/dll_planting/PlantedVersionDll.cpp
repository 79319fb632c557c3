// A DLL named version.dll that a test puts beside a program. Each of the
// functions that zorvhost takes from VERSION.dll leaves a file named
// planted-version-dll-called beside the DLL, holding the calling program's
// path, and fails.
#include <windows.h>

#include <string>

namespace {

std::wstring ModulePath(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

void LeaveMarker() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&LeaveMarker), &self);
    std::wstring marker = ModulePath(self);
    marker.resize(marker.find_last_of(L'\\') + 1);
    marker += L"planted-version-dll-called";
    const HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::wstring program = ModulePath(nullptr);
    DWORD written = 0;
    WriteFile(file, program.data(), static_cast<DWORD>(program.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

// Exported under VERSION.dll's names (PlantedVersionDll.def).
extern "C" DWORD WINAPI PlantedFileVersionInfoSize(const wchar_t*, DWORD* handle) {
    LeaveMarker();
    if (handle) *handle = 0;
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
}

extern "C" BOOL WINAPI PlantedFileVersionInfo(const wchar_t*, DWORD, DWORD, void*) {
    LeaveMarker();
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

extern "C" BOOL WINAPI PlantedQueryValue(const void*, const wchar_t*, void**, UINT*) {
    LeaveMarker();
    return FALSE;
}
