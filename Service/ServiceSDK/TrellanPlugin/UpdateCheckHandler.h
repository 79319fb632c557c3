#pragma once
// The listener that a check thread hands to the driver: it forwards every
// report, the per-application status included, to its target.
#include "update_check/UpdateCheckDelegate.h"

class UpdateCheckHandler final : public UpdateCheckDelegate {
public:
    explicit UpdateCheckHandler(UpdateCheckDelegate* target) : target_(target) {}

    void OnUpdateCheckComplete(const std::wstring& version) override;
    void OnUpdateCheckProgress(std::uint32_t percent, const std::wstring& appId, const std::wstring& version) override;
    void OnUpgradeComplete(const std::wstring& version) override;
    void OnUpdateCheckError(std::uint32_t kind, const std::wstring& errorText, const std::wstring& version) override;
    void OnAppUpdateStatusInfo(const AppUpdateStatus& status) override;

private:
    UpdateCheckDelegate* const target_;  // not owned; may be null
};
