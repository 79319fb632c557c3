#pragma once
// Loading a plug-in DLL and creating the plug-in, with a plain account of
// what went wrong when that fails.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "PluginAbi.h"

namespace zorvhost {

class LoadedLibrary {
public:
    LoadedLibrary() = default;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() { reset(nullptr); }
    HMODULE get() const { return module_; }
    void reset(HMODULE module) {
        if (module_) FreeLibrary(module_);
        module_ = module;
    }

private:
    HMODULE module_ = nullptr;
};

// The one reference that QueryLibrary hands out.
class PluginReference {
public:
    PluginReference() = default;
    PluginReference(const PluginReference&) = delete;
    PluginReference& operator=(const PluginReference&) = delete;
    ~PluginReference() {
        if (plugin_) Release();
    }
    host_abi::PluginObject* get() const { return plugin_; }
    void reset(host_abi::PluginObject* plugin) {
        if (plugin_) Release();
        plugin_ = plugin;
    }
    // Returns the count that the plug-in's Release reports.
    std::uint32_t Release();

private:
    host_abi::PluginObject* plugin_ = nullptr;
};

// Why the plug-in could not be had: a sentence naming the DLL and the cause,
// and the Windows error code behind it (0 when there is none).
struct LoadFailure {
    std::string reason;
    DWORD code = 0;
};

// Loads the DLL at `path` into *library and creates the plug-in into *plugin
// through its QueryLibrary export.
std::optional<LoadFailure> LoadPlugin(const wchar_t* path, std::uint32_t hostType, LoadedLibrary* library,
                                      PluginReference* plugin);

// The system's message text for a Windows error code, in UTF-8 without the
// line end, "%1" read as "the file"; empty when the system has none.
std::string SystemMessage(DWORD code);

// "Windows error 5: Access is denied."
std::string WindowsErrorText(DWORD code);

}  // namespace zorvhost
