#include "CheckSettling.h"

#include "TestBounds.h"

bool WaitForChecksToSettle(const RuntimeThreadWatch& checkThreads, const StandInUpdater& updater,
                           const std::function<bool(std::size_t checks)>& allNotified) {
    return checkThreads.WaitForNewThreadsToEnd(kChecksSettleBoundMs) && allNotified(updater.Count(kCheckStarted));
}
