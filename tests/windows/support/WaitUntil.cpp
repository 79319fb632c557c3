/*
 * Tests the predicate before the clock in each round, so a zero timeout still evaluates it.
 */
#include "WaitUntil.h"

bool WaitUntil(const std::function<bool()>& predicate, DWORD timeoutMs, DWORD pollMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!predicate()) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(pollMs);
    }
    return true;
}
