// DoUpdateCheck: the stored result of a recent check, or a new check on a thread of its own.
#include "Service/ServiceSDK/TrellanPlugin/AppNames.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"

namespace trellan {

namespace {

// A stored result counts for ten minutes after the check that produced it began.
constexpr std::uint32_t kRecentCheckSeconds = 599;

}  // namespace

long TrellanPlugin::DoUpdateCheck(zorv::IZorvLibrary*, zorv::TavroValueSet* request, zorv::TavroValueSet* reply) {
    const bool lumora = request != nullptr && request->Contains("App") && IsLumora(request->GetString("App"));
    const std::uint32_t now = clock_();

    std::uint32_t available = 0;
    const bool updatesWaiting = ReadUpdateAvailable(&available);
    const std::uint32_t elapsed = now - LastChecked.load();
    if (updatesWaiting && elapsed >= 1 && elapsed <= kRecentCheckSeconds) {
        if (lumora) {
            reply->SetString("TrellanPlugin", UpdateAvailableLine());
            Log(4, L"[DoUpdateCheck] UpdateAvailable to LUMORA");
        } else {
            PutUpdateAvailableStatus(reply);
            Log(4, L"[DoUpdateCheck] UpdateAvailable to VELTRANE");
        }
        return 0;
    }

    {
        zorv::PluginLockGuard lock(statusLock_);
        AppStatusSet.Clear();
    }
    // A check thread of this object that still waits for its outcome tells
    // this caller too; otherwise a new thread starts or joins the running check.
    if (AddCheckAsker(lumora) && !StartCheckThread()) CheckThreadEndedUntold();
    if (lumora) {
        reply->SetString("TrellanPlugin", L"UpdateCheck,BeginUpdateCheck");
        Log(4, L"[DoUpdateCheck] BeginUpdateCheck to LUMORA");
    } else {
        reply->SetString("UpdateCheck", L"BeginUpdateCheck");
        Log(4, L"[DoUpdateCheck] BeginUpdateCheck to VELTRANE");
    }
    LastChecked = now;
    return 0;
}

}  // namespace trellan
