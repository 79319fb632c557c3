#pragma once
// Waiting for the checks that a test started on the stand-in updater to end.
#include <cstddef>
#include <functional>

#include "StandInUpdater.h"

// The call log line of a check that the server began.
constexpr const char* kCheckStarted = "checkForUpdate() -> 0x00000000";

// True once every check begun on the server has been notified
// (allNotified(checks, notifications()), where notifications() counts what the
// host received) and neither count has changed for a while (longer than a
// polling pass).
bool WaitForChecksToSettle(const StandInUpdater& updater, const std::function<std::size_t()>& notifications,
                           const std::function<bool(std::size_t checks, std::size_t notifications)>& allNotified);
