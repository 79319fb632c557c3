#include "Service/ServiceSDK/TrellanPlugin/UpdateCheckHandler.h"

namespace trellan {

void UpdateCheckHandler::OnUpdateCheckComplete(const std::wstring& version) {
    const ForwardingOutcome forwarding(*this);
    if (listener_ != nullptr) listener_->OnUpdateCheckComplete(version);
}

void UpdateCheckHandler::OnUpdateCheckProgress(std::uint32_t percent, const std::wstring& appId,
                                               const std::wstring& version) {
    if (listener_ != nullptr) listener_->OnUpdateCheckProgress(percent, appId, version);
}

void UpdateCheckHandler::OnUpgradeComplete(const std::wstring& version) {
    if (listener_ != nullptr) listener_->OnUpgradeComplete(version);
}

void UpdateCheckHandler::OnUpdateCheckError(std::uint32_t kind, const std::wstring& errorText,
                                            const std::wstring& version) {
    const ForwardingOutcome forwarding(*this);
    if (listener_ != nullptr) listener_->OnUpdateCheckError(kind, errorText, version);
}

void UpdateCheckHandler::OnAppUpdateStatusInfo(const update_check::AppUpdateStatus& status) {
    if (listener_ != nullptr) listener_->OnAppUpdateStatusInfo(status);
}

void UpdateCheckHandler::OnServerCallStalled(const std::wstring& where, std::uint32_t waitedMs) {
    if (listener_ != nullptr) listener_->OnServerCallStalled(where, waitedMs);
}

void UpdateCheckHandler::WaitForOutcome() {
    zorv::PluginLockGuard lock(mutex_);
    while (!outcomeForwarded_) forwarded_.wait(mutex_);
}

void UpdateCheckHandler::OutcomeForwarded() {
    {
        zorv::PluginLockGuard lock(mutex_);
        outcomeForwarded_ = true;
    }
    forwarded_.notify_all();
}

}  // namespace trellan
