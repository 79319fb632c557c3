#pragma once
// The listener that a check thread hands to the driver: it forwards every
// report, the per-application status included, to its own listener, and lets the
// thread wait until the check's outcome has been forwarded.
#include "Service/ServiceSDK/PluginLock.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/UpdateCheckDelegate.h"

namespace trellan {

class UpdateCheckHandler final : public update_check::UpdateCheckDelegate {
public:
    explicit UpdateCheckHandler(update_check::UpdateCheckDelegate* listener) : listener_(listener) {}

    void OnUpdateCheckComplete(const std::wstring& version) override;
    void OnUpdateCheckProgress(std::uint32_t percent, const std::wstring& appId, const std::wstring& version) override;
    void OnUpgradeComplete(const std::wstring& version) override;
    void OnUpdateCheckError(std::uint32_t kind, const std::wstring& errorText, const std::wstring& version) override;
    void OnAppUpdateStatusInfo(const update_check::AppUpdateStatus& status) override;
    void OnServerCallStalled(const std::wstring& where, std::uint32_t waitedMs) override;

    // Returns once the check's end (complete or failed) has been forwarded.
    void WaitForOutcome();

private:
    // Marks the outcome as forwarded when the forwarding call returns, or throws.
    class ForwardingOutcome {
    public:
        explicit ForwardingOutcome(UpdateCheckHandler& handler) : handler_(handler) {}
        ~ForwardingOutcome() { handler_.OutcomeForwarded(); }
        ForwardingOutcome(const ForwardingOutcome&) = delete;
        ForwardingOutcome& operator=(const ForwardingOutcome&) = delete;

    private:
        UpdateCheckHandler& handler_;
    };
    void OutcomeForwarded();

    update_check::UpdateCheckDelegate* const listener_;  // not owned; may be null
    // Nothing under it calls the listener.
    zorv::PluginMutex mutex_;
    zorv::PluginConditionVariable forwarded_;
    bool outcomeForwarded_ GUARDED_BY(mutex_) = false;
};

}  // namespace trellan
