// DoUpdateCheck: the stored result of a recent check, or a new check on a thread of its own.
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRules.h"

namespace trellan {

zorv::CommandResult TrellanPlugin::DoUpdateCheck(zorv::IZorvLibrary*, zorv::TavroValueSet* request,
                                                 zorv::TavroValueSet* reply) {
    const ReplyShape shape = ReplyShape::ForRequest(request);
    const std::uint32_t now = clock_();

    std::uint32_t available = 0;
    const zorv::Result<bool> updatesWaiting = ReadUpdateAvailable(&available);
    if (!updatesWaiting) return updatesWaiting.Error();
    const std::uint32_t elapsed = now - LastChecked.load();
    if (updatesWaiting.Value() && IsRecentCheck(elapsed)) {
        const zorv::Result<ClientUpdates> updates = QueryUpdates();
        if (!updates) return updates.Error();
        shape.PutUpdateAvailable(reply, updates.Value());
        Log(LogLevel::Information, L"[DoUpdateCheck] UpdateAvailable to %s", shape.LogName());
        return S_OK;
    }

    {
        zorv::PluginLockGuard lock(statusLock_);
        AppStatusSet.Clear();
    }
    // A check thread of this object that still waits for its outcome tells
    // this caller too; otherwise a new thread starts or joins the running check.
    if (checks_.AddAsker(shape.IsLumora()) && !StartCheckThread()) checks_.ThreadEndedUntold();
    shape.PutTopic(reply, "UpdateCheck", L"BeginUpdateCheck");
    Log(LogLevel::Information, L"[DoUpdateCheck] BeginUpdateCheck to %s", shape.LogName());
    LastChecked = now;
    return S_OK;
}

}  // namespace trellan
