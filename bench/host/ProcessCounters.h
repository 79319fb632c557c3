#pragma once
// What the process holds: memory and handles as the system reports them, and
// the same counted directly, because Wine 8 reports 0 for PrivateUsage and for
// the handle count.
#include <cstdint>
#include <map>
#include <string>

struct ProcessCounters {
    std::int64_t privateUsage = -1;    // PROCESS_MEMORY_COUNTERS_EX::PrivateUsage; -1 when the call failed
    std::int64_t handleCount = -1;     // GetProcessHandleCount; -1 when the call failed
    std::uint64_t privateCommitted = 0;  // committed MEM_PRIVATE regions of the address space (VirtualQuery)
    std::uint64_t heapBusyBytes = 0;     // allocated blocks of every process heap (HeapWalk)
    std::uint64_t heapBusyBlocks = 0;
    std::uint32_t openHandles = 0;       // handle values that GetHandleInformation accepts
};

ProcessCounters ReadProcessCounters();

// Open handles by kernel object type ("Thread", "Event", ...), to tell what a growing count holds.
std::map<std::wstring, std::uint32_t> OpenHandlesByType();
