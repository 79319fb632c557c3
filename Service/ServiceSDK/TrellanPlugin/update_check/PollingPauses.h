#pragma once
// The pauses of the update check's polling: after each application's state
// read within a pass, and after each pass that does not end the polling.
#include <windows.h>

namespace trellan::update_check {

constexpr DWORD kPollPauseMs = 250;
constexpr DWORD kPerApplicationPauseMs = 10;

}  // namespace trellan::update_check
