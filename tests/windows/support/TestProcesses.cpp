#include "TestProcesses.h"

#include "Service/ServiceSDK/TrellanPlugin/ProcessList.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "TestBounds.h"
#include "WaitUntil.h"

using namespace zorv;
using namespace trellan;

void EndProcessesNamed(const wchar_t* exeName, UINT exitCode) {
    for (const DWORD id : ProcessIdsNamed(exeName)) {
        const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (!process) continue;
        TerminateProcess(process.get(), exitCode);
        WaitForSingleObject(process.get(), kTerminatedProcessBoundMs);
    }
}

bool WaitForNoProcessNamed(const wchar_t* exeName, DWORD timeoutMs) {
    return WaitUntil([exeName] { return ProcessIdsNamed(exeName).empty(); }, timeoutMs);
}
