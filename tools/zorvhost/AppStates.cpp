#include "AppStates.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "Service/ServiceSDK/TrellanPlugin/UpdateRules.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/AppStates.h"

namespace zorvhost {

namespace app_state = trellan::update_check::app_state;

std::optional<int> AppStateOf(std::wstring_view line) {
    const std::wstring_view prefix = trellan::kAppStatusLogPrefix;
    if (line.size() <= prefix.size() || line.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::wstring_view digits = line.substr(prefix.size());
    const bool negative = digits.front() == L'-';
    if (negative) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    long long value = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

std::string StateName(int state) {
    const auto number = static_cast<std::uint32_t>(state);
    if (number == app_state::kUpdateAvailable) return "update available";
    if (number == app_state::kDownloading) return "downloading";
    if (number >= app_state::kFirstAfterDownload && number <= app_state::kLastBeforeInstall)
        return "download/install step " + std::to_string(state);
    if (number == app_state::kInstalling) return "installing";
    if (number == app_state::kNothingToDo || number == app_state::kDropped) return "nothing to do";
    if (number == app_state::kFailed) return "failed";
    if (app_state::IsActive(number)) return "working";
    return "state " + std::to_string(state);
}

void AppStates::Add(int state, Clock::time_point at) {
    if (!states_.empty() && at - lastAt_ >= kPassGap) {
        states_.erase(std::remove(states_.begin(), states_.end(), static_cast<int>(app_state::kDropped)),
                      states_.end());
        position_ = 0;
    }
    if (position_ < states_.size()) {
        states_[position_] = state;
    } else {
        states_.push_back(state);
    }
    ++position_;
    lastAt_ = at;
}

}  // namespace zorvhost
