// Many host threads use one plug-in at once while checks start and end on the
// stand-in updater: every request succeeds, every check tells each application
// that asked during it exactly once, and the process holds no more handles
// afterwards than before.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CheckSettling.h"
#include "HeldStandInServer.h"
#include "HostRecorder.h"
#include "LoadedPlugin.h"
#include "PluginRequests.h"
#include "StandInUpdater.h"
#include "TestBounds.h"
#include "TestProcesses.h"
#include "UpdaterRegistry.h"

using namespace zorv;

namespace {

constexpr int kHostThreads = 8;
constexpr ULONGLONG kStressMs = 10000;
// Handles that may come and go with COM's own bookkeeping; one leaked per
// request or per check thread would exceed it many times over.
constexpr DWORD kSettledHandleDifference = 16;

// Two applications: one works for one poll, the other has settled at once.
const char* const kShortScenario =
    "idle_timeout_ms 20000\n"
    "app VELTRANE 4.1.0.0\n"
    "states 1 14\n"
    "app LUMORA 2.0.0.0\n"
    "states 14\n";

struct StressTally {
    std::atomic<unsigned> requests{0};
    std::atomic<unsigned> failures{0};
    std::atomic<HRESULT> firstFailure{S_OK};
};

void SendMixedRequests(host_abi::PluginObject* plugin, int threadIndex, ULONGLONG deadline, StressTally* tally) {
    for (unsigned i = static_cast<unsigned>(threadIndex); GetTickCount64() < deadline; ++i) {
        TavroValueSet reply;
        HRESULT result = S_OK;
        switch (i % 4) {
            case 0:
                result = SendCommand(plugin, L"GetUpdateInfo", std::wstring(L"VELTRANE"), &reply);
                break;
            case 1:
                result = SendCommand(plugin, L"GetUpdateInfo", std::wstring(L"Lumora"), &reply);
                break;
            case 2:
                result = SendCommand(plugin, L"DoUpdateCheck", std::wstring(i % 8 == 2 ? L"VELTRANE" : L"Lumora"),
                                     &reply);
                break;
            default:
                result = SendCommand(plugin, L"LaunchUpdater", std::nullopt, &reply);
                break;
        }
        ++tally->requests;
        if (result != S_OK && tally->failures++ == 0) tally->firstFailure = result;
        Sleep(1);
    }
}

std::size_t Notifications(const HostRecorder& host) { return host.PostCount() + host.RequestCount(); }

// Each check tells Veltrane (a post) and Lumora (a request) at most once, and
// at least one of them: a check is begun only for an application that asked.
bool EveryCheckNotified(std::size_t checks, const HostRecorder& host) {
    return host.PostCount() <= checks && host.RequestCount() <= checks && Notifications(host) >= checks;
}

bool WaitForChecksToSettle(const RuntimeThreadWatch& checkThreads, const StandInUpdater& updater,
                           const HostRecorder& host) {
    return WaitForChecksToSettle(checkThreads, updater,
                                 [&host](std::size_t checks) { return EveryCheckNotified(checks, host); });
}

class ReliabilityConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(updater_.Ready()) << updater_.Problem();
        test_registry::ResetToNoUpdateWaiting();
        updater_.Play(kShortScenario);
    }
    void TearDown() override { test_registry::ResetUpdateKey(); }

    StandInUpdater updater_;
};

TEST_F(ReliabilityConcurrency, EightHostThreadsGetAnswersAndEachAskerOneNotificationPerCheck) {
    const MultithreadedApartment apartment;
    const RuntimeThreadWatch checkThreads;
    HostRecorder host;
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Ready()) << plugin.Problem();
    host.Attach(plugin.Get());
    std::optional<HeldStandInServer> serverHold(std::in_place);
    ASSERT_EQ(serverHold->Result(), S_OK);

    // One check first, so that what the first check sets up for the whole
    // process stays out of the handle count.
    TavroValueSet reply;
    ASSERT_EQ(SendCommand(plugin.Get(), L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply), S_OK);
    ASSERT_TRUE(host.WaitForMessages(1, kCheckBoundMs));
    ASSERT_TRUE(WaitForChecksToSettle(checkThreads, updater_, host));
    const DWORD handlesBefore = ProcessHandleCount();

    StressTally tally;
    const ULONGLONG deadline = GetTickCount64() + kStressMs;
    std::vector<std::thread> hostThreads;
    for (int i = 0; i < kHostThreads; ++i)
        hostThreads.emplace_back(SendMixedRequests, plugin.Get(), i, deadline, &tally);
    for (std::thread& thread : hostThreads) thread.join();

    EXPECT_TRUE(WaitForChecksToSettle(checkThreads, updater_, host))
        << updater_.Count(kCheckStarted) << " checks, " << Notifications(host) << " notifications";

    EXPECT_EQ(tally.failures.load(), 0u) << "first failing result 0x" << std::hex << tally.firstFailure.load();
    const std::size_t checks = updater_.Count(kCheckStarted);
    EXPECT_GT(checks, 2u) << "checks began and ended during the run";
    EXPECT_TRUE(EveryCheckNotified(checks, host))
        << checks << " checks, " << host.PostCount() << " posts, " << host.RequestCount() << " requests";
    for (const SentMessage& post : host.Posts()) {
        EXPECT_EQ(post.payload.GetString("UpdateCheck"), L"UpdateCheckComplete");
    }
    for (const SentMessage& request : host.Requests()) {
        EXPECT_EQ(request.payload.GetString("TrellanPlugin"), L"UpdateCheck,UpdateCheckComplete");
    }
    EXPECT_TRUE(host.LinesAt(2).empty()) << host.LinesAt(2).size() << " failures logged";
    EXPECT_FALSE(host.SawForeignArguments());

    serverHold.reset();
    EXPECT_TRUE(plugin.Unload(kCheckBoundMs)) << "the plug-in and its check threads let go of the library";
    EXPECT_EQ(updater_.WaitForServerStop(), "server stop last-release");
    const std::vector<std::string> calls = updater_.CallLog();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "server stop last-release");
    EXPECT_TRUE(StandInUpdater::WaitForNoServer());

    // Counted with the library gone: what is left over is what the run leaked.
    const DWORD handlesAfter = WaitForHandleCountAtMost(handlesBefore + kSettledHandleDifference,
                                                        kHandlesSettleBoundMs);
    EXPECT_LE(handlesAfter, handlesBefore + kSettledHandleDifference)
        << "handles before " << handlesBefore << ", after " << handlesAfter << ", after " << tally.requests.load()
        << " requests and " << checks << " checks";
}

}  // namespace
