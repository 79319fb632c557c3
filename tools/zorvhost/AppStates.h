#pragma once
// Update check status, from the plug-in's "[OnAppUpdateStatusInfo] <state>"
// log lines: one per application per polling pass, in the bundle's order.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Service/ServiceSDK/TrellanPlugin/update_check/PollingPauses.h"

namespace zorvhost {

using Clock = std::chrono::steady_clock;

// The state number of an "[OnAppUpdateStatusInfo] <state>" line; none for any other line.
std::optional<int> AppStateOf(std::wstring_view line);
// "working", "update available", ... as shown on the status line.
std::string StateName(int state);

// The latest known state of each application. The driver pauses briefly
// between the applications of a pass and longer between passes, so a silence
// of kPassGap, half the pause between passes, means that the next line starts
// a new pass at the first application. An application reported as dropped
// leaves the check, and the ones after it move up by one place in the next pass.
class AppStates {
public:
    static constexpr Clock::duration kPassGap = std::chrono::milliseconds(trellan::update_check::kPollPauseMs / 2);
    static_assert(kPassGap > std::chrono::milliseconds(trellan::update_check::kPerApplicationPauseMs),
                  "a pause within a pass must not read as the end of the pass");

    // A state line that arrived at `at`.
    void Add(int state, Clock::time_point at);

    void Clear() {
        states_.clear();
        position_ = 0;
    }

    const std::vector<int>& States() const { return states_; }

private:
    std::vector<int> states_;
    std::size_t position_ = 0;  // the next line's place in the current pass
    Clock::time_point lastAt_;
};

}  // namespace zorvhost
