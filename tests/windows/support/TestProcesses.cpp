#include "TestProcesses.h"

#include "ProcessList.h"
#include "ScopedHandle.h"

namespace {

constexpr DWORD kExitWaitMs = 20000;

}  // namespace

void EndProcessesNamed(const wchar_t* exeName, UINT exitCode) {
    for (const DWORD id : ProcessIdsNamed(exeName)) {
        const ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (!process.IsValid()) continue;
        TerminateProcess(process.Get(), exitCode);
        WaitForSingleObject(process.Get(), kExitWaitMs);
    }
}
