#include "Service/ServiceSDK/BoundaryHeap.h"

#if defined(__MINGW32__) && !defined(_UCRT)
// Imported from api-ms-win-crt-heap-l1-1-0.dll under names of our own (see
// UniversalCrtHeap.def), so that they cannot clash with msvcrt's malloc and free.
extern "C" {
__declspec(dllimport) void* __cdecl UniversalCrtMalloc(std::size_t bytes);
__declspec(dllimport) void __cdecl UniversalCrtFree(void* block);
}

namespace zorv::boundary_heap {

void* Allocate(std::size_t bytes) noexcept { return UniversalCrtMalloc(bytes); }

void Free(void* block) noexcept { UniversalCrtFree(block); }

}  // namespace zorv::boundary_heap
#else
#include <cstdlib>

// Elsewhere (MSVC, a mingw-w64 runtime on the Universal CRT, the native build)
// the runtime that this code is built with is the one meant.
namespace zorv::boundary_heap {

void* Allocate(std::size_t bytes) noexcept { return std::malloc(bytes); }

void Free(void* block) noexcept { std::free(block); }

}  // namespace zorv::boundary_heap
#endif
