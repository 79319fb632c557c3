// A program that imports VERSION.dll at load time, as zorvhost.exe once did:
// the test's proof that Wine, told to prefer a native version.dll, loads one
// planted beside the program.
#include <windows.h>

#include <cstdio>

int wmain(int, wchar_t** argv) {
    DWORD handle = 0;
    std::printf("%lu\n", GetFileVersionInfoSizeW(argv[0], &handle));
    return 0;
}
