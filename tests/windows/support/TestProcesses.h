#pragma once
// Ending the processes that a test left running, found by their program's
// name among all the processes of the Wine prefix.
#include <windows.h>

// Terminates every running process of that program name (any letter case)
// with exitCode and waits for each to end.
void EndProcessesNamed(const wchar_t* exeName, UINT exitCode);
// Whether no process of that program name runs any more within timeoutMs.
bool WaitForNoProcessNamed(const wchar_t* exeName, DWORD timeoutMs);
