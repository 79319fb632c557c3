#pragma once
// What a leak of the plug-in's leaves behind in the process: handles, threads,
// TLS slots, and the private bytes that show memory kept with them.
#include <windows.h>

#include <cstddef>
#include <ostream>

struct ProcessCensus {
    DWORD handles = 0;
    DWORD threads = 0;
    // The index that TlsAlloc hands out next (allocated and freed again):
    // slots are handed out from the lowest free one, so a slot that a module
    // keeps after its unload raises it.
    DWORD nextTlsSlot = 0;
    std::size_t privateBytes = 0;

    static ProcessCensus Take();
};

std::ostream& operator<<(std::ostream& out, const ProcessCensus& census);
