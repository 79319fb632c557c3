#pragma once
// Waiting for the checks that a test started on the stand-in updater to end.
#include <cstddef>
#include <functional>

#include "RuntimeThreadWatch.h"
#include "StandInUpdater.h"

// The call log line of a check that the server began.
constexpr const char* kCheckStarted = "checkForUpdate() -> 0x00000000";

// Waits until every check thread started since the watch began has left the
// process (the host threads that asked for checks must have been joined), so
// that every check has ended and told its askers; then returns
// allNotified(number of checks begun on the server). False, with the check
// threads still running, after kChecksSettleBoundMs.
bool WaitForChecksToSettle(const RuntimeThreadWatch& checkThreads, const StandInUpdater& updater,
                           const std::function<bool(std::size_t checks)>& allNotified);
