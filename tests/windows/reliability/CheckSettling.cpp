#include "CheckSettling.h"

bool WaitForChecksToSettle(const RuntimeThreadWatch& checkThreads, const StandInUpdater& updater,
                           const std::function<bool(std::size_t checks)>& allNotified) {
    constexpr DWORD kSettleTimeoutMs = 30000;
    return checkThreads.WaitForNewThreadsToEnd(kSettleTimeoutMs) && allNotified(updater.Count(kCheckStarted));
}
