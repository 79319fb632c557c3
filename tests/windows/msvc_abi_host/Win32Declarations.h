#pragma once
// The few Win32 and Universal CRT declarations this host needs. No Windows SDK
// exists on the build machine, and neither mingw-w64's nor Wine's headers
// compile under clang-cl, so they are written here with the SDK's x64 types
// and values. x64 Windows has one calling convention, so none is named.
#include <stddef.h>
#include <stdint.h>

using BOOL = int;
using BYTE = unsigned char;
using WORD = unsigned short;
using DWORD = unsigned long;  // 32-bit: MSVC's long is 32-bit
using HANDLE = void*;
using HMODULE = void*;
using HRESULT = long;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct SRWLOCK {
    void* Ptr;
};

struct PROCESS_HEAP_ENTRY {
    void* lpData;
    DWORD cbData;
    BYTE cbOverhead;
    BYTE iRegionIndex;
    WORD wFlags;
    union {
        struct {
            HANDLE hMem;
            DWORD dwReserved[3];
        } Block;
        struct {
            DWORD dwCommittedSize;
            DWORD dwUnCommittedSize;
            void* lpFirstBlock;
            void* lpLastBlock;
        } Region;
    };
};
static_assert(sizeof(PROCESS_HEAP_ENTRY) == 40, "the SDK's x64 layout");

constexpr DWORD kStdOutputHandle = static_cast<DWORD>(-11);
constexpr WORD kProcessHeapEntryBusy = 0x0004;
constexpr DWORD kWaitObject0 = 0;

extern "C" {
// kernel32.dll
__declspec(dllimport) HMODULE LoadLibraryW(const wchar_t* path);
__declspec(dllimport) void* GetProcAddress(HMODULE module, const char* name);
__declspec(dllimport) HANDLE GetStdHandle(DWORD which);
__declspec(dllimport) BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void ExitProcess(unsigned int code);
__declspec(dllimport) void Sleep(DWORD milliseconds);
__declspec(dllimport) HANDLE CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, const wchar_t* name);
__declspec(dllimport) BOOL SetEvent(HANDLE event);
__declspec(dllimport) DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
__declspec(dllimport) void AcquireSRWLockExclusive(SRWLOCK* lock);
__declspec(dllimport) void ReleaseSRWLockExclusive(SRWLOCK* lock);
__declspec(dllimport) BOOL HeapValidate(HANDLE heap, DWORD flags, const void* block);
__declspec(dllimport) BOOL HeapWalk(HANDLE heap, PROCESS_HEAP_ENTRY* entry);
__declspec(dllimport) BOOL HeapLock(HANDLE heap);
__declspec(dllimport) BOOL HeapUnlock(HANDLE heap);
__declspec(dllimport) DWORD GetProcessHeaps(DWORD capacity, HANDLE* heaps);

// ucrtbase.dll
__declspec(dllimport) void* malloc(size_t size);
__declspec(dllimport) void free(void* block);
__declspec(dllimport) intptr_t _get_heap_handle();
__declspec(dllimport) int __stdio_common_vswprintf(uint64_t options, wchar_t* buffer, size_t count,
                                                   const wchar_t* format, void* locale, __builtin_va_list args);
__declspec(dllimport) int __stdio_common_vsprintf(uint64_t options, char* buffer, size_t count, const char* format,
                                                  void* locale, __builtin_va_list args);
__declspec(dllimport) int _configure_wide_argv(int mode);
__declspec(dllimport) int* __p___argc();
__declspec(dllimport) wchar_t*** __p___wargv();
__declspec(dllimport) int wcscmp(const wchar_t* left, const wchar_t* right);
__declspec(dllimport) size_t wcslen(const wchar_t* text);
__declspec(dllimport) size_t strlen(const char* text);
__declspec(dllimport) unsigned long wcstoul(const wchar_t* text, wchar_t** end, int base);
__declspec(dllimport) int memcmp(const void* left, const void* right, size_t size);
__declspec(dllimport) void* memcpy(void* target, const void* source, size_t size);
__declspec(dllimport) void* memset(void* target, int value, size_t size);
}

// __stdio_common_vswprintf option: %s takes a wide text, as MSVC's headers ask by default.
constexpr uint64_t kPrintfLegacyWideSpecifiers = 4;
// _configure_wide_argv mode: split the command line, no wildcard expansion.
constexpr int kArgvUnexpanded = 1;
