// Every call the plug-in makes to its host is made with no lock of its own
// held: at each call-out that a whole round of commands and a check reach,
// the host has another thread send commands and waits for their answers. A
// lock held across the call-out keeps them from answering, and the test names
// the call-out. The interleaving is forced, so every run tries every call-out
// that the round reaches.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "HeldStandInServer.h"
#include "PluginRequests.h"
#include "ProbingHost.h"
#include "RowName.h"
#include "RuntimeThreadWatch.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "StandInUpdater.h"
#include "TestBounds.h"
#include "UpdaterRegistry.h"

using namespace zorv;
using namespace trellan;

namespace {

// Ten minutes and more pass between any two readings, so every DoUpdateCheck
// begins or joins a check instead of answering from the last one.
std::atomic<std::uint32_t> fakeNow{1'700'000'000};
std::uint32_t AdvancingClock() { return fakeNow += 600; }

struct Round {
    const char* name;
    DWORD updateAvailable;
    const char* scenario;
    // Call-outs that the round must have reached, as ProbingHost names them.
    std::vector<std::string> mustReach;
};

void PrintTo(const Round& round, std::ostream* out) { *out << round.name; }

std::string Listed(const std::vector<std::string>& callOuts) {
    std::string text;
    for (const std::string& callOut : callOuts) text += "\n  " + callOut;
    return text;
}

class CallOutProbe : public ::testing::TestWithParam<Round> {
protected:
    void SetUp() override {
        test_registry::ResetUpdateKey();
        test_registry::SetDword(test_registry::kUpdateKey, L"UpdateAvailable", GetParam().updateAvailable);
        test_registry::AddClient(L"Beta", L"Beta", L"1.0.0.0", L"3.0.0.0");
        // Logs a conversion line in every query.
        test_registry::AddClient(L"Alpha", L"Alpha", L"1.x.0.0", L"2.0.0.0");
    }
    void TearDown() override { test_registry::ResetUpdateKey(); }
};

TEST_P(CallOutProbe, NoCallOutOfARoundHoldsALockThatACommandNeeds) {
    StandInUpdater updater;
    ASSERT_TRUE(updater.Ready()) << updater.Problem();
    updater.Play(std::string("idle_timeout_ms 20000\n") + GetParam().scenario);
    const MultithreadedApartment apartment;
    std::optional<HeldStandInServer> serverHold(std::in_place);
    ASSERT_EQ(serverHold->Result(), S_OK);

    std::vector<std::string> probed;
    std::vector<std::string> blocked;
    {
        auto* plugin = new TrellanPlugin(1, &AdvancingClock);
        ProbingHost host(L"VELTRANE");
        host.Attach(plugin);
        const RuntimeThreadWatch checkThreads;
        for (const wchar_t* app : {L"VELTRANE", L"Lumora"}) {
            TavroValueSet reply;
            EXPECT_EQ(SendCommand(plugin, L"GetUpdateInfo", std::wstring(app), &reply), S_OK);
        }
        for (const wchar_t* app : {L"VELTRANE", L"Lumora"}) {
            TavroValueSet reply;
            EXPECT_EQ(SendCommand(plugin, L"DoUpdateCheck", std::wstring(app), &reply), S_OK);
        }
        // The checks' outcomes, and those of the checks that the probing
        // commands began, have been told once their threads have ended.
        EXPECT_TRUE(checkThreads.WaitForNewThreadsToEnd(kCheckBoundMs));
        for (const wchar_t* app : {L"VELTRANE", L"Lumora"}) {
            TavroValueSet reply;
            EXPECT_EQ(SendCommand(plugin, L"LaunchUpdater", std::wstring(app), &reply), S_OK);
        }
        probed = host.Probed();
        blocked = host.Blocked();
        std::printf("%zu call-outs probed; the slowest probe answered in %lu ms\n", probed.size(),
                    static_cast<unsigned long>(host.SlowestProbeMs()));
        plugin->Release();
    }

    EXPECT_TRUE(blocked.empty()) << "commands sent during these call-outs did not answer within "
                                 << kProbedCommandsBoundMs << " ms:" << Listed(blocked);
    for (const std::string& callOut : GetParam().mustReach) {
        EXPECT_NE(std::find(probed.begin(), probed.end(), callOut), probed.end())
            << "not reached: " << callOut << "\nprobed:" << Listed(probed);
    }
    serverHold.reset();
    EXPECT_FALSE(updater.WaitForServerStop().empty());
}

const std::string kConversionLine = "log 2 \"[TrellanPlugin] std::stoi exception invalid stoi argument\"";

INSTANTIATE_TEST_SUITE_P(
    Rounds, CallOutProbe,
    ::testing::Values(
        Round{"UpdateAvailable",
              1,
              "app VELTRANE 4.1.0.0 4.2.0.0\nstates 1 14\n",
              {"log 6 \"ProcessRequest, Cmd:GetUpdateInfo\"", kConversionLine,
               "log 4 \"[DoUpdateCheck] BeginUpdateCheck to VELTRANE\"",
               "log 4 \"[OnUpdateCheckComplete] UpdateAvailable to VELTRANE\"",
               "log 4 \"[OnUpdateCheckComplete] UpdateAvailable to LUMORA\"",
               "post IsCritical S_OK UpdateCheck=UpdateAvailable", "request Cmd=OnUpdateCheck TrellanPlugin",
               "log 4 \"[LaunchUpdater] TavroUpdater.exe () not exist to VELTRANE\""}},
        Round{"NothingWaiting",
              0,
              "app VELTRANE 4.1.0.0\nstates 1 4\n",
              {"log 4 \"[OnUpdateCheckComplete] UpdateCheckComplete to VELTRANE\"",
               "post UpdateCheck=UpdateCheckComplete", "request Cmd=OnUpdateCheck TrellanPlugin"}},
        Round{"Failed", 1, "app VELTRANE 4.1.0.0\nstates 1 17\nerror 0x80040813\n", {"post OnUpdateCheck=Error"}}),
    RowName());

}  // namespace
