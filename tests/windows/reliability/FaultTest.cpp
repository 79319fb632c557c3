// Faults around a check: a busy updater, a failed application, a registry
// that refuses the updater's key, a host without a post callback. Each ends as
// designed, with the plug-in still serving the host, the library unloading,
// the stand-in server ending cleanly and no handle left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "HostRecorder.h"
#include "LoadedPlugin.h"
#include "PluginRequests.h"
#include "StandInUpdater.h"
#include "TestBounds.h"
#include "TestProcesses.h"
#include "UpdaterRegistry.h"
#include "ValueSetTexts.h"
#include "WaitUntil.h"

using namespace zorv;

namespace {

// Handles that COM and the type library marshaller create on first use in a
// thread or for an interface; a leak per poll or per object exceeds it.
constexpr DWORD kSettledHandleDifference = 16;
// The command is expected to return the registry's own error wrapped as an HRESULT: Win32 error
// 1021 becomes 0x800703FD.
constexpr HRESULT kChildMustBeVolatile = HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE);

// Compared with the whole payload as a map, so an error post that carries a second entry fails as
// well.
const std::map<std::string, std::wstring> kErrorNotification{{"OnUpdateCheck", L"Error"}};

bool WaitForLine(const HostRecorder& host, const std::wstring& line) {
    return WaitUntil([&] { return host.HasLine(line); }, kCheckBoundMs);
}

bool WaitForFailureLines(const HostRecorder& host, std::size_t count) {
    return WaitUntil([&] { return host.LinesAt(2).size() >= count; }, kCheckBoundMs);
}

class ReliabilityFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(updater_.Ready()) << updater_.Problem();
        test_registry::ResetUpdateKey();
        test_registry::SetDword(test_registry::kUpdateKey, L"UpdateAvailable", 0);
        // GoogleTest builds a new fixture object for each test, so the flag is static and the
        // warm-up runs only before the first test's baseline.
        if (!warmedUp_) {
            RunOneCheck();
            warmedUp_ = true;
        }
        // Taken before the plug-in is loaded, so handles left open by the load or by the check
        // count against the limit in TearDown.
        handlesBefore_ = ProcessHandleCount();
        plugin_ = std::make_unique<LoadedPlugin>();
        ASSERT_TRUE(plugin_->Ready()) << plugin_->Problem();
        host_.Attach(plugin_->Get());
    }

    void TearDown() override {
        if (plugin_ != nullptr) {
            EXPECT_TRUE(plugin_->Unload(kCheckBoundMs)) << "released, and no check thread keeps the library";
            EXPECT_EQ(updater_.WaitForServerStop(), "server stop last-release");
            const std::vector<std::string> calls = updater_.CallLog();
            EXPECT_TRUE(!calls.empty() && calls.back() == "server stop last-release");
            EXPECT_TRUE(StandInUpdater::WaitForNoServer());
            const DWORD handlesAfter = WaitForHandleCountAtMost(handlesBefore_ + kSettledHandleDifference,
                                                                kHandlesSettleBoundMs);
            EXPECT_LE(handlesAfter, handlesBefore_ + kSettledHandleDifference)
                << "handles before " << handlesBefore_ << ", after " << handlesAfter;
        }
        test_registry::ResetUpdateKey();
    }

    // A first check in the process sets up COM's process-wide state; it runs
    // before any handle count is taken.
    void RunOneCheck() {
        HostRecorder host;
        LoadedPlugin plugin;
        ASSERT_TRUE(plugin.Ready()) << plugin.Problem();
        host.Attach(plugin.Get());
        updater_.Play("app VELTRANE 4.2.0.0\nstates 14\n");
        TavroValueSet reply;
        ASSERT_EQ(SendCommand(plugin.Get(), L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply), S_OK);
        ASSERT_TRUE(host.WaitForMessages(1, kCheckBoundMs));
        ASSERT_TRUE(plugin.Unload(kCheckBoundMs));
        ASSERT_FALSE(updater_.WaitForServerStop().empty());
        ASSERT_TRUE(StandInUpdater::WaitForNoServer());
    }

    HRESULT Ask(const wchar_t* command, const std::wstring& app, TavroValueSet* reply) {
        return SendCommand(plugin_->Get(), command, app, reply);
    }

    void ExpectStillServing() {
        TavroValueSet reply;
        EXPECT_EQ(Ask(L"GetUpdateInfo", L"VELTRANE", &reply), S_OK);
        EXPECT_TRUE(reply.Contains("No update"));
    }

    static bool warmedUp_;
    StandInUpdater updater_;
    // Members are destroyed in reverse order, so plugin_ goes before the host_ it was attached to;
    // swapping the two would undo that.
    HostRecorder host_;
    std::unique_ptr<LoadedPlugin> plugin_;
    DWORD handlesBefore_ = 0;
};

bool ReliabilityFaults::warmedUp_ = false;

TEST_F(ReliabilityFaults, AnUpdaterBusyAtBothAttemptsEndsInOneErrorPost) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 14\nfail createAppBundleWeb * 0xA043081D\n");
    TavroValueSet reply;
    ASSERT_EQ(Ask(L"DoUpdateCheck", L"VELTRANE", &reply), S_OK);
    EXPECT_EQ(reply.GetString("UpdateCheck"), L"BeginUpdateCheck");
    ASSERT_TRUE(host_.WaitForMessages(1, kCheckBoundMs));
    EXPECT_FALSE(updater_.WaitForServerStop().empty());

    ASSERT_EQ(host_.PostCount(), 1u);
    EXPECT_EQ(Texts(host_.Posts()[0].payload), kErrorNotification);
    EXPECT_EQ(updater_.Count("createAppBundleWeb() -> 0xA043081D"), 2u) << "begun once more, then given up";
    EXPECT_EQ(updater_.Count("createAppBundleWeb()"), 2u);
    EXPECT_EQ(updater_.Count("checkForUpdate"), 0u);
    ExpectStillServing();
}

TEST_F(ReliabilityFaults, AFailedApplicationEndsTheCheckAtOnceWithAnErrorPost) {
    updater_.Play(
        "app VELTRANE 4.1.0.0 4.2.0.0\n"
        "states 1 17\n"
        "error 0x80040902\n"
        "installer_result -1\n"
        "message The installer failed\n"
        "app LUMORA 2.0.0.0\n"
        "states 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 14\n");
    TavroValueSet reply;
    ASSERT_EQ(Ask(L"DoUpdateCheck", L"Lumora", &reply), S_OK);
    ASSERT_TRUE(host_.WaitForMessages(1, kCheckBoundMs));
    EXPECT_FALSE(updater_.WaitForServerStop().empty());

    ASSERT_EQ(host_.PostCount(), 1u) << "an error is posted even when Lumora asked";
    EXPECT_EQ(Texts(host_.Posts()[0].payload), kErrorNotification);
    EXPECT_EQ(host_.RequestCount(), 0u);
    EXPECT_EQ(updater_.Count("@LUMORA get_currentState()"), 2u) << "the still working application is not waited for";
    ExpectStillServing();
}

TEST_F(ReliabilityFaults, ARefusedUpdateKeyFailsTheCommandAndReportsTheCheckItHitsAsAnError) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 1 14\n");
    {
        const test_registry::RefusingMachineKey refusing;
        TavroValueSet reply;
        EXPECT_EQ(Ask(L"DoUpdateCheck", L"VELTRANE", &reply), kChildMustBeVolatile);
        EXPECT_TRUE(reply.Empty());
    }
    ASSERT_EQ(host_.LinesAt(2).size(), 1u);
    EXPECT_EQ(host_.LinesAt(2)[0].rfind(L"[ProcessMessage] Exception = RegCreateKeyEx failed.: ", 0), 0u);
    ExpectStillServing();

    TavroValueSet reply;
    ASSERT_EQ(Ask(L"DoUpdateCheck", L"VELTRANE", &reply), S_OK);
    ASSERT_TRUE(updater_.WaitForCall("get_stateValue", kCheckBoundMs));
    {
        const test_registry::RefusingMachineKey refusing;
        EXPECT_FALSE(updater_.WaitForServerStop().empty());
        EXPECT_TRUE(WaitForFailureLines(host_, 2));
    }
    ASSERT_EQ(host_.LinesAt(2).size(), 2u);
    EXPECT_EQ(host_.LinesAt(2)[1].rfind(L"[OnUpdateCheckComplete] Exception = RegCreateKeyEx failed.: ", 0), 0u);
    ASSERT_TRUE(host_.WaitForMessages(1, kCheckBoundMs));
    EXPECT_EQ(Texts(host_.Posts()[0].payload), kErrorNotification) << "the check that failed still ends with a post";
    EXPECT_EQ(updater_.Count("CreateInstance(IUpdaterWeb)"), 1u) << "the refused command began no check";

    updater_.Play("app VELTRANE 4.2.0.0\nstates 14\n");
    ASSERT_EQ(Ask(L"DoUpdateCheck", L"VELTRANE", &reply), S_OK);
    ASSERT_TRUE(host_.WaitForMessages(2, kCheckBoundMs));
    EXPECT_EQ(host_.Posts()[1].payload.GetString("UpdateCheck"), L"UpdateCheckComplete");
}

TEST_F(ReliabilityFaults, AHostWithOnlyALogCallbackGetsCompletedChecksAndNoMessages) {
    // SetUp attached the recorder; clearing these two callbacks leaves the log as the sign that a
    // check has ended.
    host_abi::SetCallback<host_abi::PostCallbackFn>(plugin_->Get(), host_abi::kSetPostCallback, nullptr, nullptr);
    host_abi::SetCallback<host_abi::RequestCallbackFn>(plugin_->Get(), host_abi::kSetRequestCallback, nullptr, nullptr);
    TavroValueSet reply;

    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 14\n");
    ASSERT_EQ(Ask(L"DoUpdateCheck", L"VELTRANE", &reply), S_OK);
    EXPECT_TRUE(WaitForLine(host_, L"[OnUpdateCheckComplete] UpdateCheckComplete to VELTRANE"));
    EXPECT_EQ(updater_.WaitForServerStop(), "server stop last-release");

    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 14\n");
    ASSERT_EQ(Ask(L"DoUpdateCheck", L"Lumora", &reply), S_OK);
    EXPECT_TRUE(WaitForLine(host_, L"[OnUpdateCheckComplete] UpdateCheckComplete to LUMORA"));

    EXPECT_EQ(host_.PostCount() + host_.RequestCount(), 0u);
    EXPECT_TRUE(host_.LinesAt(2).empty());
    ExpectStillServing();
}

TEST_F(ReliabilityFaults, ALumoraPluginThatFailsTheNotificationIsLoggedAsAFailure) {
    host_.SetRequestReply({}, static_cast<std::int32_t>(0x80004005));
    TavroValueSet reply;

    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 14\n");
    ASSERT_EQ(Ask(L"DoUpdateCheck", L"Lumora", &reply), S_OK);
    ASSERT_TRUE(WaitForFailureLines(host_, 1));
    // Comparing the whole list demands exactly one failure line, and the request count of 1 below
    // shows that a failed notification is not sent again.
    EXPECT_EQ(host_.LinesAt(2),
              std::vector<std::wstring>{L"[OnUpdateCheckComplete] request to LUMORA failed: 0x80004005"});
    EXPECT_EQ(host_.RequestCount(), 1u);
    ExpectStillServing();
}

}  // namespace
