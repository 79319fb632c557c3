// The tests' build of the plug-in's locks: a call to the host while a
// plug-in lock is held ends the process, naming the call; without a lock
// held, or while a waiting thread has let go of it, nothing happens.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "RowName.h"
#include "Service/ServiceSDK/HostCallbacks.h"
#include "Service/ServiceSDK/PluginLock.h"

using namespace zorv;

namespace {

constexpr int kHeldWhileCallingOut = static_cast<int>(0xC0DE10CC);

// Each callback counts its calls in the int its context points to.
void CountLine(void* calls, IZorvPlugin*, std::uint32_t, const wchar_t*, ...) { ++*static_cast<int*>(calls); }
std::int32_t CountRequest(void* calls, IZorvPlugin*, const GUID*, const std::uint8_t*, std::uint64_t, std::uint8_t**,
                          std::uint64_t*) {
    ++*static_cast<int*>(calls);
    return 0;
}
std::int32_t CountPost(void* calls, IZorvPlugin*, const std::uint8_t*, std::uint64_t) {
    ++*static_cast<int*>(calls);
    return 0;
}

struct CallOut {
    const char* name;
    std::function<void(const HostCallbacks&)> call;
    const char* reported;  // what the failure names
};

void PrintTo(const CallOut& callOut, std::ostream* out) { *out << callOut.name; }

class PluginLockCallOut : public ::testing::TestWithParam<CallOut> {
protected:
    PluginLockCallOut() {
        callbacks_.SetLog(&CountLine, &calls_);
        callbacks_.SetRequest(&CountRequest, &calls_);
        callbacks_.SetPost(&CountPost, &calls_);
    }
    int calls_ = 0;
    HostCallbacks callbacks_;
};

TEST_P(PluginLockCallOut, UnderAHeldLockEndsTheProcessNamingTheCall) {
    PluginMutex lock;
    EXPECT_EXIT(
        {
            const PluginLockGuard hold(lock);
            GetParam().call(callbacks_);
        },
        ::testing::ExitedWithCode(kHeldWhileCallingOut), GetParam().reported);
}

TEST_P(PluginLockCallOut, WithNoLockHeldGoesThrough) {
    PluginMutex lock;
    {
        const PluginLockGuard hold(lock);
    }
    GetParam().call(callbacks_);
    EXPECT_EQ(calls_, 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCallOut, PluginLockCallOut,
    ::testing::Values(CallOut{"Log",
                              [](const HostCallbacks& host) {
                                  host.Log(nullptr, LogLevel::Information, L"[Op] line %s", L"text");
                              },
                              "host called under a plug-in lock: log \"\\[Op\\] line %s\""},
                      CallOut{"Request",
                              [](const HostCallbacks& host) {
                                  std::uint8_t* reply = nullptr;
                                  std::uint64_t length = 0;
                                  (void)host.Request(nullptr, &GUID_NULL, nullptr, 0, &reply, &length);
                              },
                              "host called under a plug-in lock: request"},
                      CallOut{"Post", [](const HostCallbacks& host) { (void)host.Post(nullptr, nullptr, 0); },
                              "host called under a plug-in lock: post"}),
    RowName());

TEST(PluginLock, AThreadWaitingOnTheConditionHasLetGoOfTheLock) {
    PluginMutex lock;
    PluginConditionVariable changed;
    bool ready = false;
    bool woke = false;
    int lines = 0;
    HostCallbacks callbacks;
    callbacks.SetLog(&CountLine, &lines);
    std::thread waiter([&] {
        const PluginLockGuard hold(lock);
        while (!ready) changed.wait(lock);
        woke = true;
    });
    {
        const PluginLockGuard hold(lock);
        ready = true;
    }
    changed.notify_all();
    waiter.join();
    // The waiter held the lock when it woke and let go of it as it ended; this
    // thread holds none.
    callbacks.Log(nullptr, LogLevel::Information, L"after");
    EXPECT_TRUE(woke);
    EXPECT_EQ(lines, 1);
}

TEST(PluginLock, TakingAndReleasingKeepsTheThreadsLastError) {
    PluginMutex lock;
    SetLastError(ERROR_ACCESS_DENIED);
    lock.lock();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetLastError(ERROR_FILE_NOT_FOUND);
    lock.unlock();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
