// The library's one export.
#include <new>

#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"

// Returns the plug-in with one reference owned by the host, or null when it
// cannot be built; no exception reaches the host.
extern "C" __declspec(dllexport) zorv::IZorvPlugin* QueryLibrary(std::uint32_t hostType) {
    try {
        return new trellan::TrellanPlugin(hostType);
    } catch (...) {
        return nullptr;
    }
}
