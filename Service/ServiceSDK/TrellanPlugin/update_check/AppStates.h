#pragma once
// The application state numbers that the updater's server reports.
#include <cstdint>

namespace trellan::update_check::app_state {

constexpr std::uint32_t kUnread = 1;  // what a polling pass presets
constexpr std::uint32_t kUpdateAvailable = 4;
constexpr std::uint32_t kDownloading = 7;
constexpr std::uint32_t kFirstAfterDownload = 8;
constexpr std::uint32_t kLastBeforeInstall = 12;
constexpr std::uint32_t kInstalling = 13;
constexpr std::uint32_t kNothingToDo = 14;
constexpr std::uint32_t kDropped = 16;  // nothing to do, and no longer part of the check
constexpr std::uint32_t kFailed = 17;

// States 1 to 13: the application is still being worked on.
constexpr bool IsActive(std::uint32_t state) { return state >= 1 && state <= kInstalling; }
// States that end the check for an application.
constexpr bool IsSettled(std::uint32_t state) {
    return state == kUpdateAvailable || state == kNothingToDo || state == kDropped;
}

}  // namespace trellan::update_check::app_state
