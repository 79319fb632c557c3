#include "CheckSettling.h"

#include <windows.h>

bool WaitForChecksToSettle(const StandInUpdater& updater, const std::function<std::size_t()>& notifications,
                           const std::function<bool(std::size_t checks, std::size_t notifications)>& allNotified) {
    constexpr int kStableRounds = 15;
    std::size_t previousChecks = 0;
    std::size_t previousNotifications = 0;
    int stableRounds = 0;
    for (int round = 0; round < 300; ++round) {
        const std::size_t checks = updater.Count(kCheckStarted);
        const std::size_t received = notifications();
        const bool unchanged = checks == previousChecks && received == previousNotifications;
        if (allNotified(checks, received) && unchanged) {
            if (++stableRounds == kStableRounds) return true;
        } else {
            stableRounds = 0;
        }
        previousChecks = checks;
        previousNotifications = received;
        Sleep(100);
    }
    return false;
}
