#include "CheckSettling.h"

#include <windows.h>

bool WaitForChecksToSettle(const StandInUpdater& updater, const std::function<std::size_t()>& notifications) {
    constexpr int kStableRounds = 15;
    std::size_t previousChecks = 0;
    int stableRounds = 0;
    for (int round = 0; round < 300; ++round) {
        const std::size_t checks = updater.Count(kCheckStarted);
        if (checks == notifications() && checks == previousChecks) {
            if (++stableRounds == kStableRounds) return true;
        } else {
            stableRounds = 0;
        }
        previousChecks = checks;
        Sleep(100);
    }
    return false;
}
