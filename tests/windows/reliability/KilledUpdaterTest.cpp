// The updater's server dies in the middle of a check: the check still ends,
// with an error notification, and the host goes on. A killed server leaves
// its class registration behind in Wine, so this program runs in a prefix of
// its own and registers the stand-in there itself.
//   ReliabilityKilledUpdaterTest <stand-in exe> <type library>   (Unix paths)
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "HostRecorder.h"
#include "LoadedPlugin.h"
#include "PluginRequests.h"
#include "Service/ServiceSDK/TextConversion.h"
#include "Service/ServiceSDK/TrellanPlugin/ProcessList.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "StandInUpdater.h"
#include "TestBounds.h"
#include "TestProcesses.h"
#include "UpdaterRegistry.h"
#include "ValueSetTexts.h"
#include "WinePath.h"

using namespace zorv;
using namespace trellan;

namespace {

// What the run may leave behind with the library unloaded: the handles that
// COM keeps in the process after its first use and after losing a server (35
// to 37 measured under Wine 8), and a few of slack. A plug-in that leaks a
// handle on every key or object it opens while a check fails goes past it; a
// single handle per check is the concurrency test's to find, with its many
// checks.
constexpr DWORD kHandlesLeftByCom = 40;

// Long enough that the server is surely killed while it is being polled.
const char* const kLongPollingScenario =
    "idle_timeout_ms 20000\n"
    "app VELTRANE 4.2.0.0\n"
    "states 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 14\n";

class StandInRegistration : public ::testing::Environment {
public:
    StandInRegistration(std::wstring program, std::wstring typeLibrary)
        : program_(std::move(program)), typeLibrary_(std::move(typeLibrary)) {}
    void SetUp() override { ASSERT_EQ(StandInUpdater::Register(program_, typeLibrary_), 0u); }
    void TearDown() override { EXPECT_EQ(StandInUpdater::Unregister(program_), 0u); }

private:
    std::wstring program_;
    std::wstring typeLibrary_;
};

bool KillStandIn() {
    const std::vector<DWORD> ids = ProcessIdsNamed(kStandInImageName);
    if (ids.size() != 1) return false;
    const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, ids[0]));
    return process && TerminateProcess(process.get(), 1) &&
           WaitForSingleObject(process.get(), kTerminatedProcessBoundMs) == WAIT_OBJECT_0;
}

TEST(ReliabilityKilledUpdater, ACheckWhoseServerIsKilledEndsInAnErrorPostAndTheHostGoesOn) {
    StandInUpdater updater;
    ASSERT_TRUE(updater.Ready()) << updater.Problem();
    test_registry::ResetUpdateKey();
    test_registry::SetDword(test_registry::kUpdateKey, L"UpdateAvailable", 0);
    updater.Play(kLongPollingScenario);
    const DWORD handlesBefore = ProcessHandleCount();

    HostRecorder host;
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Ready()) << plugin.Problem();
    host.Attach(plugin.Get());
    TavroValueSet reply;
    ASSERT_EQ(SendCommand(plugin.Get(), L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply), S_OK);
    ASSERT_TRUE(updater.WaitForCall("get_stateValue", kCheckBoundMs)) << "the check is polling";

    ASSERT_TRUE(KillStandIn());
    ASSERT_TRUE(host.WaitForMessages(1, kCheckBoundMs)) << "the check ended";
    ASSERT_EQ(host.PostCount(), 1u);
    EXPECT_EQ(Texts(host.Posts()[0].payload), (std::map<std::string, std::wstring>{{"OnUpdateCheck", L"Error"}}));

    EXPECT_EQ(SendCommand(plugin.Get(), L"GetUpdateInfo", std::wstring(L"VELTRANE"), &reply), S_OK);
    EXPECT_TRUE(reply.Contains("No update"));
    // The server cannot be started again in this prefix; a new check still ends.
    ASSERT_EQ(SendCommand(plugin.Get(), L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply), S_OK);
    ASSERT_TRUE(host.WaitForMessages(2, kCheckBoundMs)) << "the next check ended too";
    EXPECT_EQ(Texts(host.Posts()[1].payload), (std::map<std::string, std::wstring>{{"OnUpdateCheck", L"Error"}}));
    EXPECT_TRUE(host.LinesAt(2).empty());

    EXPECT_TRUE(plugin.Unload(kCheckBoundMs)) << "released, and no check thread keeps the library";
    EXPECT_TRUE(StandInUpdater::WaitForNoServer());
    const DWORD handlesAfter = WaitForHandleCountAtMost(handlesBefore + kHandlesLeftByCom, kHandlesSettleBoundMs);
    EXPECT_LE(handlesAfter, handlesBefore + kHandlesLeftByCom)
        << "handles before " << handlesBefore << ", after " << handlesAfter;
    test_registry::ResetUpdateKey();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <stand-in exe> <type library>\n";
        return 2;
    }
    ::testing::AddGlobalTestEnvironment(
        new StandInRegistration(WindowsPath(WidenThreadAnsi(argv[1])), WindowsPath(WidenThreadAnsi(argv[2]))));
    return RUN_ALL_TESTS();
}
