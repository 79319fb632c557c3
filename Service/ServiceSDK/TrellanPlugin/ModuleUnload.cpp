// What the C++ runtime linked into this library keeps for the life of the
// process is given back when the library is unloaded: a host that reloads the
// plug-in would otherwise lose it at every reload.
#include <exception>  // names the C++ runtime in use (__GLIBCXX__ for libstdc++)

#if defined(__GLIBCXX__)

namespace __gnu_cxx {
// libstdc++ frees its process-lifetime allocations here; no header declares it.
void __freeres() noexcept;
}  // namespace __gnu_cxx

namespace {

// libstdc++ reserves a pool for exceptions thrown when memory has run out
// (about 73 KiB from the heap) as the library loads, and never frees it. This
// object is destroyed as the library unloads, when no code of the library can
// run on any thread any more.
struct RuntimePoolRelease {
    ~RuntimePoolRelease() { __gnu_cxx::__freeres(); }
} gRuntimePoolRelease;

}  // namespace

#endif
