// Checks that start often, from several host threads and several plug-in
// objects of one loaded library (whose check threads join the check that
// runs), on an updater whose applications are polled: the process holds no
// more handles after a hundred checks than after the first few.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CheckSettling.h"
#include "HandleCensus.h"
#include "HeldStandInServer.h"
#include "LoadedPlugin.h"
#include "PluginRequests.h"
#include "RowName.h"
#include "StandInUpdater.h"
#include "TestBounds.h"
#include "UpdaterRegistry.h"
#include "WaitUntil.h"

using namespace zorv;

namespace {

constexpr int kHostThreads = 6;
constexpr int kPluginObjects = 3;
// The first checks create what COM and Wine keep for the rest of the process
// (the pipe connections to the server and their events), and how many checks
// that takes varies with the load. Warm-up rounds run until one leaves no more
// handles than the round before; a leak grows every round, so it still shows.
constexpr std::size_t kWarmUpChecks = 10;
constexpr int kMaxWarmUpRounds = 4;
constexpr std::size_t kMeasuredChecks = 100;
// Handles added after the warm-up, summed over the kinds that grew. None came
// in the runs that docs/reliability.md gives; one is left for Wine's own
// objects. A leak of one handle per fifty checks adds two over the measured
// checks, and fails.
constexpr DWORD kMostHandlesAdded = 1;

// A host that counts what each object tells it, in atomics. A host whose
// callbacks lock a std::mutex adds an event to the process the first time one
// of its threads waits for that mutex (winpthreads makes the mutex's wait
// event then and keeps it), which can be at any check of the run.
class CountingHost {
public:
    void Attach(host_abi::PluginObject* plugin) {
        host_abi::SetCallback<host_abi::LogCallbackFn>(plugin, host_abi::kSetLogCallback, &CountingHost::Log, this);
        host_abi::SetCallback<host_abi::RequestCallbackFn>(plugin, host_abi::kSetRequestCallback,
                                                           &CountingHost::Request, this);
        host_abi::SetCallback<host_abi::PostCallbackFn>(plugin, host_abi::kSetPostCallback, &CountingHost::Post, this);
    }
    std::size_t Told() const { return told_; }

private:
    static void Log(void*, host_abi::PluginObject*, std::uint32_t, const wchar_t*, ...) {}
    static std::int32_t Request(void* context, host_abi::PluginObject*, const GUID*, const std::uint8_t*, std::uint64_t,
                                std::uint8_t**, std::uint64_t*) {
        ++static_cast<CountingHost*>(context)->told_;
        return 0;
    }
    static std::int32_t Post(void* context, host_abi::PluginObject*, const std::uint8_t*, std::uint64_t) {
        ++static_cast<CountingHost*>(context)->told_;
        return 0;
    }

    std::atomic<std::size_t> told_{0};
};

// How many handles `after` holds beyond `before`, over the kinds that grew,
// so that kinds that shrank cannot hide a kind that grew.
DWORD HandlesAdded(const std::map<std::wstring, DWORD>& before, const std::map<std::wstring, DWORD>& after) {
    DWORD added = 0;
    for (const auto& [type, count] : after) {
        const auto old = before.find(type);
        const DWORD had = old != before.end() ? old->second : 0;
        if (count > had) added += count - had;
    }
    return added;
}

struct CheckScenario {
    const char* name;
    const char* scenario;
};
void PrintTo(const CheckScenario& scenario, std::ostream* out) { *out << scenario.name; }

// Each application is polled once and has settled by then, so that a check
// costs tens of milliseconds and a few hundred fit in a short test.
const CheckScenario kScenarios[] = {
    {"AppsPolledToSuccess",
     "idle_timeout_ms 20000\n"
     "app VELTRANE 4.1.0.0 4.2.0.0\n"
     "states 4\n"
     "app LUMORA 2.0.0.0\n"
     "states 14\n"},
    {"OneAppFailing",
     "idle_timeout_ms 20000\n"
     "app VELTRANE 4.1.0.0\n"
     "states 17\n"
     "error 0x80040813\n"
     "app LUMORA 2.0.0.0\n"
     "states 14\n"},
};

// The host's threads, started once before the first count and kept to the
// end: winpthreads makes an event of its own the first time a starting thread
// has to wait for the lock that it takes at thread start, which threads
// started for the measured checks could make then. While sending, each sends
// commands at random to the objects.
class HostThreads {
public:
    HostThreads(const std::vector<host_abi::PluginObject*>& objects, std::atomic<int>* failures) {
        for (int index = 0; index < kHostThreads; ++index)
            threads_.emplace_back([this, &objects, failures, index] { Run(objects, failures, index); });
    }
    ~HostThreads() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    HostThreads(const HostThreads&) = delete;
    HostThreads& operator=(const HostThreads&) = delete;

    void StartSending() { sending_ = true; }
    // True once no command is in flight; none is sent until StartSending.
    bool StopSending() {
        sending_ = false;
        return WaitUntil([this] { return inFlight_ == 0; }, kHostCallBoundMs, 1);
    }

private:
    void Run(const std::vector<host_abi::PluginObject*>& objects, std::atomic<int>* failures, int index) {
        std::uint32_t random = 2463534242u + static_cast<std::uint32_t>(index) * 7919u;
        while (!stop_) {
            // Counted in flight before sending_ is read, so that StopSending,
            // which clears sending_ before it reads the count, sees every
            // command that began.
            ++inFlight_;
            if (sending_) {
                random ^= random << 13;
                random ^= random >> 17;
                random ^= random << 5;
                host_abi::PluginObject* plugin = objects[random % objects.size()];
                const wchar_t* command = (random >> 8) % 3 == 0 ? L"GetUpdateInfo" : L"DoUpdateCheck";
                const std::wstring app = (random >> 12) % 2 == 0 ? L"VELTRANE" : L"Lumora";
                TavroValueSet reply;
                if (SendCommand(plugin, command, app, &reply) != S_OK) ++*failures;
            }
            --inFlight_;
            Sleep(1);
        }
    }

    std::atomic<bool> sending_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> inFlight_{0};
    std::vector<std::thread> threads_;
};

class ReliabilityCheckLeak : public ::testing::TestWithParam<CheckScenario> {
protected:
    void SetUp() override {
        ASSERT_TRUE(updater_.Ready()) << updater_.Problem();
        test_registry::ResetToNoUpdateWaiting();
        updater_.Play(GetParam().scenario);
    }
    void TearDown() override { test_registry::ResetUpdateKey(); }

    // The host threads send until `checks` checks have begun on the server;
    // returns once every check thread has ended.
    void RunUntilChecks(HostThreads& hostThreads, std::size_t checks) {
        const RuntimeThreadWatch checkThreads;
        hostThreads.StartSending();
        const ULONGLONG deadline = GetTickCount64() + kChecksBeginBoundMs;
        while (updater_.Count(kCheckStarted) < checks && GetTickCount64() < deadline) Sleep(50);
        EXPECT_TRUE(hostThreads.StopSending());
        EXPECT_TRUE(checkThreads.WaitForNewThreadsToEnd(kCheckBoundMs));
    }

    StandInUpdater updater_;
    std::atomic<int> failures_{0};
};

TEST_P(ReliabilityCheckLeak, HandlesStayFlatOverAHundredChecks) {
    const MultithreadedApartment apartment;
    std::optional<HeldStandInServer> serverHold(std::in_place);
    ASSERT_EQ(serverHold->Result(), S_OK);
    // One library, loaded once per object as hosts do; the hosts are declared
    // first, so that they outlive the objects that call them, and the host
    // threads last, so that they end before the objects are released.
    std::vector<std::unique_ptr<CountingHost>> hosts;
    std::vector<std::unique_ptr<LoadedPlugin>> plugins;
    std::vector<host_abi::PluginObject*> objects;
    for (int i = 0; i < kPluginObjects; ++i) {
        plugins.push_back(std::make_unique<LoadedPlugin>());
        ASSERT_TRUE(plugins.back()->Ready()) << plugins.back()->Problem();
        hosts.push_back(std::make_unique<CountingHost>());
        hosts.back()->Attach(plugins.back()->Get());
        objects.push_back(plugins.back()->Get());
    }
    std::optional<HostThreads> hostThreads(std::in_place, objects, &failures_);

    RunUntilChecks(*hostThreads, kWarmUpChecks);
    DWORD warmHandles = ProcessHandleCount();
    for (int round = 1; round < kMaxWarmUpRounds; ++round) {
        RunUntilChecks(*hostThreads, updater_.Count(kCheckStarted) + kWarmUpChecks);
        const DWORD roundHandles = WaitForHandleCountAtMost(warmHandles, kHandlesSettleBoundMs);
        if (roundHandles <= warmHandles) break;
        warmHandles = roundHandles;
    }
    const std::size_t warmChecks = updater_.Count(kCheckStarted);
    const std::vector<OpenHandle> warm = OpenHandles();
    const std::map<std::wstring, DWORD> warmKinds = HandleTypeCounts(warm);
    RunUntilChecks(*hostThreads, warmChecks + kMeasuredChecks);
    const std::size_t checks = updater_.Count(kCheckStarted) - warmChecks;
    // Handles of ended check threads close a little after the threads end.
    std::vector<OpenHandle> last;
    WaitUntil(
        [&] {
            last = OpenHandles();
            return HandlesAdded(warmKinds, HandleTypeCounts(last)) <= kMostHandlesAdded;
        },
        kHandlesSettleBoundMs);
    const std::map<std::wstring, DWORD> lastKinds = HandleTypeCounts(last);
    std::cout << warm.size() << " handles after " << warmChecks << " checks (" << warmKinds << "), " << last.size()
              << " after " << checks << " more (" << lastKinds << ")" << std::endl;

    EXPECT_EQ(failures_.load(), 0);
    EXPECT_GE(checks, kMeasuredChecks);
    for (const auto& host : hosts) EXPECT_GT(host->Told(), 0u) << "an object never told";
    EXPECT_LE(HandlesAdded(warmKinds, lastKinds), kMostHandlesAdded) << "over " << checks << " checks; handles added:\n"
                                                                     << AddedHandles(warm, last);

    hostThreads.reset();
    for (auto& plugin : plugins) EXPECT_EQ(plugin->ReleaseAndFree(), 0u);
    EXPECT_TRUE(WaitForPluginUnloaded(kUnloadBoundMs));
    serverHold.reset();
    EXPECT_EQ(updater_.WaitForServerStop(), "server stop last-release");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReliabilityCheckLeak, ::testing::ValuesIn(kScenarios), RowName());

}  // namespace
