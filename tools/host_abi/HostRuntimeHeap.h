#pragma once
// The Universal CRT's heap as an MSVC-built host sees it: the malloc and free
// that such a host calls, and a test of whether a pointer is a live block of
// that heap. Bound at run time from ucrtbase.dll in the system folder, apart
// from the plug-in's own binding, so that a wrong choice there cannot agree
// with itself here.
#include <cstddef>

namespace host_heap {

void* Allocate(std::size_t bytes);
void Free(void* block);
// True while block is an allocated block of the Universal CRT's heap; false
// once it is freed, and for a block of any other heap.
bool IsLiveBlock(const void* block);

}  // namespace host_heap
