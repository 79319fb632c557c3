#pragma once
// The stand-in updater's server process of this test's Wine prefix stopped
// as a deadlocked updater would be: its Linux process gets SIGSTOP (found by
// its command line and the WINEPREFIX in its environment), and SIGCONT when
// the test resumes it or the object goes. Under Wine only: the signals are
// sent by a shell that Wine starts as a Linux process.
#include <windows.h>

#include <string>

class SuspendedStandIn {
public:
    // Returns once the process is stopped, or when none could be stopped.
    SuspendedStandIn();
    ~SuspendedStandIn();
    SuspendedStandIn(const SuspendedStandIn&) = delete;
    SuspendedStandIn& operator=(const SuspendedStandIn&) = delete;

    // True when exactly one process was stopped.
    bool Suspended() const { return suspended_; }
    // Why not, when it was not.
    const std::string& Problem() const { return problem_; }
    void Resume();

private:
    bool suspended_ = false;
    std::string problem_;
};
