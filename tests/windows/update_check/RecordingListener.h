#pragma once
// A listener that writes down everything the update check tells it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Service/ServiceSDK/TrellanPlugin/update_check/UpdateCheckDelegate.h"

struct ProgressReport {
    std::uint32_t percent;
    std::wstring appId;
    std::wstring version;
    bool operator==(const ProgressReport& other) const;
};

// A call into the server that the check gave up waiting for.
struct Stall {
    std::wstring where;
    std::uint32_t waitedMs;
};

struct Outcome {
    bool complete;
    std::uint32_t kind;  // 0 for a complete check
    std::wstring errorText;
    std::wstring version;
    bool operator==(const Outcome& other) const;
};

// Beside the record's type, where the comparisons and printers of GoogleTest look.
namespace trellan::update_check {
bool operator==(const AppUpdateStatus& left, const AppUpdateStatus& right);
void PrintTo(const AppUpdateStatus& status, std::ostream* out);
}  // namespace trellan::update_check

Outcome Complete(const std::wstring& version);
Outcome Error(std::uint32_t kind, const std::wstring& errorText, const std::wstring& version = std::wstring());

void PrintTo(const ProgressReport& report, std::ostream* out);
void PrintTo(const Outcome& outcome, std::ostream* out);

// What one listener was told. It outlives the listener, so a test can still read it
// after the listener is gone; the check thread writes it while the test thread reads.
class Recording {
public:
    void AddStatus(const trellan::update_check::AppUpdateStatus& status);
    void AddProgress(const ProgressReport& report);
    void AddOutcome(const Outcome& outcome);
    void AddStall(const Stall& stall);

    std::vector<trellan::update_check::AppUpdateStatus> Statuses() const;
    std::vector<ProgressReport> Progress() const;
    std::vector<Outcome> Outcomes() const;
    std::vector<Stall> Stalls() const;
    bool Told() const;

private:
    // Guards the four lists.
    mutable std::mutex lock_;
    std::vector<trellan::update_check::AppUpdateStatus> statuses_;
    std::vector<ProgressReport> progress_;
    std::vector<Outcome> outcomes_;
    std::vector<Stall> stalls_;
};

class RecordingListener : public trellan::update_check::UpdateCheckDelegate {
public:
    explicit RecordingListener(std::shared_ptr<Recording> recording);

    // Optional actions run inside a report, on the check thread, after it is recorded.
    std::function<void(const trellan::update_check::AppUpdateStatus&)> onStatus;
    std::function<void()> onOutcome;

    void OnUpdateCheckComplete(const std::wstring& version) override;
    void OnUpdateCheckProgress(std::uint32_t percent, const std::wstring& appId, const std::wstring& version) override;
    void OnUpgradeComplete(const std::wstring& version) override;
    void OnUpdateCheckError(std::uint32_t kind, const std::wstring& errorText, const std::wstring& version) override;
    void OnAppUpdateStatusInfo(const trellan::update_check::AppUpdateStatus& status) override;
    void OnServerCallStalled(const std::wstring& where, std::uint32_t waitedMs) override;

private:
    std::shared_ptr<Recording> recording_;
};
