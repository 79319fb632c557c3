#pragma once
// Ends the test process when a part of a test has not finished in time, so
// that a deadlock fails the test run instead of hanging it: a deadlocked
// thread cannot be woken, and a test that waits for it would wait for ever.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class HangWatchdog {
public:
    // Arms the watchdog; destroying it disarms it. It ends the process when
    // timeoutMs pass without progress: since it was armed, or since the last
    // Progressed().
    HangWatchdog(std::string what, DWORD timeoutMs);
    ~HangWatchdog();

    // The watched part has made progress: the wait starts again.
    void Progressed();
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    const std::string what_;
    // Guards finished_ and progress_.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    unsigned long long progress_ = 0;  // counts the calls of Progressed()
    std::thread watcher_;
};
