#pragma once
// The members of the plug-in that white-box tests call directly. Only tests
// that link the plug-in's code include this.
#include <windows.h>

#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"

namespace trellan {

class TrellanPluginTestSeam {
public:
    // Records an asker as DoUpdateCheck does, for a test that then delivers a
    // report of the check by itself; true when a check thread would be started.
    static bool AddCheckAsker(TrellanPlugin& plugin, bool lumora) { return plugin.checks_.AddAsker(lumora); }
    static bool IsUpdaterExist(TrellanPlugin& plugin) { return plugin.IsUpdaterExist(); }
    // Enables the debug privilege as a termination does, inside the same
    // window, and leaves it so: only the termination puts it back.
    static HRESULT AdjustPrivilege(TrellanPlugin& plugin) {
        const zorv::PluginLockGuard window(TrellanPlugin::privilegeWindowLock_);
        return plugin.AdjustPrivilege().status.code;
    }
};

}  // namespace trellan
