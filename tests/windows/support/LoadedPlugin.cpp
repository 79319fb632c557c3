#include "LoadedPlugin.h"

#include "HandleCensus.h"
#include "ModuleFolder.h"
#include "WaitUntil.h"

namespace {

ULONG Release(host_abi::PluginObject* plugin) {
    return host_abi::SlotOf<host_abi::CountFn>(plugin, host_abi::kRelease)(plugin);
}

}  // namespace

LoadedPlugin::LoadedPlugin() {
    module_ = LoadLibraryW((ModuleFolder() + L"TrellanPlugin.dll").c_str());
    if (module_ == nullptr) {
        problem_ = "LoadLibraryW failed: " + std::to_string(GetLastError());
        return;
    }
    auto queryLibrary = reinterpret_cast<host_abi::QueryLibraryFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, host_abi::kQueryLibraryExport)));
    // On this failure module_ stays set, so the library remains loaded until ReleaseAndFree().
    if (queryLibrary == nullptr) {
        problem_ = "no QueryLibrary export";
        return;
    }
    plugin_ = queryLibrary(1);
    if (plugin_ == nullptr) problem_ = "QueryLibrary returned no plug-in";
}

LoadedPlugin::~LoadedPlugin() { ReleaseAndFree(); }

ULONG LoadedPlugin::ReleaseAndFree() {
    // The release runs code inside the library, so it must come before FreeLibrary. Without a
    // plug-in the answer is 1, which makes Unload() report false after a failed load or on a
    // second call.
    const ULONG left = plugin_ != nullptr ? Release(plugin_) : 1;
    // Cleared so that the destructor does nothing more after an explicit release.
    plugin_ = nullptr;
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
    return left;
}

bool LoadedPlugin::Unload(DWORD timeoutMs) {
    const ULONG left = ReleaseAndFree();
    // The wait stands first, so it takes place even when references are left.
    return WaitForPluginUnloaded(timeoutMs) && left == 0;
}

bool WaitForPluginUnloaded(DWORD timeoutMs) {
    return WaitUntil([] { return GetModuleHandleW(L"TrellanPlugin.dll") == nullptr; }, timeoutMs);
}

DWORD ProcessHandleCount() { return static_cast<DWORD>(HandleValues().size()); }

DWORD WaitForHandleCountAtMost(DWORD limit, DWORD timeoutMs) {
    DWORD count = 0;
    // The wait's own result is dropped; the caller compares the returned count with its limit.
    WaitUntil(
        [&] {
            count = ProcessHandleCount();
            return count <= limit;
        },
        timeoutMs);
    return count;
}
