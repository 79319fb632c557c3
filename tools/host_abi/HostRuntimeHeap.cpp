#include "HostRuntimeHeap.h"

#include <windows.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "SystemLibrary.h"

namespace host_heap {

namespace {

struct UniversalCrt {
    void*(__cdecl* malloc)(std::size_t);
    void(__cdecl* free)(void*);
    HANDLE heap;
};

template <class Fn>
Fn Bind(HMODULE module, const char* name) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) throw std::runtime_error(std::string("ucrtbase.dll has no ") + name);
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

const UniversalCrt& Runtime() {
    static const UniversalCrt runtime = [] {
        // The module stays loaded for the process: the runtime is never unloaded.
        HMODULE module = host_abi::LoadSystemLibrary(L"ucrtbase.dll");
        if (module == nullptr) throw std::runtime_error("ucrtbase.dll cannot be loaded");
        const auto heapHandle = Bind<std::intptr_t(__cdecl*)()>(module, "_get_heap_handle");
        return UniversalCrt{Bind<void*(__cdecl*)(std::size_t)>(module, "malloc"),
                            Bind<void(__cdecl*)(void*)>(module, "free"), reinterpret_cast<HANDLE>(heapHandle())};
    }();
    return runtime;
}

}  // namespace

void* Allocate(std::size_t bytes) {
    void* block = Runtime().malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// The block must come from this same heap; null is accepted and does nothing, as with any C free.
void Free(void* block) { Runtime().free(block); }

// HeapValidate takes null as a request to check the whole heap, so null is ruled out first.
bool IsLiveBlock(const void* block) { return block != nullptr && HeapValidate(Runtime().heap, 0, block) != FALSE; }

}  // namespace host_heap
