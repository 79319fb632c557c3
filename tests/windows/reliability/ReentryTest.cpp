// Hosts that hold a lock of their own around their calls into the plug-in and
// take it again in their callbacks, and whose log callback calls back in: the
// plug-in calls out to the host with no lock of its own held, so every call
// returns. A regression hangs; the watchdog then ends the test process. The
// soak below proves nothing by itself about paths it does not happen to hit:
// CallOutProbeTest forces the interleaving at every call-out, and the tests'
// build of the plug-in fails any call-out made under a plug-in lock.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "CheckSettling.h"
#include "HangWatchdog.h"
#include "HeldStandInServer.h"
#include "ReenteringHost.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "StandInUpdater.h"
#include "TestBounds.h"
#include "UpdaterRegistry.h"

using namespace zorv;
using namespace trellan;

namespace {

const std::wstring kConversionLine = L"[TrellanPlugin] std::stoi exception invalid stoi argument";

// Ten minutes and more pass between any two readings, so every DoUpdateCheck
// begins a check instead of answering from the last one.
std::atomic<std::uint32_t> fakeNow{1'700'000'000};
std::uint32_t AdvancingClock() { return fakeNow += 600; }

std::optional<std::wstring> UpdateOf(const TavroValueSet& reply, const char* name) {
    const auto* updates = reply.GetValue("S_OK");
    if (updates == nullptr || updates->GetValueSet() == nullptr || !updates->GetValueSet()->Contains(name))
        return std::nullopt;
    return updates->GetValueSet()->GetString(name);
}

class ReliabilityReentry : public ::testing::Test {
protected:
    void SetUp() override {
        test_registry::ResetUpdateKey();
        test_registry::SetDword(test_registry::kUpdateKey, L"UpdateAvailable", 1);
        test_registry::AddClient(L"Beta", L"Beta", L"1.0.0.0", L"3.0.0.0");
    }
    void TearDown() override {
        if (plugin_ != nullptr) plugin_->Release();
        test_registry::ResetUpdateKey();
    }

    TrellanPlugin* NewPlugin() {
        plugin_ = new TrellanPlugin(1, &AdvancingClock);
        return plugin_;
    }

    TrellanPlugin* plugin_ = nullptr;
};

TEST_F(ReliabilityReentry, LogCallbackResendingTheCommandFromTheConversionLineGetsBothAnswers) {
    test_registry::AddClient(L"Alpha", L"Alpha", L"1.x.0.0", L"2.0.0.0");
    ReenteringHost host;
    bool resent = false;
    HRESULT innerResult = E_FAIL;
    TavroValueSet innerReply;
    host.Attach(NewPlugin(), [&](const std::wstring& line) {
        if (line != kConversionLine || resent) return;
        resent = true;
        innerResult = host.Send(L"GetUpdateInfo", std::wstring(L"VELTRANE"), &innerReply);
    });

    TavroValueSet outerReply;
    HRESULT outerResult = E_FAIL;
    {
        const HangWatchdog watchdog("GetUpdateInfo re-sent from its own log line", kHostCallBoundMs);
        outerResult = host.Send(L"GetUpdateInfo", std::wstring(L"VELTRANE"), &outerReply);
    }

    ASSERT_TRUE(resent);
    for (const TavroValueSet* reply : {&outerReply, &innerReply}) {
        EXPECT_EQ(UpdateOf(*reply, "Alpha"), std::optional<std::wstring>(L"2.0.0.0"));
        EXPECT_EQ(UpdateOf(*reply, "Beta"), std::optional<std::wstring>(L"3.0.0.0"));
    }
    EXPECT_EQ(outerResult, S_OK);
    EXPECT_EQ(innerResult, S_OK);
}

TEST_F(ReliabilityReentry, HostLockTakenInTheLogCallbackWhileChecksCompleteDoesNotDeadlock) {
    // Each query logs many conversion lines, on the host's thread and on the
    // check thread that reports a completed check, so that the two threads
    // meet inside the logging often.
    constexpr int kUnreadableClients = 20;
    for (int i = 0; i < kUnreadableClients; ++i)
        test_registry::AddClient(L"U" + std::to_wstring(i), L"U" + std::to_wstring(i), L"x.x.x.x", L"2.0.0.0");
    StandInUpdater updater;
    ASSERT_TRUE(updater.Ready()) << updater.Problem();
    updater.Play("idle_timeout_ms 20000\napp VELTRANE 4.1.0.0\nstates 14\n");
    const MultithreadedApartment apartment;
    std::optional<HeldStandInServer> serverHold(std::in_place);
    ASSERT_EQ(serverHold->Result(), S_OK);

    ReenteringHost host;
    host.Attach(NewPlugin());
    constexpr std::size_t kCompletedChecks = 40;
    constexpr int kMaxCalls = 20000;
    constexpr int kCallsPerCheck = 8;
    int calls = 0;
    int failures = 0;
    {
        HangWatchdog watchdog("host calls while checks complete", kHostCallBoundMs);
        const RuntimeThreadWatch checkThreads;
        for (; calls < kMaxCalls && host.PostCount() < kCompletedChecks; ++calls) {
            TavroValueSet reply;
            const wchar_t* command = calls % kCallsPerCheck == 0 ? L"DoUpdateCheck" : L"GetUpdateInfo";
            if (host.Send(command, std::wstring(L"VELTRANE"), &reply) != S_OK) ++failures;
            watchdog.Progressed();
        }
        EXPECT_TRUE(WaitForChecksToSettle(checkThreads, updater,
                                          [&host](std::size_t checks) { return host.PostCount() == checks; }));
    }

    EXPECT_GE(host.PostCount(), kCompletedChecks) << "after " << calls << " calls";
    EXPECT_EQ(failures, 0) << "of " << calls << " calls";
    serverHold.reset();
    EXPECT_FALSE(updater.WaitForServerStop().empty());
}

}  // namespace
