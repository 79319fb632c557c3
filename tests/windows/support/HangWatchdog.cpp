/*
 * A watcher thread sleeps on changed_ and ends the process when a whole timeout passes with
 * neither a new count in progress_ nor finished_ set. Progressed() and the destructor change that
 * state under mutex_, then notify.
 */
#include "HangWatchdog.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace {

constexpr UINT kHungExitCode = 3;

}  // namespace

HangWatchdog::HangWatchdog(std::string what, DWORD timeoutMs) : what_(std::move(what)) {
    watcher_ = std::thread([this, timeoutMs] {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Comparing with a remembered count makes a spurious wakeup harmless: the wait goes on
            // against the same deadline.
            const unsigned long long seen = progress_;
            if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return finished_ || progress_ != seen; }))
                break;
            if (finished_) return;
        }
        std::fprintf(stderr, "HANG: %s made no progress for %lu ms; ending the test process\n", what_.c_str(),
                     static_cast<unsigned long>(timeoutMs));
        std::fflush(stderr);
        // Not ExitProcess: that would wait for locks the hung threads hold.
        TerminateProcess(GetCurrentProcess(), kHungExitCode);
    });
}

HangWatchdog::~HangWatchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
    // finished_ must be set before this, or the join would last until the timeout.
    watcher_.join();
}

void HangWatchdog::Progressed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++progress_;
    }
    changed_.notify_all();
}
