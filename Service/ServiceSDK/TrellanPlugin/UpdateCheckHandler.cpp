#include "UpdateCheckHandler.h"

void UpdateCheckHandler::OnUpdateCheckComplete(const std::wstring& version) {
    if (target_ != nullptr) target_->OnUpdateCheckComplete(version);
}

void UpdateCheckHandler::OnUpdateCheckProgress(std::uint32_t percent, const std::wstring& appId,
                                               const std::wstring& version) {
    if (target_ != nullptr) target_->OnUpdateCheckProgress(percent, appId, version);
}

void UpdateCheckHandler::OnUpgradeComplete(const std::wstring& version) {
    if (target_ != nullptr) target_->OnUpgradeComplete(version);
}

void UpdateCheckHandler::OnUpdateCheckError(std::uint32_t kind, const std::wstring& errorText,
                                            const std::wstring& version) {
    if (target_ != nullptr) target_->OnUpdateCheckError(kind, errorText, version);
}

void UpdateCheckHandler::OnAppUpdateStatusInfo(const AppUpdateStatus& status) {
    if (target_ != nullptr) target_->OnAppUpdateStatusInfo(status);
}
