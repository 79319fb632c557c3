// A host that makes the plug-in crash as a bad message pointer from a host
// would: it sends ProcessMessage a message at address 0x10, which the
// plug-in reads. The access violation is caught before Windows (or Wine)
// reports it, and the program prints where it happened, relative to the
// DLL's load address, as a crash dump's module list gives it:
//   CrashingHost.exe PLUGIN.dll              prints "fault at +0x<offset>", exits 0
//   CrashingHost.exe PLUGIN.dll unhandled    leaves the fault to the system: under
//                                            Wine its debugger prints a backtrace
// Exits 1 when the plug-in does not load or does not crash.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "PluginAbi.h"

namespace {

HMODULE plugin = nullptr;

LONG CALLBACK ReportFault(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(exception->ExceptionRecord->ExceptionAddress);
    std::printf("fault at +0x%llx\n",
                static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(plugin)));
    std::fflush(stdout);
    ExitProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
    const bool unhandled = argc == 3 && std::strcmp(argv[2], "unhandled") == 0;
    if (argc != 2 && !unhandled) {
        std::fprintf(stderr, "usage: CrashingHost PLUGIN.dll [unhandled]\n");
        return 2;
    }
    plugin = LoadLibraryA(argv[1]);
    const auto queryLibrary = plugin == nullptr ? nullptr
                                                : reinterpret_cast<host_abi::QueryLibraryFn>(reinterpret_cast<void*>(
                                                      GetProcAddress(plugin, host_abi::kQueryLibraryExport)));
    host_abi::PluginObject* object = queryLibrary == nullptr ? nullptr : queryLibrary(1);
    if (object == nullptr) {
        std::fprintf(stderr, "the plug-in did not load: %lu\n", GetLastError());
        return 1;
    }
    if (!unhandled) {
        AddVectoredExceptionHandler(1, &ReportFault);
    }
    std::uint8_t* reply = nullptr;
    std::uint64_t replyLength = 0;
    const auto badMessage = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{0x10});
    const HRESULT result = host_abi::SlotOf<host_abi::ProcessMessageFn>(object, host_abi::kProcessMessage)(
        object, nullptr, badMessage, 64, &reply, &replyLength);
    std::fprintf(stderr, "ProcessMessage returned 0x%08lx instead of crashing\n", static_cast<unsigned long>(result));
    return 1;
}
