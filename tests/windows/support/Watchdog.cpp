/*
 * Runs a call on a second thread and waits on its future with a time limit. An exception from the
 * call is kept in the future and rethrown to the caller by get().
 */
#include "Watchdog.h"

#include <cstdio>
#include <future>
#include <thread>

void RunWithWatchdog(const char* what, const std::function<void()>& call, DWORD timeoutMs) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        std::fprintf(stderr, "HUNG: %s did not return within %lu ms\n", what, static_cast<unsigned long>(timeoutMs));
        std::fflush(stderr);
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    runner.join();
    done.get();
}
