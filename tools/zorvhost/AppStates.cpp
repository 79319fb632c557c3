/*
 * Turns plug-in log lines into a list of application states held by position. AppStateOf takes the
 * number out of a line, Add writes it at the next place of the current pass, and StateName words
 * it for display. Lines must reach Add in order of arrival, because a line's place is known only
 * by counting.
 */
#include "AppStates.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zorvhost {

namespace {

const wchar_t kAppStatePrefix[] = L"[OnAppUpdateStatusInfo] ";
constexpr int kStateDropped = 16;

}  // namespace

std::optional<int> AppStateOf(std::wstring_view line) {
    const std::size_t prefixLength = std::size(kAppStatePrefix) - 1;
    // The <= also turns away a bare prefix, so digits.front() below has a character to read.
    if (line.size() <= prefixLength || line.substr(0, prefixLength) != kAppStatePrefix) return std::nullopt;
    std::wstring_view digits = line.substr(prefixLength);
    const bool negative = digits.front() == L'-';
    if (negative) digits.remove_prefix(1);
    // Ten digits are enough for an int and cannot overflow the long long; the range test below
    // then rejects 2147483648 but accepts -2147483648.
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
    switch (state) {
    case 1: case 2: case 3: case 5: case 6: return "working";
    case 4: return "update available";
    case 7: return "downloading";
    case 8: case 9: case 10: case 11: case 12: return "download/install step " + std::to_string(state);
    case 13: return "installing";
    case 14: case 16: return "nothing to do";
    case 17: return "failed";
    default: return "state " + std::to_string(state);
    }
}

void AppStates::Add(int state, Clock::time_point at) {
    if (!states_.empty() && at - lastAt_ >= kPassGap) {
        // With {4, 16, 7} held, a late line starts over on {4, 7} and its state replaces the 4.
        states_.erase(std::remove(states_.begin(), states_.end(), kStateDropped), states_.end());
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
