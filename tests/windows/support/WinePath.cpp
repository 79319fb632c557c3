#include "WinePath.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "TestText.h"

namespace {

// Wine's export: the DOS path of a Unix path in the Unix locale's encoding,
// allocated on the process heap; null when it cannot be mapped.
using DosFileName = wchar_t*(__cdecl*)(const char* unixPath);

[[noreturn]] void Fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "WindowsPath: %s: %s\n", what, path.c_str());
    std::abort();
}

}  // namespace

std::wstring WindowsPath(const std::wstring& unixPath) {
    const std::string utf8 = ToUtf8(unixPath);
    const auto convert = reinterpret_cast<DosFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (convert == nullptr) Fail("not running under Wine", utf8);
    wchar_t* dosPath = convert(utf8.c_str());
    if (dosPath == nullptr) Fail("Wine cannot map the path", utf8);
    std::wstring result(dosPath);
    HeapFree(GetProcessHeap(), 0, dosPath);
    return result;
}
