#pragma once
// The heap of every buffer that crosses the host boundary: the replies that the
// host frees, the reply buffers that the host's request callback hands back,
// and the messages of requests and posts.
//
// The host is built with Visual Studio and runs on the Universal CRT, whose
// malloc/free keep a heap of their own. mingw-w64 links msvcrt.dll, another
// heap, so on Windows these buffers come from the Universal CRT, bound by a
// static import of its heap API set (resolved by the loader, never searched
// for along the path). The native build of the portable code uses std::malloc.
#include <cstddef>

namespace zorv::boundary_heap {

// Null when out of memory.
void* Allocate(std::size_t bytes) noexcept;
void Free(void* block) noexcept;

struct Deleter {
    void operator()(void* block) const noexcept { Free(block); }
};

}  // namespace zorv::boundary_heap
