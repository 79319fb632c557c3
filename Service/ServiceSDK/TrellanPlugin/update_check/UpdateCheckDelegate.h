#pragma once
// The listener interface through which an update check reports, and the entry
// that starts the one check of the process or joins the one that runs.
#include <cstdint>
#include <memory>
#include <string>

namespace trellan::update_check {

struct AppUpdateStatus {
    std::wstring appId;
    std::wstring currentVersion;
    std::wstring nextVersion;  // only when the state is 4 (update available)
    std::int32_t state = 0;
};

class UpdateCheckDelegate {
public:
    virtual ~UpdateCheckDelegate() = default;
    virtual void OnUpdateCheckComplete(const std::wstring& version) = 0;
    virtual void OnUpdateCheckProgress(std::uint32_t percent, const std::wstring& appId,
                                       const std::wstring& version) = 0;
    virtual void OnUpgradeComplete(const std::wstring& version) = 0;
    virtual void OnUpdateCheckError(std::uint32_t kind, const std::wstring& errorText, const std::wstring& version) = 0;
    virtual void OnAppUpdateStatusInfo(const AppUpdateStatus& status) = 0;
    // No call into the updater's server has returned for waitedMs, while the
    // check was at `where` (the call under way, or the one after which it
    // waits). OnUpdateCheckError follows at once: the check has been given up.
    virtual void OnServerCallStalled(const std::wstring& where, std::uint32_t waitedMs) = 0;
};

// Runs a check of appId (empty: every installed application) on the calling
// thread and returns when its listeners have been told; or, when a check is
// already running, adds the listener to it and returns at once.
void StartUpdateCheck(const std::wstring& appId, const std::weak_ptr<UpdateCheckDelegate>& listener);

}  // namespace trellan::update_check
