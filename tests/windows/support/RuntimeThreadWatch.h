#pragma once
// Waits for the threads that the C runtime started after a point in a test to
// end. The plug-in runs each check on such a thread (_beginthreadex), and a
// check thread ends only after the check's outcome has been told, so their end
// is the moment after which the plug-in can send nothing more. The test's own
// std::threads start the same way: join them (or start them before the watch)
// before waiting.
#include <windows.h>

#include <set>

class RuntimeThreadWatch {
public:
    // Notes the runtime's threads that already run; they are not waited for.
    RuntimeThreadWatch();

    // True once every runtime thread started since construction has ended,
    // false when one still ran after timeoutMs.
    bool WaitForNewThreadsToEnd(DWORD timeoutMs) const;

private:
    std::set<DWORD> known_;  // thread ids
};
