#pragma once
// Runs a call that a fault could hang (a deadlock inside the plug-in) so that
// the hang fails the test program instead of stalling the whole suite.
#include <windows.h>

#include <functional>

// Runs call on a thread of its own and returns once it has returned. When it
// has not returned within timeoutMs, prints what hung and ends the process
// with exit code 3: the hung thread holds locks that nothing could release.
void RunWithWatchdog(const char* what, const std::function<void()>& call, DWORD timeoutMs);
