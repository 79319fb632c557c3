#pragma once
// Waiting for a condition that no event announces: a line in a log, a process
// gone, a module unloaded.
#include <windows.h>

#include <functional>

// Evaluates the predicate every pollMs until it holds or timeoutMs have
// passed; true when it held. The predicate runs once more at the deadline, so
// a condition met during the last pause still counts.
bool WaitUntil(const std::function<bool()>& predicate, DWORD timeoutMs, DWORD pollMs = 50);
