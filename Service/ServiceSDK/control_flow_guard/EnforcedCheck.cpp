// The test build's control-flow guard check. Wine does not replace the guard
// pointers of the load configuration (LoadConfig.S) as Windows does, so
// without this no test would see an indirect call to a target that Windows
// refuses. The shipped DLL keeps the check that returns, which Windows
// replaces at load.
#if TRELLAN_TEST_BUILD
#include <windows.h>

#include <cstdint>

#include "Service/ServiceSDK/control_flow_guard/GuardTable.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

[[noreturn]] void ReportInvalidTarget(HMODULE module, std::uintptr_t target, std::uintptr_t caller) noexcept {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(module, path, MAX_PATH);
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    char line[MAX_PATH + 200];
    const int length = wsprintfA(
        line,
        "control-flow guard: indirect call to %p (%s+0x%lx) from %p (+0x%lx) refused: not in the image's guard "
        "function table\r\n",
        reinterpret_cast<void*>(target), path, static_cast<unsigned long>(target - base),
        reinterpret_cast<void*>(caller), static_cast<unsigned long>(caller - base));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    OutputDebugStringA(line);
    // What Windows does on a refused target: the process ends at once with
    // the fail-fast status.
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    for (;;) {
        Sleep(INFINITE);
    }
}

}  // namespace

// Every indirect call of this image comes here first (through
// GuardDispatchChecked), with the return address of the call. A target in
// another module passes: Windows checks it against that module's own table,
// and Wine's modules have none.
extern "C" void GuardCheckEnforced(std::uintptr_t target, std::uintptr_t caller) {
    const auto self = reinterpret_cast<HMODULE>(&__ImageBase);
    if (trellan::guard::IsInImage(self, target) && !trellan::guard::IsValidCallTarget(self, target)) {
        ReportInvalidTarget(self, target, caller);
    }
}
#endif
