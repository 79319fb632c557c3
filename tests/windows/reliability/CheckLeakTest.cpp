// Checks that start often, from several host threads and several plug-in
// objects of one loaded library (whose check threads join the check that
// runs), on an updater whose applications are polled: the process holds no
// more handles after a hundred checks than after the first few.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CheckSettling.h"
#include "HeldStandInServer.h"
#include "HostRecorder.h"
#include "LoadedPlugin.h"
#include "PluginRequests.h"
#include "RowName.h"
#include "StandInUpdater.h"
#include "UpdaterRegistry.h"

using namespace zorv;

namespace {

constexpr int kHostThreads = 6;
constexpr int kPluginObjects = 3;
// The first checks create what COM and Wine keep for the rest of the process,
// and how many checks that takes varies with the machine's load: on two busy
// CPUs a process had 53 handles after ten checks and 56 after a hundred more,
// where others had 56 after ten. Warm-up rounds run until one leaves no more
// handles than the round before; a leak grows every round, so it still shows.
constexpr std::size_t kWarmUpChecks = 10;
constexpr int kMaxWarmUpRounds = 4;
constexpr std::size_t kMeasuredChecks = 100;
// Wine's own objects come and go: at quiet moments between checks one process
// showed 56 and 57 handles. A leak of one handle per check exceeds this by
// far, and so does one handle per fifty checks.
constexpr DWORD kWineHandleJitter = 2;
// Liveness bounds.
constexpr ULONGLONG kPhaseTimeoutMs = 120000;
constexpr DWORD kCheckThreadsEndMs = 30000;
constexpr DWORD kHandlesSettleMs = 10000;
constexpr DWORD kUnloadTimeoutMs = 30000;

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

class ReliabilityCheckLeak : public ::testing::TestWithParam<CheckScenario> {
protected:
    void SetUp() override {
        ASSERT_TRUE(updater_.Ready()) << updater_.Problem();
        test_registry::ResetToNoUpdateWaiting();
        updater_.Play(GetParam().scenario);
    }
    void TearDown() override { test_registry::ResetUpdateKey(); }

    // Host threads send commands at random to the objects until `checks` checks have begun on the server.
    void RunUntilChecks(const std::vector<host_abi::PluginObject*>& objects, std::size_t checks) {
        const RuntimeThreadWatch checkThreads;
        std::atomic<bool> enough{false};
        std::vector<std::thread> hostThreads;
        for (int index = 0; index < kHostThreads; ++index) {
            hostThreads.emplace_back([&, index] {
                std::uint32_t random = 2463534242u + static_cast<std::uint32_t>(index) * 7919u;
                while (!enough) {
                    random ^= random << 13;
                    random ^= random >> 17;
                    random ^= random << 5;
                    host_abi::PluginObject* plugin = objects[random % objects.size()];
                    const wchar_t* command = (random >> 8) % 3 == 0 ? L"GetUpdateInfo" : L"DoUpdateCheck";
                    const std::wstring app = (random >> 12) % 2 == 0 ? L"VELTRANE" : L"Lumora";
                    TavroValueSet reply;
                    if (SendCommand(plugin, command, app, &reply) != S_OK) ++failures_;
                    Sleep(1);
                }
            });
        }
        const ULONGLONG deadline = GetTickCount64() + kPhaseTimeoutMs;
        while (updater_.Count(kCheckStarted) < checks && GetTickCount64() < deadline) Sleep(50);
        enough = true;
        for (std::thread& thread : hostThreads) thread.join();
        EXPECT_TRUE(checkThreads.WaitForNewThreadsToEnd(kCheckThreadsEndMs));
    }

    StandInUpdater updater_;
    std::atomic<int> failures_{0};
};

TEST_P(ReliabilityCheckLeak, HandlesStayFlatOverAHundredChecks) {
    const MultithreadedApartment apartment;
    std::optional<HeldStandInServer> serverHold(std::in_place);
    ASSERT_EQ(serverHold->Result(), S_OK);
    // One library, loaded once per object as hosts do; the hosts are declared
    // first, so that they outlive the objects that call them.
    std::vector<std::unique_ptr<HostRecorder>> hosts;
    std::vector<std::unique_ptr<LoadedPlugin>> plugins;
    std::vector<host_abi::PluginObject*> objects;
    for (int i = 0; i < kPluginObjects; ++i) {
        plugins.push_back(std::make_unique<LoadedPlugin>());
        ASSERT_TRUE(plugins.back()->Ready()) << plugins.back()->Problem();
        hosts.push_back(std::make_unique<HostRecorder>());
        hosts.back()->Attach(plugins.back()->Get());
        objects.push_back(plugins.back()->Get());
    }

    RunUntilChecks(objects, kWarmUpChecks);
    DWORD warmHandles = ProcessHandleCount();
    for (int round = 1; round < kMaxWarmUpRounds; ++round) {
        RunUntilChecks(objects, updater_.Count(kCheckStarted) + kWarmUpChecks);
        const DWORD roundHandles = WaitForHandleCountAtMost(warmHandles, kHandlesSettleMs);
        if (roundHandles <= warmHandles) break;
        warmHandles = roundHandles;
    }
    const std::size_t warmChecks = updater_.Count(kCheckStarted);
    RunUntilChecks(objects, warmChecks + kMeasuredChecks);
    const std::size_t checks = updater_.Count(kCheckStarted) - warmChecks;
    // Handles of ended check threads close a little after the threads end.
    const DWORD lastHandles = WaitForHandleCountAtMost(warmHandles + kWineHandleJitter, kHandlesSettleMs);
    std::cout << warmHandles << " handles after " << warmChecks << " checks, " << lastHandles << " after "
              << checks << " more" << std::endl;

    EXPECT_EQ(failures_.load(), 0);
    EXPECT_GE(checks, kMeasuredChecks);
    for (const auto& host : hosts) EXPECT_GT(host->PostCount() + host->RequestCount(), 0u) << "an object never told";
    EXPECT_LE(lastHandles, warmHandles + kWineHandleJitter) << "over " << checks << " checks";

    for (auto& plugin : plugins) EXPECT_EQ(plugin->ReleaseAndFree(), 0u);
    EXPECT_TRUE(WaitForPluginUnloaded(kUnloadTimeoutMs));
    serverHold.reset();
    EXPECT_EQ(updater_.WaitForServerStop(), "server stop last-release");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReliabilityCheckLeak, ::testing::ValuesIn(kScenarios), RowName());

}  // namespace
