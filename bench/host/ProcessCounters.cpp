/*
 * Gathers the process's memory and handle figures by two routes: the system's own summary calls,
 * and direct walks over the address space, the heaps and the possible handle values. The walks add
 * into one ProcessCounters that starts at zero or -1, so a failed summary call leaves its -1 in
 * place. The handle walk also serves the count by type.
 */
#include "ProcessCounters.h"

#include <windows.h>
#include <psapi.h>

#include <vector>

namespace {

// Handle values are multiples of 4; a host with more open handles than this
// would be a finding of its own.
constexpr std::uintptr_t kHighestHandleProbed = 0x10000;

// The lock keeps other threads from changing the heap during the walk. A heap that cannot be
// locked adds nothing to the totals.
void AddHeapBusy(HANDLE heap, ProcessCounters* counters) {
    if (!HeapLock(heap)) return;
    // HeapWalk starts at the first block when the entry's data pointer is null, so the entry must
    // be zeroed.
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
            counters->heapBusyBytes += entry.cbData;
            ++counters->heapBusyBlocks;
        }
    }
    HeapUnlock(heap);
}

void CountHeaps(ProcessCounters* counters) {
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    // A result above the buffer size is the number needed: with 70 heaps the first call returns
    // 70, and the second fills a vector of 70.
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    }
    // The number of heaps can change between the calls, so the count is clamped to what the vector
    // holds.
    heaps.resize(count < heaps.size() ? count : heaps.size());
    for (HANDLE heap : heaps) AddHeapBusy(heap, counters);
}

std::uint64_t PrivateCommittedBytes() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::uint64_t total = 0;
    auto* address = static_cast<std::uint8_t*>(system.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION region;
    while (address < system.lpMaximumApplicationAddress && VirtualQuery(address, &region, sizeof(region)) != 0) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
        // Steps to the end of the region just reported, so each one is added once.
        address = static_cast<std::uint8_t*>(region.BaseAddress) + region.RegionSize;
    }
    return total;
}

template <class Visit>
void ForEachOpenHandle(Visit visit) {
    // Probes 4, 8, ... up to 0x10000, which is 16,384 values; handles above that are not counted.
    for (std::uintptr_t value = 4; value <= kHighestHandleProbed; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) visit(reinterpret_cast<HANDLE>(value));
    }
}

// NtQueryObject with ObjectTypeInformation: the reply starts with the type's name.
struct TypeNameReply {
    USHORT length;
    USHORT maximumLength;
    wchar_t* buffer;
};
constexpr ULONG kObjectTypeInformation = 2;
using NtQueryObjectFn = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

std::wstring TypeOf(HANDLE handle) {
    static const auto query = reinterpret_cast<NtQueryObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    if (query == nullptr) return L"?";
    alignas(8) unsigned char reply[1024];
    ULONG length = 0;
    if (query(handle, kObjectTypeInformation, reply, sizeof(reply), &length) < 0) return L"?";
    const auto* name = reinterpret_cast<const TypeNameReply*>(reply);
    // The length is in bytes: "Event" has 10, giving 5 characters. The text is copied because the
    // name points into the local reply buffer.
    return std::wstring(name->buffer, name->length / sizeof(wchar_t));
}

}  // namespace

ProcessCounters ReadProcessCounters() {
    ProcessCounters counters;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory)))
        counters.privateUsage = static_cast<std::int64_t>(memory.PrivateUsage);
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) counters.handleCount = handles;
    counters.privateCommitted = PrivateCommittedBytes();
    CountHeaps(&counters);
    ForEachOpenHandle([&counters](HANDLE) { ++counters.openHandles; });
    return counters;
}

std::map<std::wstring, std::uint32_t> OpenHandlesByType() {
    std::map<std::wstring, std::uint32_t> types;
    ForEachOpenHandle([&types](HANDLE handle) { ++types[TypeOf(handle)]; });
    return types;
}
