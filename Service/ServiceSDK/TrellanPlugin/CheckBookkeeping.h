#pragma once
// What the plug-in keeps about its update checks: which applications wait for
// the outcome, whether a check thread waits for one, and how many check threads
// still run. A thread that runs keeps the plug-in object alive past the host's
// last release: whichever of the two comes second frees it.
#include <optional>

#include "Service/ServiceSDK/PluginLock.h"

namespace trellan {

class CheckBookkeeping {
public:
    // The applications that were answered "BeginUpdateCheck" and have not yet
    // been told the outcome of the check.
    struct Askers {
        bool veltrane = false;
        bool lumora = false;
        bool Any() const { return veltrane || lumora; }
    };

    // Records the caller as waiting for the outcome of the next report; true
    // when no check thread waits for one yet, so that one must be started.
    bool AddAsker(bool lumora);
    // The askers that the outcome which has just come is for; a request from
    // now on starts a new check thread.
    Askers TakeAskers();
    // A check thread that could not start, or ended without an outcome: the
    // askers stay recorded for the next check.
    void ThreadEndedUntold();

    // Around a check thread's life. ThreadFinished returns the flags to free
    // the object with when the host has released it and no other thread runs.
    void ThreadStarting();
    void ThreadNotStarted();
    [[nodiscard]] std::optional<unsigned> ThreadFinished();
    // The host's last release: true when no check thread runs, so that the
    // object is freed at once; else the last thread frees it with these flags.
    [[nodiscard]] bool ReleasedByHost(unsigned deleteFlags);

private:
    // Nothing under it calls the host.
    zorv::PluginMutex lock_;
    Askers askers_ GUARDED_BY(lock_);
    // Set while a check thread has not yet had its outcome; askers who come
    // meanwhile are told with that outcome.
    bool threadWaiting_ GUARDED_BY(lock_) = false;
    bool releasedByHost_ GUARDED_BY(lock_) = false;
    unsigned runningThreads_ GUARDED_BY(lock_) = 0;
    unsigned pendingDeleteFlags_ GUARDED_BY(lock_) = 0;
};

}  // namespace trellan
