// A host asks for a check; the check runs on the stand-in updater; the outcome
// reaches each application that asked, once, and nothing reaches a host that
// has let go.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "GivenUpChecks.h"
#include "HangWatchdog.h"
#include "HeldStandInServer.h"
#include "HostRecorder.h"
#include "LoadedPlugin.h"
#include "PluginRequests.h"
#include "RowName.h"
#include "RuntimeThreadWatch.h"
#include "Service/ServiceSDK/MessageFraming.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "StandInUpdater.h"
#include "SuspendedStandIn.h"
#include "TestBounds.h"
#include "UpdaterRegistry.h"
#include "ValueSetTexts.h"
#include "WaitUntil.h"

using namespace zorv;
using namespace trellan;

namespace {

using test_registry::AddClient;
using test_registry::kUpdateKey;

// The tests that play this script expect the check to end in an UpdateAvailable notification. The
// scripts that end in state 14 lead to UpdateCheckComplete, and those that end in 17 with an error
// line lead to the Error post.
const char* const kSettlingScenario =
    "app VELTRANE 4.1.0.0 4.2.0.0\n"
    "states 1 7 4\n"
    "downloaded 0 2 4\n"
    "total 4 4 4\n";

bool WaitForPolling(const StandInUpdater& updater) { return updater.WaitForCall("get_stateValue", kCheckBoundMs); }

class CheckNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(updater_.Ready()) << updater_.Problem();
        test_registry::ResetUpdateKey();
    }
    // The plug-in is released before the wait, so a check still running when a test ends has no
    // host to call. The registry key is reset last, once the server has stopped. A test that
    // releases the plug-in itself must set plugin_ to null, or it would be released a second time
    // here.
    void TearDown() override {
        if (plugin_ != nullptr) plugin_->Release();
        updater_.WaitForServerStop();
        test_registry::ResetUpdateKey();
    }

    // Creates the plug-in on first use, so a test can prepare the registry and the script
    // beforehand. Code that runs after a release uses plugin_ directly, because a call here would
    // then create and attach a second plug-in.
    TrellanPlugin* Plugin() {
        if (plugin_ == nullptr) {
            plugin_ = new TrellanPlugin(1);
            host_.Attach(plugin_);
        }
        return plugin_;
    }

    // Returns only the immediate reply to the command; the outcome of the check arrives later
    // through host_. The result is tested with EXPECT because the ASSERT macros return without a
    // value and so cannot be used in a function that returns one.
    TavroValueSet Ask(const wchar_t* command, const std::wstring& app) {
        TavroValueSet reply;
        EXPECT_EQ(SendCommand(Plugin(), command, app, &reply), S_OK);
        return reply;
    }

    StandInUpdater updater_;
    TrellanPlugin* plugin_ = nullptr;
    // Destroyed before updater_, as members go in reverse order. TearDown has released the plug-in
    // by then, so nothing calls a destroyed recorder.
    HostRecorder host_;
};

TEST_F(CheckNotificationTest, VeltraneIsPostedTheUpdatesFound) {
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 1);
    AddClient(L"VELTRANE", L"Veltrane", L"4.1.0.0", L"4.2.0.0", 2);
    updater_.Play(kSettlingScenario);

    EXPECT_EQ(Ask(L"DoUpdateCheck", L"VELTRANE").GetString("UpdateCheck"), L"BeginUpdateCheck");
    ASSERT_TRUE(host_.WaitForMessages(1, kCheckBoundMs));
    const std::vector<SentMessage> posts = host_.Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].bytes[2], 255) << "destination kind";
    const TavroValueSet& status = posts[0].payload;
    ASSERT_EQ(status.Count(), 3u);
    EXPECT_EQ(Texts(*status.GetValue("S_OK")->GetValueSet()),
              (std::map<std::string, std::wstring>{{"Veltrane", L"4.2.0.0"}}));
    EXPECT_EQ(status.GetString("UpdateCheck"), L"UpdateAvailable");
    EXPECT_EQ(status.GetValue("IsCritical")->GetData()[0], 1);
    EXPECT_TRUE(host_.HasLine(L"[OnUpdateCheckComplete] UpdateAvailable to VELTRANE"));
    EXPECT_EQ(Plugin()->AppStatusText("Veltrane"), L"4.2.0.0") << "the status of each application is recorded";
    EXPECT_EQ(host_.RequestCount(), 0u);
}

TEST_F(CheckNotificationTest, VeltraneIsPostedThatNothingWasFound) {
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 0);
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 14\n");
    Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(host_.WaitForMessages(1, kCheckBoundMs));
    EXPECT_EQ(Texts(host_.Posts()[0].payload),
              (std::map<std::string, std::wstring>{{"UpdateCheck", L"UpdateCheckComplete"}}));
    EXPECT_TRUE(host_.HasLine(L"[OnUpdateCheckComplete] UpdateCheckComplete to VELTRANE"));
}

TEST_F(CheckNotificationTest, AFailedCheckIsPostedAsAnErrorEvenForLumora) {
    updater_.Play("app VELTRANE 4.1.0.0\nstates 1 17\nerror 0x80040813\n");
    Ask(L"DoUpdateCheck", L"Lumora");
    ASSERT_TRUE(host_.WaitForMessages(1, kCheckBoundMs));
    ASSERT_EQ(host_.PostCount(), 1u);
    EXPECT_EQ(Texts(host_.Posts()[0].payload), (std::map<std::string, std::wstring>{{"OnUpdateCheck", L"Error"}}));
}

TEST_F(CheckNotificationTest, LumoraIsSentARequestEvenWithAnEmptyUpdateList) {
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 2);
    AddClient(L"LUMORA", L"Lumora", L"2.0.0.0", L"2.0.0.0");
    updater_.Play(kSettlingScenario);
    EXPECT_EQ(Ask(L"DoUpdateCheck", L"lumora").GetString("TrellanPlugin"), L"UpdateCheck,BeginUpdateCheck");
    ASSERT_TRUE(host_.WaitForMessages(1, kCheckBoundMs));
    const std::vector<SentMessage> requests = host_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const GUID lumora = {0x6AD2878E, 0x6F59, 0x4F34, {0xBE, 0xE4, 0x3F, 0x5A, 0x99, 0x4A, 0x00, 0x6D}};
    EXPECT_TRUE(IsEqualGUID(requests[0].target, lumora));
    EXPECT_EQ(Texts(requests[0].payload),
              (std::map<std::string, std::wstring>{{"Cmd", L"OnUpdateCheck"},
                                                   {"TrellanPlugin", L"UpdateCheck,UpdateAvailable,"}}));
    EXPECT_TRUE(host_.HasLine(L"[OnUpdateCheckComplete] UpdateAvailable to LUMORA"));
    EXPECT_EQ(host_.PostCount(), 0u);
}

TEST_F(CheckNotificationTest, RequestsThatJoinARunningCheckGetOneNotification) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 1 1 14\n");
    for (int i = 0; i < 3; ++i) Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(host_.WaitForMessages(1, kCheckBoundMs));
    EXPECT_FALSE(updater_.WaitForServerStop().empty());
    EXPECT_EQ(host_.PostCount(), 1u);
    EXPECT_EQ(updater_.Count("checkForUpdate()"), 1u) << "one conversation with the updater";
}

TEST_F(CheckNotificationTest, NoCallbackReachesTheHostAfterItsLastRelease) {
    const RuntimeThreadWatch checkThreads;
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 1 1 1 1 14\n");
    Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(WaitForPolling(updater_)) << "the check is polling";

    // The check thread logs while it polls, until Release detaches the host:
    // what has arrived when Release returns is all that may ever arrive.
    EXPECT_EQ(plugin_->Release(), 0u);
    plugin_ = nullptr;
    const std::size_t linesAtRelease = host_.Lines().size();
    EXPECT_FALSE(updater_.WaitForServerStop().empty()) << "the check ran to its end";
    // Once the check thread has left, the plug-in has nothing left to send.
    ASSERT_TRUE(checkThreads.WaitForNewThreadsToEnd(kCheckBoundMs)) << "the check thread has left";
    EXPECT_EQ(host_.Lines().size(), linesAtRelease);
    EXPECT_EQ(host_.PostCount() + host_.RequestCount(), 0u);
}

TEST_F(CheckNotificationTest, ARegistryErrorInTheReportIsLoggedAndPostedAsAnErrorAndTheNextCheckStillRuns) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 1 14\n");
    Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(WaitForPolling(updater_));
    {
        test_registry::RefusingMachineKey refusing;
        EXPECT_FALSE(updater_.WaitForServerStop().empty());
        WaitUntil([&] { return !host_.LinesAt(2).empty(); }, kCheckBoundMs);
    }
    const std::vector<std::wstring> failures = host_.LinesAt(2);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind(L"[OnUpdateCheckComplete] Exception = RegCreateKeyEx failed.: ", 0), 0u);
    ASSERT_TRUE(host_.WaitForMessages(1, kCheckBoundMs));
    EXPECT_EQ(Texts(host_.Posts()[0].payload), (std::map<std::string, std::wstring>{{"OnUpdateCheck", L"Error"}}))
        << "the application still learns that its check ended";

    updater_.Play("app VELTRANE 4.2.0.0\nstates 14\n");
    Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(host_.WaitForMessages(2, kCheckBoundMs)) << "a new check started and reported";
    EXPECT_EQ(host_.Posts()[1].payload.GetString("UpdateCheck"), L"UpdateCheckComplete");
}

using Entries = std::map<std::string, std::wstring>;

// One row of the test below: what the updater plays, the command Lumora sends while Veltrane's
// check runs, and the exact posts and requests expected, in order.
struct AskersCase {
    const char* name;
    const char* scenario;
    const wchar_t* lumoraCommand;
    std::vector<Entries> posts;
    std::vector<Entries> requests;
};

// These maps are copied into kAskersCases during static initialization, which runs in order of
// definition within a source file. They must stay above the table, or it would copy maps that are
// not yet constructed.
const Entries kCompletePost{{"UpdateCheck", L"UpdateCheckComplete"}};
const Entries kLumoraCompleteRequest{{"Cmd", L"OnUpdateCheck"}, {"TrellanPlugin", L"UpdateCheck,UpdateCheckComplete"}};
const Entries kErrorPost{{"OnUpdateCheck", L"Error"}};
const char* const kSettlingWithoutUpdates = "app VELTRANE 4.2.0.0\nstates 1 1 1 1 14\n";

const AskersCase kAskersCases[] = {
    {"BothAsk", kSettlingWithoutUpdates, L"DoUpdateCheck", {kCompletePost}, {kLumoraCompleteRequest}},
    // The post of a failure reaches every application of the host: one tells both.
    {"BothAskTheCheckFails",
     "app VELTRANE 4.1.0.0\nstates 1 1 1 17\nerror 0x80040813\n",
     L"DoUpdateCheck",
     {kErrorPost},
     {}},
    // No front-end is registered, so the command starts nothing; it asks for no check.
    {"LumoraOnlyLaunchesTheUpdater", kSettlingWithoutUpdates, L"LaunchUpdater", {kCompletePost}, {}},
};

// WithParamInterface adds only the parameter; SetUp, TearDown and the helpers come from
// CheckNotificationTest.
class AskersDuringOneCheckTest : public CheckNotificationTest, public ::testing::WithParamInterface<AskersCase> {};

TEST_P(AskersDuringOneCheckTest, EachApplicationThatAskedIsToldOnceInItsOwnShape) {
    const AskersCase& c = GetParam();
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 0);
    updater_.Play(c.scenario);
    Ask(L"DoUpdateCheck", L"VELTRANE");
    Ask(c.lumoraCommand, L"Lumora");
    // The server ends with the driver's last release, after every listener was told.
    EXPECT_FALSE(updater_.WaitForServerStop().empty()) << "the check ran to its end";
    EXPECT_EQ(updater_.Count("checkForUpdate()"), 1u) << "both requests came during one check";
    EXPECT_TRUE(host_.WaitForMessages(c.posts.size() + c.requests.size(), kCheckBoundMs));

    std::vector<Entries> posts;
    for (const SentMessage& post : host_.Posts()) posts.push_back(Texts(post.payload));
    std::vector<Entries> requests;
    for (const SentMessage& request : host_.Requests()) requests.push_back(Texts(request.payload));
    EXPECT_EQ(posts, c.posts);
    EXPECT_EQ(requests, c.requests);
}

INSTANTIATE_TEST_SUITE_P(Askers, AskersDuringOneCheckTest, ::testing::ValuesIn(kAskersCases), RowName());

// A host whose post callback holds the check thread until the test lets it go.
struct HeldPost {
    // Both events are manual-reset and start unsignalled. Once set they stay set, so it does not
    // matter whether the waiting thread arrives before or after the signal.
    UniqueHandle entered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle resume{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Written by the thread that calls Release and read by the check thread inside Post, hence
    // atomic.
    std::atomic<bool> releaseReturned{false};
    std::atomic<bool> releaseReturnedDuringPost{false};

    static std::int32_t Post(void* context, IZorvPlugin*, const std::uint8_t*, std::uint64_t) {
        auto* self = static_cast<HeldPost*>(context);
        SetEvent(self->entered.get());
        WaitForSingleObject(self->resume.get(), kCheckBoundMs);
        self->releaseReturnedDuringPost = self->releaseReturned.load();
        return 0;
    }
};

TEST_F(CheckNotificationTest, ReleaseReturnsOnlyAfterACallbackRunningOnTheCheckThreadHasReturned) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 14\n");
    HeldPost held;
    Plugin()->SetPostCallback(&HeldPost::Post, &held);
    Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_EQ(WaitForSingleObject(held.entered.get(), kCheckBoundMs), WAIT_OBJECT_0) << "the post is in progress";

    std::future<void> releasing = std::async(std::launch::async, [&] {
        plugin_->Release();
        held.releaseReturned = true;
    });
    // A Release that does not wait would return within this time.
    EXPECT_EQ(releasing.wait_for(std::chrono::seconds(1)), std::future_status::timeout)
        << "Release waits for the post in progress";
    SetEvent(held.resume.get());
    releasing.get();
    plugin_ = nullptr;
    EXPECT_FALSE(held.releaseReturnedDuringPost.load());
    EXPECT_FALSE(updater_.WaitForServerStop().empty());
}

// A host that asks for a check again from the post that tells it the outcome
// of its first one.
struct ReaskingHost {
    TrellanPlugin* plugin;
    std::mutex mutex;  // guards posts
    std::condition_variable posted;
    std::vector<std::map<std::string, std::wstring>> posts;  // the texts of each post

    // Runs on the thread that delivers the post. The value set begins after the frame header, so
    // both the pointer and the length are moved by kHeaderSize.
    static std::int32_t Post(void* context, IZorvPlugin*, const std::uint8_t* message, std::uint64_t length) {
        auto* self = static_cast<ReaskingHost*>(context);
        TavroValueSet payload;
        payload.Deserialize(message + framing::kHeaderSize, static_cast<std::int32_t>(length - framing::kHeaderSize));
        std::size_t count = 0;
        {
            // Held only while posts is touched. The new request below is sent without it, so the
            // test thread can read posts meanwhile.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->posts.push_back(Texts(payload));
            count = self->posts.size();
        }
        self->posted.notify_all();
        // Only the first post asks again; without this condition each outcome would start another
        // check and the exchange would not end.
        if (count == 1) {
            TavroValueSet reply;
            SendCommand(self->plugin, L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply);
        }
        return 0;
    }
};

TEST_F(CheckNotificationTest, AHostThatAsksAgainFromTheNotificationGetsASecondCheck) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 14\n");
    // The second check begins as the first lets go of the server: held, the
    // server does not end in between, as the updater's service would not.
    const MultithreadedApartment apartment;
    std::optional<HeldStandInServer> serverHold(std::in_place);
    ASSERT_EQ(serverHold->Result(), S_OK);
    ReaskingHost host{Plugin(), {}, {}, {}};
    Plugin()->SetPostCallback(&ReaskingHost::Post, &host);
    {
        const HangWatchdog watchdog("a check asked for from the notification of the last one", 2 * kCheckBoundMs);
        Ask(L"DoUpdateCheck", L"VELTRANE");
        std::unique_lock<std::mutex> lock(host.mutex);
        EXPECT_TRUE(host.posted.wait_for(lock, std::chrono::milliseconds(kCheckBoundMs),
                                         [&] { return host.posts.size() == 2; }));
        lock.unlock();
        plugin_->Release();
        plugin_ = nullptr;
    }
    serverHold.reset();
    ASSERT_EQ(host.posts.size(), 2u);
    for (const auto& post : host.posts)
        EXPECT_EQ(post, (std::map<std::string, std::wstring>{{"UpdateCheck", L"UpdateCheckComplete"}}));
    EXPECT_EQ(updater_.Count("checkForUpdate()"), 2u);
}

// TrellanPlugin.dll loaded as the host loads it, with a recording host
// attached; Unload is the host's last release and FreeLibrary.
class LibraryPlugin {
public:
    // Attaches the recorder only if the library loaded; a test must check Ready before it uses
    // Get.
    LibraryPlugin() {
        if (library_.Ready()) host_.Attach(library_.Get());
    }

    bool Ready() const { return library_.Ready(); }
    host_abi::PluginObject* Get() const { return library_.Get(); }
    const HostRecorder& Host() const { return host_; }
    // The reference count that the last release left.
    ULONG Unload() { return library_.ReleaseAndFree(); }

private:
    // Declared first, so that it outlives the plug-in that calls it back.
    HostRecorder host_;
    LoadedPlugin library_;
};

struct RunningCheckCase {
    const char* name;
    const char* scenario;
    const char* runningCall;  // a fragment of the call log line that shows the check under way
};

const RunningCheckCase kRunningCheckCases[] = {
    {"Polling", "app VELTRANE 4.2.0.0\nstates 1 1 1 1 1 1 14\n", "get_stateValue"},
    // The shipped bound on the calls is not reached: the check goes on after the call.
    {"InACallThatTakesLong", "app VELTRANE 4.2.0.0\nstates 1 1 14\nblock get_stateValue 2 3000\n", "server blocking"},
};

class LibraryFreedDuringACheckTest : public CheckNotificationTest,
                                     public ::testing::WithParamInterface<RunningCheckCase> {};

TEST_P(LibraryFreedDuringACheckTest, StaysLoadedUntilTheCheckThreadLeavesAndSendsNothing) {
    updater_.Play(GetParam().scenario);
    LibraryPlugin plugin;
    ASSERT_TRUE(plugin.Ready());
    TavroValueSet reply;
    EXPECT_EQ(SendCommand(plugin.Get(), L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply), S_OK);
    ASSERT_TRUE(updater_.WaitForCall(GetParam().runningCall, kCheckBoundMs)) << "the check is under way";

    const std::size_t linesAtRelease = plugin.Host().Lines().size();
    EXPECT_EQ(plugin.Unload(), 0u);
    EXPECT_NE(GetModuleHandleW(L"TrellanPlugin.dll"), nullptr) << "the check thread keeps the library loaded";

    EXPECT_FALSE(updater_.WaitForServerStop().empty()) << "the check ran to its end";
    EXPECT_TRUE(WaitForPluginUnloaded(kUnloadBoundMs)) << "unloaded once the check thread left it";
    EXPECT_EQ(plugin.Host().Lines().size(), linesAtRelease);
    EXPECT_EQ(plugin.Host().PostCount() + plugin.Host().RequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Checks, LibraryFreedDuringACheckTest, ::testing::ValuesIn(kRunningCheckCases), RowName());

TEST_F(CheckNotificationTest, AReloadedPluginThatJoinsItsPredecessorsCheckIsTold) {
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 1 1 1 1 14\n");
    std::optional<LibraryPlugin> first(std::in_place);
    ASSERT_TRUE(first->Ready());
    TavroValueSet reply;
    EXPECT_EQ(SendCommand(first->Get(), L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply), S_OK);
    ASSERT_TRUE(WaitForPolling(updater_)) << "the first plug-in's check is polling";
    EXPECT_EQ(first->Unload(), 0u);

    LibraryPlugin second;
    ASSERT_TRUE(second.Ready());
    EXPECT_EQ(SendCommand(second.Get(), L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply), S_OK);
    EXPECT_EQ(reply.GetString("UpdateCheck"), L"BeginUpdateCheck");
    ASSERT_FALSE(updater_.WaitForServerStop().empty()) << "the check ran to its end";
    EXPECT_EQ(updater_.Count("checkForUpdate()"), 1u) << "the second plug-in joined the running check";

    ASSERT_TRUE(second.Host().WaitForMessages(1, kCheckBoundMs));
    const std::vector<SentMessage> posts = second.Host().Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Texts(posts[0].payload), (std::map<std::string, std::wstring>{{"UpdateCheck", L"UpdateCheckComplete"}}));
    EXPECT_EQ(second.Host().RequestCount(), 0u);
    EXPECT_EQ(first->Host().PostCount() + first->Host().RequestCount(), 0u) << "the released plug-in sends nothing";
}

// A check whose call into the updater's server does not return. The check
// driver's bound is shortened for these checks; the plug-in is linked in.

// The one failure line of a given-up check, naming the call it waited in.
bool IsStalledLine(const std::wstring& line, const std::wstring& call) {
    const std::wstring prefix = L"[OnServerCallStalled] No answer for ";
    const std::wstring suffix = L" ms in " + call + L": the check ends as failed";
    return line.rfind(prefix, 0) == 0 && line.size() > prefix.size() + suffix.size() &&
           line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct HungAskerCase {
    const char* name;
    const wchar_t* app;
    Entries completionPost;     // the next check's notification, when posted
    Entries completionRequest;  // or sent as a request
};

const HungAskerCase kHungAskerCases[] = {
    {"Veltrane", L"VELTRANE", kCompletePost, {}},
    {"Lumora", L"Lumora", {}, kLumoraCompleteRequest},
};

class HungCallTest : public CheckNotificationTest, public ::testing::WithParamInterface<HungAskerCase> {};

TEST_P(HungCallTest, TheAskerIsToldAsOfAFailedCheckAndTheNextCheckBeginsAfresh) {
    const HungAskerCase& c = GetParam();
    const ServerCallBound bound;
    const ResumeEvent resume;
    const RuntimeThreadWatch checkThreads;
    test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 0);
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 14\n" + resume.BlockLine("get_stateValue", 2));
    Ask(L"DoUpdateCheck", c.app);
    ASSERT_TRUE(updater_.WaitForCall("server blocking", kCheckBoundMs));

    ASSERT_TRUE(host_.WaitForMessages(1, kGivenUpBoundMs)) << "told while the call hangs";
    ASSERT_EQ(host_.PostCount(), 1u) << "a failed check is posted, whoever asked";
    EXPECT_EQ(Texts(host_.Posts()[0].payload), kErrorPost);
    const std::vector<std::wstring> failures = host_.LinesAt(2);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(IsStalledLine(failures[0], L"IWebAppState::get_stateValue")) << failures[0];

    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 14\n");
    Ask(L"DoUpdateCheck", c.app);
    ASSERT_TRUE(host_.WaitForMessages(2, kCheckBoundMs)) << "the next check ended";
    EXPECT_EQ(updater_.Count("checkForUpdate()"), 1u) << "a conversation of its own, while the first call hangs";
    if (c.completionPost.empty()) {
        ASSERT_EQ(host_.RequestCount(), 1u);
        EXPECT_EQ(Texts(host_.Requests()[0].payload), c.completionRequest);
    } else {
        ASSERT_EQ(host_.PostCount(), 2u);
        EXPECT_EQ(Texts(host_.Posts()[1].payload), c.completionPost);
    }

    resume.Set();
    ASSERT_TRUE(checkThreads.WaitForNewThreadsToEnd(kCheckBoundMs)) << "the hung thread ends after its call";
    EXPECT_EQ(host_.PostCount() + host_.RequestCount(), 2u) << "the late answer tells no one";
    EXPECT_EQ(host_.LinesAt(2).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Askers, HungCallTest, ::testing::ValuesIn(kHungAskerCases), RowName());

struct ReleasedDuringHangCase {
    const char* name;
    bool releasedAfterGivenUp;
};

class ReleasedDuringHangTest : public CheckNotificationTest,
                               public ::testing::WithParamInterface<ReleasedDuringHangCase> {};

TEST_P(ReleasedDuringHangTest, NoCallbackReachesTheHostAfterItsLastRelease) {
    const ServerCallBound bound;
    const ResumeEvent resume;
    const RuntimeThreadWatch checkThreads;
    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 1 14\n" + resume.BlockLine("get_stateValue", 2));
    Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(updater_.WaitForCall("server blocking", kCheckBoundMs));
    if (GetParam().releasedAfterGivenUp) {
        ASSERT_TRUE(host_.WaitForMessages(1, kGivenUpBoundMs));
    }
    EXPECT_EQ(plugin_->Release(), 0u);
    plugin_ = nullptr;
    const std::vector<LoggedLine> linesAtRelease = host_.Lines();
    const std::size_t messagesAtRelease = host_.PostCount() + host_.RequestCount();

    // Another plug-in's check joins the hung one, or, once that is given up,
    // hangs as well: either way it is told once the hung check has been given
    // up, and the released plug-in's listener was in it.
    HostRecorder secondHost;
    auto* second = new TrellanPlugin(1);
    secondHost.Attach(second);
    TavroValueSet reply;
    EXPECT_EQ(SendCommand(second, L"DoUpdateCheck", std::wstring(L"VELTRANE"), &reply), S_OK);
    EXPECT_TRUE(secondHost.WaitForMessages(1, kGivenUpBoundMs));
    EXPECT_EQ(Texts(secondHost.Posts().at(0).payload), kErrorPost);
    second->Release();

    resume.Set();
    ASSERT_TRUE(checkThreads.WaitForNewThreadsToEnd(kCheckBoundMs)) << "the hung thread ends after its call";
    EXPECT_EQ(host_.Lines().size(), linesAtRelease.size());
    EXPECT_EQ(host_.PostCount() + host_.RequestCount(), messagesAtRelease);
    EXPECT_EQ(secondHost.PostCount() + secondHost.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Releases, ReleasedDuringHangTest,
                         ::testing::Values(ReleasedDuringHangCase{"BeforeTheCheckIsGivenUp", false},
                                           ReleasedDuringHangCase{"AfterTheCheckIsGivenUp", true}),
                         RowName());

TEST_F(CheckNotificationTest, ACheckWhoseServerIsSuspendedIsToldWithinTheBoundAndTheNextSucceedsOnceItRuns) {
    const ServerCallBound bound;
    const RuntimeThreadWatch checkThreads;
    updater_.Play(
        "app VELTRANE 4.2.0.0\n"
        "states 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 14\n");
    Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(WaitForPolling(updater_)) << "the check is polling";
    SuspendedStandIn suspended;
    ASSERT_TRUE(suspended.Suspended()) << suspended.Problem();

    ASSERT_TRUE(host_.WaitForMessages(1, kGivenUpBoundMs)) << "told while it is stopped";
    EXPECT_EQ(Texts(host_.Posts().at(0).payload), kErrorPost);
    const std::vector<std::wstring> failures = host_.LinesAt(2);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind(L"[OnServerCallStalled] No answer for ", 0), 0u) << failures[0];

    suspended.Resume();
    ASSERT_TRUE(checkThreads.WaitForNewThreadsToEnd(kCheckBoundMs)) << "the hung thread ends after its call";
    EXPECT_EQ(host_.PostCount() + host_.RequestCount(), 1u) << "the late answers tell no one";
    EXPECT_EQ(updater_.WaitForServerStop(), "server stop last-release") << "the given-up check let go of everything";

    updater_.Play("app VELTRANE 4.2.0.0\nstates 1 14\n");
    Ask(L"DoUpdateCheck", L"VELTRANE");
    ASSERT_TRUE(host_.WaitForMessages(2, kCheckBoundMs));
    EXPECT_EQ(Texts(host_.Posts().at(1).payload), kCompletePost);
}

}  // namespace
