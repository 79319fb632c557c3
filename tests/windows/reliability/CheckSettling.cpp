#include "CheckSettling.h"

bool WaitForChecksToSettle(const RuntimeThreadWatch& checkThreads, const StandInUpdater& updater,
                           const std::function<bool(std::size_t checks)>& allNotified) {
        // The checks end within seconds of the last call; the slowest test that waits here took 21 s in all.
    constexpr DWORD kSettleTimeoutMs = 120000;
    return checkThreads.WaitForNewThreadsToEnd(kSettleTimeoutMs) && allNotified(updater.Count(kCheckStarted));
}
