#include "ProcessCensus.h"

#include <tlhelp32.h>

#include "LoadedPlugin.h"
#include "Service/ServiceSDK/Win32Resources.h"

namespace {

DWORD ThreadsOfThisProcess() {
    // A thread snapshot covers the whole system whatever process id is passed, so the loop has to
    // pick out this process's threads by their owner.
    const zorv::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return 0;
    DWORD count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL found = Thread32First(snapshot.get(), &entry); found; found = Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    return count;
}

DWORD NextTlsSlot() {
    const DWORD slot = TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
    return slot;
}

// Summed over the address space: Wine's process memory counters leave the
// private usage at 0.
std::size_t PrivateBytes() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    // Each step starts where the last region ended; VirtualQuery returns 0 past the highest user
    // address, which ends the walk.
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    }
    return total;
}

}  // namespace

ProcessCensus ProcessCensus::Take() {
    // The snapshot's own handle is closed before the handles are counted.
    const DWORD threads = ThreadsOfThisProcess();
    return {ProcessHandleCount(), threads, NextTlsSlot(), PrivateBytes()};
}

std::ostream& operator<<(std::ostream& out, const ProcessCensus& census) {
    return out << census.handles << " handles, " << census.threads << " threads, next TLS slot " << census.nextTlsSlot
               << ", " << census.privateBytes / 1024 << " KiB private";
}
