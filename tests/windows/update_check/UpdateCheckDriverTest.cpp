// The update check driver against the stand-in updater, a real out-of-process
// COM server that plays a scenario and logs every call it receives.
#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "GivenUpChecks.h"
#include "RecordingListener.h"
#include "RowName.h"
#include "Service/ServiceSDK/ResultError.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/UpdateCheckDelegate.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/UpdateCheckDriver.h"
#include "StandInUpdater.h"
#include "WaitUntil.h"

using namespace trellan::update_check;

namespace {

// This text replaces the whole message, error code included, whatever kind the error has.
const std::wstring kBusyText = L"The updater is currently running. Refresh in a minute to check again.";

// A server that nobody releases ends this soon, so that a leaked reference
// shows up as an idle-timeout end instead of the last-release one.
const std::string kIdleTimeout = "idle_timeout_ms 5000\n";

std::wstring FailedToStart(const std::wstring& detail) { return L"Update check failed to start.\n" + detail; }

// The recording must be declared first, because the listener's initialiser passes it on. A test
// can copy the recording and let the listener go.
struct Listener {
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>(recording);
};

// Calls StartUpdateCheck on a thread of its own, as the plug-in's check threads do.
void StartOnOwnThread(const std::wstring& appId, const std::shared_ptr<RecordingListener>& listener) {
    // Joining at once keeps the captured references valid. For the thread that starts a check it
    // also means that the check is over when this returns.
    std::thread([&] { StartUpdateCheck(appId, listener); }).join();
}

// Joins the running check with the listener; true when the call came back
// before the listener was told anything, that is, when it joined.
bool Join(const Listener& joiner) {
    StartUpdateCheck(L"", joiner.listener);
    // The call that runs the check itself returns only after its outcome is recorded, so Told is
    // true for it. The answer is reliable for a joiner only while the check cannot finish in
    // between, as when it is held inside a report.
    return !joiner.recording->Told();
}

// Runs `join` on a second thread from inside the starter's first status report
// and waits for it there, which only works while the driver does not hold its
// lock during reports.
void JoinFromFirstReport(Listener& starter, const std::function<void()>& join) {
    // The flag is shared because the hook outlives this function. The hook also copies join, but
    // whatever join captured by reference must live until the check has ended.
    auto joined = std::make_shared<bool>(false);
    starter.listener->onStatus = [joined, join](const AppUpdateStatus&) {
        if (!*joined) {
            *joined = true;
            // The starter's report cannot return until the join has, so the joiner is registered
            // before the second report and misses exactly the first. The flag is set beforehand,
            // so later reports do not join again.
            std::thread(join).join();
        }
    };
}

class UpdateCheckDriverTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but GoogleTest still runs TearDown.
    void SetUp() override { ASSERT_TRUE(server.Ready()) << server.Problem(); }

    // Every check releases all it took from the server, so the server ends
    // because its last object went away.
    void TearDown() override { EXPECT_EQ(server.WaitForServerStop(), "server stop last-release") << CallLogText(); }

    std::string CallLogText() const {
        std::string text = "call log:\n";
        for (const std::string& line : server.CallLog()) {
            text += line + "\n";
        }
        return text;
    }

    // Plays the scenario and runs one check to its end on a new thread. The listener dies on
    // return, while the recording lives on, complete, for the test to compare.
    std::shared_ptr<Recording> Check(const std::string& scenario, const std::wstring& appId = std::wstring()) {
        server.Play(kIdleTimeout + scenario);
        Listener listener;
        StartOnOwnThread(appId, listener.listener);
        return listener.recording;
    }

    StandInUpdater server;
};

// The expected kinds follow the place of failure: 3 when the updater object cannot be created, 4
// when beginning, checking or polling fails, and 7 when an application itself ends in state 17,
// with 8 and 9 for its error codes 0x80040813 and 0x8004081F.
struct OutcomeCase {
    const char* name;
    std::wstring appId;
    std::string scenario;
    Outcome expected;
    std::string expectedCall;  // a fragment of a call log line that must be there
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class UpdateCheckOutcomeTest : public UpdateCheckDriverTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(UpdateCheckOutcomeTest, TellsTheListener) {
    const OutcomeCase& c = GetParam();
    const auto recording = Check(c.scenario, c.appId);
    // Compares the whole list, so a missing outcome and a second one both fail the test.
    EXPECT_EQ(recording->Outcomes(), std::vector<Outcome>{c.expected});
    if (!c.expectedCall.empty()) {
        EXPECT_EQ(server.Count(c.expectedCall), 1u) << "no call log line with " << c.expectedCall;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, UpdateCheckOutcomeTest,
    ::testing::Values(
        OutcomeCase{"GivenApplicationStraightToAvailable", L"VELTRANE",
                    "app VELTRANE 4.1.0.0 4.2.0.0\nstates 1 4\napp LUMORA 2.0.0.0\nstates 1\n", Complete(L""),
                    "createInstalledApp(\"VELTRANE\") -> 0x00000000"},
        OutcomeCase{"UnknownApplication", L"NOSUCH", "app VELTRANE 4.1.0.0\nstates 1 4\n",
                    Error(4, FailedToStart(L"(Error code 4: 0x80070057)")), ""},
        OutcomeCase{"EmptyBundle", L"", "", Error(0, L""), "createAllInstalledApps() -> 0x00000000"},
        OutcomeCase{"NoActiveApplicationLeft", L"",
                    "app VELTRANE 4.1.0.0\nstates 1 0\napp LUMORA 2.0.0.0\nstates 1 14\n", Error(0, L""), ""},
        OutcomeCase{"FailedApplicationKind8WithMessageAfterAdoptedVersion", L"",
                    "app VELTRANE 4.1.0.0 4.2.0.0\nstates 1 4\n"
                    "app LUMORA 2.0.0.0\nstates 1 1 17\nerror 0x80040813\nmessage Download failed: 50% done\n",
                    Error(8, L"Download failed: 50% done\n(Error code 8: 0x80040813)", L"4.2.0.0"), ""},
        OutcomeCase{"FailedApplicationKind9WhileAnotherWorks", L"",
                    "app VELTRANE 4.1.0.0\nstates 1 17\nerror 0x8004081F\napp LUMORA 2.0.0.0\nstates 1 1 1 1\n",
                    Error(9, FailedToStart(L"(Error code 9: 0x8004081F)")), ""},
        OutcomeCase{
            "FailedApplicationWithInstallerResult", L"",
            "app VELTRANE 4.1.0.0\nstates 17\nerror 0x80040902\ninstaller_result -1\nmessage Installer failed\n",
            Error(7, L"Installer failed\n(Error code 7: 0x80040902)(Exit code: -1)"), ""},
        OutcomeCase{"FailedApplicationInstallerResultUnreadable", L"",
                    "app VELTRANE 4.1.0.0\nstates 17\nerror 0x80040902\n"
                    "fail get_installerResultCode * 0x80004005\n",
                    Error(7, FailedToStart(L"(Error code 7: 0x80040902)")), ""},
        OutcomeCase{"FailedApplicationErrorCodeUnreadable", L"",
                    "app VELTRANE 4.1.0.0\nstates 17\nmessage M\nfail get_errorCode * 0x80070005\n",
                    Error(7, L"M\n(Error code 7: 0x80070005)"), ""},
        OutcomeCase{"FailedApplicationMessageUnreadable", L"",
                    "app VELTRANE 4.1.0.0\nstates 17\nerror 0x80004005\nmessage M\n"
                    "fail get_completionMessage * 0x80004005\n",
                    Error(7, FailedToStart(L"(Error code 7: 0x80004005)")), ""},
        OutcomeCase{"FailedApplicationBusy", L"", "app VELTRANE 4.1.0.0\nstates 17\nerror 0xA043081D\nmessage M\n",
                    Error(7, kBusyText), ""},
        OutcomeCase{"UpdaterObjectFails", L"", "app VELTRANE 4.1.0.0\nstates 4\nfail CreateInstance 1 0x80070005\n",
                    Error(3, FailedToStart(L"(Error code 3: 0x80070005)")), ""},
        OutcomeCase{"CheckForUpdateFails", L"", "app VELTRANE 4.1.0.0\nstates 4\nfail checkForUpdate * 0x80004005\n",
                    Error(4, FailedToStart(L"(Error code 4: 0x80004005)")), ""},
        OutcomeCase{"StateReadFailsWhilePolling", L"",
                    "app VELTRANE 4.1.0.0\nstates 1 1 4\nfail get_stateValue 2 0x8000FFFF\n",
                    Error(4, FailedToStart(L"(Error code 4: 0x8000FFFF)")), ""}),
    RowName());

// Three passes: all in state 1; then VELTRANE 4, LUMORA 1, TOOLS 16; then VELTRANE 4 and LUMORA
// 14, which ends the check. That makes 3 + 3 + 2 = 8 statuses, as TOOLS is dropped after the
// second pass.
TEST_F(UpdateCheckDriverTest, EveryApplicationSettlesWithTheAdoptedVersion) {
    const auto recording = Check(
        "app VELTRANE 4.1.0.0 4.2.0.0\nstates 1 4\n"
        "app LUMORA 2.0.0.0\nstates 1 1 14\n"
        "app TOOLS 1.0.0.0\nstates 1 16\n");

    EXPECT_EQ(recording->Outcomes(), std::vector<Outcome>{Complete(L"4.2.0.0")});
    // The percent is still 0 in the second pass; the newly found version alone is enough for a
    // report.
    EXPECT_EQ(recording->Progress(), (std::vector<ProgressReport>{{0, L"VELTRANE", L"4.2.0.0"}}));
    EXPECT_EQ(recording->Statuses(), (std::vector<AppUpdateStatus>{
                                         {L"VELTRANE", L"4.1.0.0", L"", 1},
                                         {L"LUMORA", L"2.0.0.0", L"", 1},
                                         {L"TOOLS", L"1.0.0.0", L"", 1},
                                         {L"VELTRANE", L"4.1.0.0", L"4.2.0.0", 4},
                                         {L"LUMORA", L"2.0.0.0", L"", 1},
                                         {L"TOOLS", L"1.0.0.0", L"", 16},
                                         {L"VELTRANE", L"4.1.0.0", L"4.2.0.0", 4},
                                         {L"LUMORA", L"2.0.0.0", L"", 14},
                                     }));
    EXPECT_EQ(server.Count("@TOOLS get_currentState("), 2u) << "an application in state 16 is read no more";
}

// The lists advance together, one entry for each poll. Polls 2 and 3 download 1 and then 4 of 4
// bytes, for 12 and 50; state 8 gives 51; install progress 37 gives 68. The failed read and the
// two values of 101 count ticks 1, 2 and 3, for 52, 52 and 53, and the repeated 52 is not
// reported. The percent may therefore fall, here from 68 to 52.
TEST_F(UpdateCheckDriverTest, ReportsProgressWhenThePercentChanges) {
    const auto recording = Check(
        "app VELTRANE 4.1.0.0 4.2.0.0\n"
        "states 1 7 7 8 13 13 13 13 4\n"
        "downloaded 0 1 4\n"
        "total 4\n"
        "progress 0 0 0 0 37 !0x80004005 101 101\n");

    EXPECT_EQ(recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
    EXPECT_EQ(recording->Progress(), (std::vector<ProgressReport>{
                                         {12, L"VELTRANE", L""},
                                         {50, L"VELTRANE", L""},
                                         {51, L"VELTRANE", L""},
                                         {68, L"VELTRANE", L""},
                                         {52, L"VELTRANE", L""},
                                         {53, L"VELTRANE", L""},
                                     }));
}

TEST_F(UpdateCheckDriverTest, ProgressPositionBeyondTheRemainingApplicationsTellsNoOne) {
    // In the pass that drops LUMORA, VELTRANE's progress lies at position 1 of the
    // pass but only one application is left: that percent is noted, not reported.
    const auto recording = Check(
        "app LUMORA 2.0.0.0\nstates 1 16\n"
        "app VELTRANE 4.1.0.0\nstates 1 7 7 7 4\ndownloaded 0 2 2 3\ntotal 4\n");

    EXPECT_EQ(recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
    // The second pass yields 2 * 50 / 4 = 25 at position 1 and tells no one. The third yields 25
    // again, now at position 0, but it is no change from the noted value. Only the fourth, with 3
    // of 4 bytes, gives a new percent: 37.
    EXPECT_EQ(recording->Progress(), (std::vector<ProgressReport>{{37, L"VELTRANE", L""}}));
    EXPECT_EQ(server.Count("@LUMORA get_currentState("), 2u);
}

TEST_F(UpdateCheckDriverTest, BusyUpdaterIsAskedOnceMoreToCheckTheSameApplications) {
    // The applications of a bundle that was never checked stay in their first
    // state: a retry that polled them would never end.
    const auto recording = Check(
        "apps_wait_for_check\napp VELTRANE 4.1.0.0 4.2.0.0\nstates 1 4\nfail checkForUpdate 1 0xA043081D\n");

    EXPECT_EQ(recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
    // The retry keeps the updater object and replaces only the bundle, with its applications
    // fetched anew.
    EXPECT_EQ(server.Count("CreateInstance("), 1u);
    EXPECT_EQ(server.Count("bundle#1 checkForUpdate() -> 0xA043081D"), 1u);
    EXPECT_EQ(server.Count("updaterWeb#1 createAppBundleWeb() -> 0x00000000 bundle#2"), 1u);
    EXPECT_EQ(server.Count("bundle#2 createAllInstalledApps() -> 0x00000000"), 1u);
    EXPECT_EQ(server.Count("bundle#2 get_appWeb(0) -> 0x00000000 app#2@VELTRANE"), 1u);
    EXPECT_EQ(server.Count("bundle#2 checkForUpdate() -> 0x00000000"), 1u);
    EXPECT_EQ(server.Count("app#1@VELTRANE get_currentState("), 0u) << "the first attempt's application is not polled";
    // Two reads, for states 1 and 4, show that the second bundle was really checked and then
    // polled to its end.
    EXPECT_EQ(server.Count("app#2@VELTRANE get_currentState("), 2u);
}

// There is one retry and no more. The second refusal ends the check as kind 4 before any
// application has been polled.
TEST_F(UpdateCheckDriverTest, UpdaterBusyAtBothChecksGivesTheBusyText) {
    const auto recording = Check(
        "apps_wait_for_check\napp VELTRANE 4.1.0.0 4.2.0.0\nstates 1 4\nfail checkForUpdate 1,2 0xA043081D\n");

    EXPECT_EQ(recording->Outcomes(), std::vector<Outcome>{Error(4, kBusyText)});
    EXPECT_EQ(server.Count("checkForUpdate("), 2u);
    EXPECT_EQ(server.Count("get_currentState("), 0u);
}

TEST_F(UpdateCheckDriverTest, CheckPollingPastTheCeilingFailsForEveryListenerAndTheNextStartsAfresh) {
    struct ShortCeiling {
        // The initialiser sets the short ceiling and keeps the former one, which the destructor
        // restores even when an ASSERT leaves the test early. Otherwise later tests would run with
        // 1500 ms.
        const DWORD replaced = SetPollingCeilingForTests(1500);
        ~ShortCeiling() { SetPollingCeilingForTests(replaced); }
    } shortCeiling;
    // The application never leaves its working state.
    server.Play(kIdleTimeout + "app VELTRANE 4.1.0.0\nstates 1\n");
    Listener starter;
    Listener joiner;
    JoinFromFirstReport(starter, [&] { Join(joiner); });
    StartOnOwnThread(L"", starter.listener);

    // 0x800705B4 is the Win32 error ERROR_TIMEOUT as an HRESULT.
    const Outcome timedOut = Error(4, FailedToStart(L"(Error code 4: 0x800705B4)"));
    EXPECT_EQ(starter.recording->Outcomes(), std::vector<Outcome>{timedOut});
    EXPECT_EQ(joiner.recording->Outcomes(), std::vector<Outcome>{timedOut});
    EXPECT_GT(server.Count("get_currentState("), 1u);
    // The timed-out check must have let go of all its server objects before the next scenario is
    // played.
    ASSERT_EQ(server.WaitForServerStop(), "server stop last-release");

    const auto next = Check("app VELTRANE 4.1.0.0\nstates 1 4\n");
    EXPECT_EQ(next->Outcomes(), std::vector<Outcome>{Complete(L"")});
}

TEST_F(UpdateCheckDriverTest, ACallThatDoesNotReturnGivesTheCheckUpOnceForEveryListenerAndTheNextStartsAfresh) {
    const ServerCallBound bound;
    // Declared before the thread that depends on it, as are the listeners and the flag below:
    // locals are destroyed in reverse order, so the thread is joined while they all still exist.
    const ResumeEvent resume;
    server.Play(kIdleTimeout + "app VELTRANE 4.1.0.0\nstates 1 1 4\n" + resume.BlockLine("get_stateValue", 2));
    Listener starter;
    Listener joiner;
    JoinFromFirstReport(starter, [&] { Join(joiner); });
    std::atomic<bool> returned{false};
    // Let go and joined whatever the test finds.
    struct HungCheck {
        const ResumeEvent& resume;
        std::thread thread;
        // The order matters: joining before the event is set would wait for a call that stays
        // blocked, and destroying a thread that is still joinable would terminate the program.
        ~HungCheck() {
            resume.Set();
            if (thread.joinable()) thread.join();
        }
    } hung{resume, std::thread([&] {
               StartUpdateCheck(L"", starter.listener);
               returned = true;
           })};

    const auto toldBoth = [&] { return starter.recording->Told() && joiner.recording->Told(); };
    ASSERT_TRUE(WaitUntil(toldBoth, kGivenUpBoundMs)) << CallLogText();
    // 0x8001011F is RPC_E_TIMEOUT, here the result given for a call that was abandoned.
    const Outcome givenUp = Error(4, FailedToStart(L"(Error code 4: 0x8001011F)"));
    for (const Listener* listener : {&starter, &joiner}) {
        EXPECT_EQ(listener->recording->Outcomes(), std::vector<Outcome>{givenUp});
        const std::vector<Stall> stalls = listener->recording->Stalls();
        // Stops the test unless there is exactly one stall, because the next lines index the list.
        ASSERT_EQ(stalls.size(), 1u);
        EXPECT_EQ(stalls[0].where, L"IWebAppState::get_stateValue");
        EXPECT_GE(stalls[0].waitedMs, kTestServerCallBoundMs);
    }
    // The listeners have their outcome although the thread that started the check is still inside
    // it, so the outcome came from elsewhere.
    EXPECT_FALSE(returned) << "the given-up call is still blocked";
    // Taken while the call is still blocked, to compare with the count after it has been let go.
    const std::size_t statusesWhenGivenUp = starter.recording->Statuses().size();

    // Runs before the event is set on purpose: a given-up check that still counted as running
    // would take this listener in as a joiner.
    const auto next = Check("app VELTRANE 4.1.0.0\nstates 1 4\n");
    EXPECT_EQ(next->Outcomes(), std::vector<Outcome>{Complete(L"")}) << "a new check, not the given-up one";

    resume.Set();
    // Once the thread has ended, the old check can report nothing further, which makes the
    // comparisons below final.
    hung.thread.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(starter.recording->Outcomes(), std::vector<Outcome>{givenUp}) << "told once";
    EXPECT_EQ(joiner.recording->Outcomes(), std::vector<Outcome>{givenUp});
    EXPECT_EQ(starter.recording->Statuses().size(), statusesWhenGivenUp) << "the late answer reaches no one";
}

TEST_F(UpdateCheckDriverTest, AReportThatTakesLongerThanTheBoundDoesNotGiveTheCheckUp) {
    const ServerCallBound bound;
    // The server's default idle timeout, past the report's pause.
    server.Play("app VELTRANE 4.1.0.0\nstates 1 4\n");
    Listener listener;
    // The host's time in a report is not the server's.
    listener.listener->onStatus = [](const AppUpdateStatus& status) {
        // State 1 is reported once in this scenario, so the check pauses once, for twice the time
        // a server call may take.
        if (status.state == 1) Sleep(2 * kTestServerCallBoundMs);
    };
    StartOnOwnThread(L"", listener.listener);

    EXPECT_EQ(listener.recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
    EXPECT_TRUE(listener.recording->Stalls().empty());
}

TEST_F(UpdateCheckDriverTest, UpdaterBusyAtBothBeginningsGivesTheBusyText) {
    const auto recording = Check("app VELTRANE 4.1.0.0\nstates 4\nfail createAppBundleWeb 1,2,3 0xA043081D\n");

    EXPECT_EQ(recording->Outcomes(), std::vector<Outcome>{Error(4, kBusyText)});
    // Three calls would be refused but only two are made: the beginning, too, is repeated once, on
    // the same updater object.
    EXPECT_EQ(server.Count("createAppBundleWeb("), 2u);
    EXPECT_EQ(server.Count("CreateInstance("), 1u);
}

// Only the first fetch is refused. The half-read bundle is abandoned, and the second one is filled
// and checked from the start, so that neither application is missed.
TEST_F(UpdateCheckDriverTest, BusyWhileFetchingTheApplicationsBeginsAgainWithAllOfThem) {
    const auto recording = Check(
        "app VELTRANE 4.1.0.0\nstates 1 14\napp LUMORA 2.0.0.0\nstates 1 14\n"
        "fail get_appWeb 1 0xA043081D\n");

    EXPECT_EQ(recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
    EXPECT_EQ(server.Count("bundle#2 createAllInstalledApps() -> 0x00000000"), 1u);
    EXPECT_EQ(server.Count("bundle#2 checkForUpdate() -> 0x00000000"), 1u);
}

// The states 1, 1, 4 give the starter three statuses. Both joins happen during the first, so the
// joiner hears the last two, and the listener that is destroyed straight after joining hears none:
// the check does not keep it alive.
TEST_F(UpdateCheckDriverTest, ListenersThatJoinAreToldTheOutcomeUnlessGone) {
    server.Play(kIdleTimeout + "app VELTRANE 4.1.0.0\nstates 1 1 4\n");
    Listener starter;
    Listener joiner;
    bool joinerReturnedUntold = false;
    bool goneReturnedUntold = false;
    std::shared_ptr<Recording> gone;
    JoinFromFirstReport(starter, [&] {
        joinerReturnedUntold = Join(joiner);
        Listener goneJoiner;  // goes away right after joining, as a check thread's handler does
        gone = goneJoiner.recording;
        goneReturnedUntold = Join(goneJoiner);
    });
    StartOnOwnThread(L"", starter.listener);

    EXPECT_TRUE(joinerReturnedUntold);
    EXPECT_TRUE(goneReturnedUntold);
    EXPECT_EQ(starter.recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
    EXPECT_EQ(joiner.recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
    const std::vector<AppUpdateStatus> starterStatuses = starter.recording->Statuses();
    // Must hold before begin() + 1 below, which would be invalid for an empty list.
    ASSERT_EQ(starterStatuses.size(), 3u);
    EXPECT_EQ(joiner.recording->Statuses(),
              std::vector<AppUpdateStatus>(starterStatuses.begin() + 1, starterStatuses.end()))
        << "a joiner hears every report after it joined";
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->Statuses().empty());
    EXPECT_TRUE(gone->Outcomes().empty());
    EXPECT_EQ(server.Count("CreateInstance("), 1u);
}

TEST_F(UpdateCheckDriverTest, TwoThreadsStartingTogetherShareOneCheck) {
    server.Play(kIdleTimeout + "app VELTRANE 4.1.0.0\nstates 1 1 4\n");
    Listener listeners[2];
    bool returnedUntold[2] = {false, false};
    std::promise<void> go;
    // Both threads wait on this one future, so that their calls fall as close together as
    // possible.
    const std::shared_future<void> started = go.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            started.wait();
            // Each thread writes its own array element, so no lock is needed; the index is
            // captured by value because the loop goes on changing it.
            returnedUntold[i] = Join(listeners[i]);
        });
    }
    go.set_value();
    // One of these threads runs the check, so after both joins the outcome has also reached the
    // listener whose call returned early.
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_NE(returnedUntold[0], returnedUntold[1]) << "exactly one of the calls joins and returns at once";
    for (const Listener& listener : listeners) {
        EXPECT_EQ(listener.recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
    }
    EXPECT_EQ(server.Count("CreateInstance("), 1u);
    EXPECT_EQ(server.Count("createAppBundleWeb("), 1u);
}

TEST_F(UpdateCheckDriverTest, NextCheckGetsAFreshDriver) {
    const std::string busyOnce = "fail checkForUpdate 1 0xA043081D\n";
    const auto first = Check("app VELTRANE 4.1.0.0 4.2.0.0\nstates 1 4\napp LUMORA 2.0.0.0\nstates 1 1 14\n" +
                             busyOnce);
    EXPECT_EQ(first->Outcomes(), std::vector<Outcome>{Complete(L"4.2.0.0")});
    ASSERT_EQ(server.WaitForServerStop(), "server stop last-release");

    // Busy again at its first beginning, and no version to adopt this time.
    const auto second = Check("app VELTRANE 4.1.0.0 4.2.0.0\nstates 1 4\n" + busyOnce);
    EXPECT_EQ(second->Outcomes(), std::vector<Outcome>{Complete(L"")});
    EXPECT_EQ(server.Count("updaterWeb#1 createAppBundleWeb() -> 0x00000000 bundle#2"), 1u);
}

TEST_F(UpdateCheckDriverTest, ThreadAlreadyInTheMultithreadedApartmentRunsTheCheck) {
    server.Play(kIdleTimeout + "app VELTRANE 4.1.0.0\nstates 1 4\n");
    Listener listener;
    // Both start as failures, so a value that was never assigned cannot pass for success.
    HRESULT entered = E_FAIL;
    HRESULT afterCheck = E_FAIL;
    std::thread([&] {
        entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        StartUpdateCheck(L"", listener.listener);
        // S_FALSE says that the thread was already in this apartment. It still counts as an entry,
        // so it gets a CoUninitialize of its own before the one that matches the first entry.
        afterCheck = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(afterCheck)) {
            CoUninitialize();
        }
        if (SUCCEEDED(entered)) {
            CoUninitialize();
        }
    }).join();

    ASSERT_EQ(entered, S_OK);
    EXPECT_EQ(listener.recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
    EXPECT_EQ(afterCheck, S_FALSE) << "the thread must still be in its multithreaded apartment";
}

struct EscapingCase {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*raise)();
    std::wstring expectedText;
};

void PrintTo(const EscapingCase& c, std::ostream* out) { *out << c.name; }

class EscapingExceptionTest : public UpdateCheckDriverTest, public ::testing::WithParamInterface<EscapingCase> {};

// The exception leaves the listener during the first status report and passes into the driver,
// which has to turn it into an outcome: out of memory becomes 0x8007000E, a ResultError keeps its
// own HRESULT, and anything else becomes 0x80004005.
TEST_P(EscapingExceptionTest, EndsTheCheckAndLetsTheNextOneStart) {
    server.Play(kIdleTimeout + "app VELTRANE 4.1.0.0\nstates 1 1 4\n");
    Listener listener;
    const auto raise = GetParam().raise;
    listener.listener->onStatus = [raise](const AppUpdateStatus&) { raise(); };
    StartOnOwnThread(L"", listener.listener);

    EXPECT_EQ(listener.recording->Outcomes(), std::vector<Outcome>{Error(4, GetParam().expectedText)});
    ASSERT_EQ(server.WaitForServerStop(), "server stop last-release");

    // If the failed check still counted as running, this listener would only join it and never be
    // told an outcome.
    const auto next = Check("app VELTRANE 4.1.0.0\nstates 4\n");
    EXPECT_EQ(next->Outcomes(), std::vector<Outcome>{Complete(L"")});
}

INSTANTIATE_TEST_SUITE_P(Exceptions, EscapingExceptionTest,
                         ::testing::Values(EscapingCase{"OutOfMemory", [] { throw std::bad_alloc(); },
                                                        FailedToStart(L"(Error code 4: 0x8007000E)")},
                                           EscapingCase{"ResultFailure", [] { throw zorv::ResultError(E_OUTOFMEMORY); },
                                                        FailedToStart(L"(Error code 4: 0x8007000E)")},
                                           EscapingCase{"AnyOther", [] { throw std::runtime_error("listener failed"); },
                                                        FailedToStart(L"(Error code 4: 0x80004005)")}),
                         RowName());

TEST_F(UpdateCheckDriverTest, ListenerFailingAtTheEndDoesNotKeepTheOutcomeFromOthers) {
    server.Play(kIdleTimeout + "app VELTRANE 4.1.0.0\nstates 1 1 4\n");
    Listener starter;
    Listener joiner;
    // The hook throws after the outcome is recorded. The starter must therefore show one complete
    // outcome, with no error added because of the exception, and the joiner must still be told.
    starter.listener->onOutcome = [] { throw std::runtime_error("host unreachable"); };
    bool joinerReturnedUntold = false;
    JoinFromFirstReport(starter, [&] { joinerReturnedUntold = Join(joiner); });
    StartOnOwnThread(L"", starter.listener);

    EXPECT_TRUE(joinerReturnedUntold);
    EXPECT_EQ(starter.recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
    EXPECT_EQ(joiner.recording->Outcomes(), std::vector<Outcome>{Complete(L"")});
}

}  // namespace
