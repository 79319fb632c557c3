#pragma once
// TrellanPlugin.dll loaded from beside the test program as the host loads it,
// through the host's view of the binary contract, and the process state in
// which a leak of handles shows.
#include <windows.h>

#include <string>

#include "PluginAbi.h"

class LoadedPlugin {
public:
    // Loads the library and asks QueryLibrary for the plug-in (host type 1).
    LoadedPlugin();
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool Ready() const { return plugin_ != nullptr; }
    const std::string& Problem() const { return problem_; }
    host_abi::PluginObject* Get() const { return plugin_; }

    // The host's last release and FreeLibrary; the count the release left.
    ULONG ReleaseAndFree();
    // The same, then waits for the library to leave the process. True when the
    // release left no reference and the library was gone (every check thread
    // has let go of it) within timeoutMs.
    bool Unload(DWORD timeoutMs);

private:
    HMODULE module_ = nullptr;
    host_abi::PluginObject* plugin_ = nullptr;
    std::string problem_;
};

// Whether TrellanPlugin.dll left the process within timeoutMs.
bool WaitForPluginUnloaded(DWORD timeoutMs);

// The handles that the process holds.
DWORD ProcessHandleCount();
// Polls until the process holds at most limit handles or timeoutMs have
// passed, and returns the last count: handles of ended threads and released
// objects go away a little after the event that ends them.
DWORD WaitForHandleCountAtMost(DWORD limit, DWORD timeoutMs);
