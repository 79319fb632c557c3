/*
 * Records what an update check reports, so that tests can compare it afterwards as plain values.
 * The listener turns each report into a record and adds it to a shared Recording, whose one mutex
 * covers every read and write. Outcomes and statuses can then trigger an optional hook, which runs
 * on the reporting thread after the mutex has been released. The comparison operators and printers
 * let GoogleTest match whole lists and show readable differences.
 */
#include "RecordingListener.h"

#include <gtest/gtest.h>

using namespace trellan::update_check;

bool ProgressReport::operator==(const ProgressReport& other) const {
    return percent == other.percent && appId == other.appId && version == other.version;
}

bool Outcome::operator==(const Outcome& other) const {
    return complete == other.complete && kind == other.kind && errorText == other.errorText && version == other.version;
}

// Kind 0 and an empty error text are part of the comparison, so a complete check never equals an
// error, not even one of kind 0.
Outcome Complete(const std::wstring& version) { return Outcome{true, 0, std::wstring(), version}; }

Outcome Error(std::uint32_t kind, const std::wstring& errorText, const std::wstring& version) {
    return Outcome{false, kind, errorText, version};
}

void PrintTo(const ProgressReport& report, std::ostream* out) {
    *out << "progress(" << report.percent << ", " << ::testing::PrintToString(report.appId) << ", "
         << ::testing::PrintToString(report.version) << ")";
}

void PrintTo(const Outcome& outcome, std::ostream* out) {
    if (outcome.complete) {
        *out << "complete(" << ::testing::PrintToString(outcome.version) << ")";
    } else {
        *out << "error(" << outcome.kind << ", " << ::testing::PrintToString(outcome.errorText) << ", "
             << ::testing::PrintToString(outcome.version) << ")";
    }
}

namespace trellan::update_check {

// Compares all four fields, so a status list matches only if versions and states agree as well as
// the order of applications.
bool operator==(const AppUpdateStatus& left, const AppUpdateStatus& right) {
    return left.appId == right.appId && left.currentVersion == right.currentVersion &&
           left.nextVersion == right.nextVersion && left.state == right.state;
}

void PrintTo(const AppUpdateStatus& status, std::ostream* out) {
    *out << "status(" << ::testing::PrintToString(status.appId) << ", "
         << ::testing::PrintToString(status.currentVersion) << ", " << ::testing::PrintToString(status.nextVersion)
         << ", " << status.state << ")";
}

}  // namespace trellan::update_check

void Recording::AddStatus(const AppUpdateStatus& status) {
    std::lock_guard<std::mutex> hold(lock_);
    statuses_.push_back(status);
}

void Recording::AddProgress(const ProgressReport& report) {
    std::lock_guard<std::mutex> hold(lock_);
    progress_.push_back(report);
}

void Recording::AddOutcome(const Outcome& outcome) {
    std::lock_guard<std::mutex> hold(lock_);
    outcomes_.push_back(outcome);
}

void Recording::AddStall(const Stall& stall) {
    std::lock_guard<std::mutex> hold(lock_);
    stalls_.push_back(stall);
}

// Returns a copy made under the lock, here and in the getters below; a reference would let the
// test read the vector while the check thread grows it.
std::vector<Stall> Recording::Stalls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stalls_;
}

std::vector<AppUpdateStatus> Recording::Statuses() const {
    std::lock_guard<std::mutex> hold(lock_);
    return statuses_;
}

std::vector<ProgressReport> Recording::Progress() const {
    std::lock_guard<std::mutex> hold(lock_);
    return progress_;
}

std::vector<Outcome> Recording::Outcomes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return outcomes_;
}

// Looks at outcomes only: a listener that has heard statuses or progress but no end still counts
// as untold.
bool Recording::Told() const {
    std::lock_guard<std::mutex> hold(lock_);
    return !outcomes_.empty();
}

RecordingListener::RecordingListener(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}

void RecordingListener::OnUpdateCheckComplete(const std::wstring& version) {
    // Recorded before the hook runs, so the outcome is kept even when the hook throws.
    recording_->AddOutcome(Complete(version));
    if (onOutcome) {
        onOutcome();
    }
}

void RecordingListener::OnUpdateCheckProgress(std::uint32_t percent, const std::wstring& appId,
                                              const std::wstring& version) {
    recording_->AddProgress(ProgressReport{percent, appId, version});
}

void RecordingListener::OnUpgradeComplete(const std::wstring&) {
    // Marks the test as failed without throwing, so the check thread carries on to its end.
    ADD_FAILURE() << "an update check never reports an upgrade";
}

void RecordingListener::OnUpdateCheckError(std::uint32_t kind, const std::wstring& errorText,
                                           const std::wstring& version) {
    recording_->AddOutcome(Error(kind, errorText, version));
    if (onOutcome) {
        onOutcome();
    }
}

void RecordingListener::OnServerCallStalled(const std::wstring& where, std::uint32_t waitedMs) {
    recording_->AddStall(Stall{where, waitedMs});
}

void RecordingListener::OnAppUpdateStatusInfo(const AppUpdateStatus& status) {
    recording_->AddStatus(status);
    // The mutex is free again here, so a hook may read the same Recording without deadlocking.
    if (onStatus) {
        onStatus(status);
    }
}
