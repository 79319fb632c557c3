/*
 * Tracks who waits for an update check and how many check threads run, with every step under one
 * lock. A request may start a thread, an outcome collects the askers, and the last thread or the
 * host's release decides who frees the object.
 */
#include "Service/ServiceSDK/TrellanPlugin/CheckBookkeeping.h"

#include <utility>

namespace trellan {

bool CheckBookkeeping::AddAsker(bool lumora) {
    zorv::PluginLockGuard lock(lock_);
    (lumora ? askers_.lumora : askers_.veltrane) = true;
    // The old flag is returned inverted: the first asker gets true, later ones false until the
    // flag is cleared.
    return !std::exchange(threadWaiting_, true);
}

CheckBookkeeping::Askers CheckBookkeeping::TakeAskers() {
    zorv::PluginLockGuard lock(lock_);
    threadWaiting_ = false;
    return std::exchange(askers_, Askers{});
}

void CheckBookkeeping::ThreadEndedUntold() {
    zorv::PluginLockGuard lock(lock_);
    threadWaiting_ = false;
}

void CheckBookkeeping::ThreadStarting() {
    zorv::PluginLockGuard lock(lock_);
    ++runningThreads_;
}

void CheckBookkeeping::ThreadNotStarted() {
    zorv::PluginLockGuard lock(lock_);
    --runningThreads_;
}

std::optional<unsigned> CheckBookkeeping::ThreadFinished() {
    zorv::PluginLockGuard lock(lock_);
    --runningThreads_;
    // Decrement and test share one lock with ReleasedByHost, so only one side is told to free.
    if (!releasedByHost_ || runningThreads_ != 0) return std::nullopt;
    return pendingDeleteFlags_;
}

bool CheckBookkeeping::ReleasedByHost(unsigned deleteFlags) {
    zorv::PluginLockGuard lock(lock_);
    releasedByHost_ = true;
    if (runningThreads_ == 0) return true;
    pendingDeleteFlags_ = deleteFlags;
    return false;
}

}  // namespace trellan
