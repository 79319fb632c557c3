// Drives TavroUpdaterStandIn.exe through COM as the update check would: the class
// object from CoGetClassObject, then the objects through the automation marshaller's
// proxies. Each test writes its scenario, runs a conversation and reads the call log.

#include "RowName.h"
#include "Service/ServiceSDK/TrellanPlugin/ProcessList.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "StandInUpdater.h"
#include "TestBounds.h"
#include "TestProcesses.h"
#include "UpdaterInterfaces.h"
#include "WaitUntil.h"
#include "WinePath.h"

#include <gtest/gtest.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zorv;
using namespace trellan;

namespace {

using Microsoft::WRL::ComPtr;

constexpr DWORD kAllContexts = 0x17;
// The scenarios spell this code out as text in their "fail checkForUpdate" lines, so the two must
// stay equal. The cast is needed because the literal does not fit a signed 32-bit value.
constexpr HRESULT kBusy = static_cast<HRESULT>(0xA043081D);

// The server of this build registered or unregistered; its exit code.
DWORD RegisterServer() {
    return StandInUpdater::Register(WindowsPath(STAND_IN_SERVER_PATH), WindowsPath(STAND_IN_TYPE_LIBRARY_PATH));
}
DWORD UnregisterServer() { return StandInUpdater::Unregister(WindowsPath(STAND_IN_SERVER_PATH)); }

// Asks the object for another of its interfaces. A refusal fails the test but does not stop it,
// and the result is then null. The object itself must not be null, which is why the helpers below
// check theirs first.
template <class Interface>
ComPtr<Interface> As(const ComPtr<IDispatch>& object) {
    ComPtr<Interface> result;
    EXPECT_HRESULT_SUCCEEDED(object.As(&result));
    return result;
}

std::wstring AppIdOf(const ComPtr<IAppWeb>& app) {
    UniqueBstr id;
    EXPECT_HRESULT_SUCCEEDED(app->get_appId(id.put()));
    return BstrText(id);
}

std::wstring VersionText(const ComPtr<IDispatch>& versionObject) {
    UniqueBstr text;
    EXPECT_HRESULT_SUCCEEDED(As<IWebVersion>(versionObject)->get_version(text.put()));
    return BstrText(text);
}

// Every call is a new poll of the application: it moves the scenario on by one step and returns a
// new state object. To read several values of the same poll, call this once and keep the result.
ComPtr<IWebAppState> CurrentState(const ComPtr<IAppWeb>& app) {
    ComPtr<IDispatch> state;
    EXPECT_HRESULT_SUCCEEDED(app->get_currentState(&state));
    return state ? As<IWebAppState>(state) : nullptr;
}

class StandInUpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registrationExitCode_ = RegisterServer(); }

    void SetUp() override {
        ASSERT_EQ(0u, registrationExitCode_) << "/regserver failed";
        ASSERT_TRUE(StandInUpdater::WaitForNoServer()) << "a stand-in server of an earlier run is still running";
        ASSERT_TRUE(updater_.Ready()) << updater_.Problem();
        apartment_ = EnterComApartment(COINIT_APARTMENTTHREADED);
        ASSERT_HRESULT_SUCCEEDED(apartment_.get());
    }

    void TearDown() override {
        apartment_.reset();
        if (!StandInUpdater::WaitForNoServer()) {
            ADD_FAILURE() << "the stand-in server did not end; terminating it";
            EndProcessesNamed(kStandInImageName, 1);
        }
    }

    void WriteScenario(const std::string& text) { updater_.Play(text); }
    std::vector<std::string> CallLog() const { return updater_.CallLog(); }

    // Returns the HRESULT instead of checking it, for the tests that expect a failure. The factory
    // is local, so its reference is dropped on return and does not keep the server up beyond the
    // objects the test holds.
    HRESULT CreateUpdaterWeb(ComPtr<IUpdaterWeb>& updaterWeb) {
        ComPtr<IClassFactory> factory;
        HRESULT result = CoGetClassObject(CLSID_UpdaterWebClass, kAllContexts, nullptr, IID_PPV_ARGS(&factory));
        if (FAILED(result)) {
            return result;
        }
        return factory->CreateInstance(nullptr, IID_PPV_ARGS(&updaterWeb));
    }

    // For tests that need a working server. A failure is recorded and null returned, so the caller
    // still has to assert the pointer before using it; the same goes for NewBundle and AppAt.
    ComPtr<IUpdaterWeb> Connect() {
        ComPtr<IUpdaterWeb> updaterWeb;
        EXPECT_HRESULT_SUCCEEDED(CreateUpdaterWeb(updaterWeb));
        return updaterWeb;
    }

    ComPtr<IAppBundleWeb> NewBundle(const ComPtr<IUpdaterWeb>& updaterWeb) {
        ComPtr<IDispatch> bundle;
        EXPECT_HRESULT_SUCCEEDED(updaterWeb->createAppBundleWeb(&bundle));
        return bundle ? As<IAppBundleWeb>(bundle) : nullptr;
    }

    ComPtr<IAppWeb> AppAt(const ComPtr<IAppBundleWeb>& bundle, LONG index) {
        ComPtr<IDispatch> app;
        EXPECT_HRESULT_SUCCEEDED(bundle->get_appWeb(index, &app));
        return app ? As<IAppWeb>(app) : nullptr;
    }

    // Opens the one running server process, to see it end.
    UniqueHandle OpenServerProcess() {
        const std::vector<DWORD> ids = ProcessIdsNamed(kStandInImageName);
        EXPECT_EQ(1u, ids.size());
        return UniqueHandle(ids.empty() ? nullptr
                                        : OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ids[0]));
    }

    static void ExpectEndsCleanly(const UniqueHandle& process, DWORD boundMs) {
        ASSERT_TRUE(process);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), boundMs)) << "the server did not end";
        DWORD exitCode = STILL_ACTIVE;
        ASSERT_TRUE(GetExitCodeProcess(process.get(), &exitCode));
        EXPECT_EQ(0u, exitCode);
    }

private:
    static DWORD registrationExitCode_;
    StandInUpdater updater_;
    UniqueComApartment apartment_;
};

// Starts as an error, so that SetUp fails unless the registration has really run and returned 0.
DWORD StandInUpdaterTest::registrationExitCode_ = ERROR_NOT_READY;

TEST_F(StandInUpdaterTest, EachPollOfAnApplicationGetsTheScenarioValuesOfThatPoll) {
    WriteScenario(
        "app VELTRANE 4.1.0.0 4.2.0.0\n"
        "states 1 7 7 13 13 13 4   # the last state repeats\n"
        "downloaded 0 1 4\n"
        "total 4\n"
        "progress 0 0 0 37 101 !0x80004005 -1\n"
        "app LUMORA 2.0.0.0\n"
        "states 5 17\n"
        "error 0x80040902\n"
        "installer_result -1\n"
        "message The installer could not finish. # not a comment\n");
    const ComPtr<IUpdaterWeb> updaterWeb = Connect();
    ASSERT_TRUE(updaterWeb);
    const ComPtr<IAppBundleWeb> bundle = NewBundle(updaterWeb);
    ASSERT_TRUE(bundle);
    ASSERT_HRESULT_SUCCEEDED(bundle->createAllInstalledApps());
    LONG count = 0;
    ASSERT_HRESULT_SUCCEEDED(bundle->get_length(&count));
    ASSERT_EQ(2, count);
    const ComPtr<IAppWeb> veltrane = AppAt(bundle, 0);
    const ComPtr<IAppWeb> lumora = AppAt(bundle, 1);
    ASSERT_TRUE(veltrane && lumora);
    EXPECT_EQ(L"VELTRANE", AppIdOf(veltrane));
    EXPECT_EQ(L"LUMORA", AppIdOf(lumora));

    ComPtr<IDispatch> version;
    ASSERT_HRESULT_SUCCEEDED(veltrane->get_currentVersionWeb(&version));
    EXPECT_EQ(L"4.1.0.0", VersionText(version));
    ASSERT_HRESULT_SUCCEEDED(veltrane->get_nextVersionWeb(&version));
    EXPECT_EQ(L"4.2.0.0", VersionText(version));
    ASSERT_HRESULT_SUCCEEDED(lumora->get_nextVersionWeb(&version));
    EXPECT_EQ(L"", VersionText(version));

    struct Poll {
        LONG state;
        ULONG downloaded;
        ULONG total;
        HRESULT progressResult;
        LONG progress;
    };
    const Poll expected[] = {
        {1, 0, 4, S_OK, 0},   {7, 1, 4, S_OK, 0},    {7, 4, 4, S_OK, 0},
        {13, 4, 4, S_OK, 37}, {13, 4, 4, S_OK, 101}, {13, 4, 4, static_cast<HRESULT>(0x80004005), 0},
        {4, 4, 4, S_OK, -1},  {4, 4, 4, S_OK, -1},
    };
    std::vector<ComPtr<IWebAppState>> states;
    for (const Poll& poll : expected) {
        SCOPED_TRACE("poll " + std::to_string(states.size() + 1));
        const ComPtr<IWebAppState> state = CurrentState(veltrane);
        ASSERT_TRUE(state);
        LONG value = -100;
        ULONG downloaded = 100;
        ULONG total = 100;
        LONG progress = -100;
        EXPECT_HRESULT_SUCCEEDED(state->get_stateValue(&value));
        EXPECT_HRESULT_SUCCEEDED(state->get_bytesDownloaded(&downloaded));
        EXPECT_HRESULT_SUCCEEDED(state->get_totalBytesToDownload(&total));
        EXPECT_EQ(poll.progressResult, state->get_installProgress(&progress));
        EXPECT_EQ(poll.state, value);
        EXPECT_EQ(poll.downloaded, downloaded);
        EXPECT_EQ(poll.total, total);
        EXPECT_EQ(poll.progress, progress);
        states.push_back(state);
    }
    UniqueBstr available;
    ASSERT_HRESULT_SUCCEEDED(states.back()->get_availableVersion(available.put()));
    EXPECT_EQ(L"4.2.0.0", BstrText(available));
    LONG earlierState = 0;
    ULONG earlierDownloaded = 0;
    ASSERT_HRESULT_SUCCEEDED(states[1]->get_stateValue(&earlierState));
    ASSERT_HRESULT_SUCCEEDED(states[1]->get_bytesDownloaded(&earlierDownloaded));
    EXPECT_EQ(7, earlierState) << "a state object keeps the values of its own poll";
    EXPECT_EQ(1u, earlierDownloaded);

    // The other application's polls are its own.
    LONG lumoraState = 0;
    ASSERT_HRESULT_SUCCEEDED(CurrentState(lumora)->get_stateValue(&lumoraState));
    EXPECT_EQ(5, lumoraState);
    const ComPtr<IWebAppState> failed = CurrentState(lumora);
    ASSERT_TRUE(failed);
    LONG errorCode = 0;
    LONG installerResult = 0;
    UniqueBstr message;
    ASSERT_HRESULT_SUCCEEDED(failed->get_stateValue(&lumoraState));
    ASSERT_HRESULT_SUCCEEDED(failed->get_errorCode(&errorCode));
    ASSERT_HRESULT_SUCCEEDED(failed->get_installerResultCode(&installerResult));
    ASSERT_HRESULT_SUCCEEDED(failed->get_completionMessage(message.put()));
    EXPECT_EQ(17, lumoraState);
    EXPECT_EQ(static_cast<LONG>(0x80040902), errorCode);
    EXPECT_EQ(-1, installerResult);
    EXPECT_EQ(L"The installer could not finish. # not a comment", BstrText(message));
    ASSERT_HRESULT_SUCCEEDED(failed->get_availableVersion(available.put()));
    EXPECT_EQ(L"", BstrText(available));
}

// Checks which calls a "fail" line hits. It names a method, the calls to fail ("1", "1,2" or "*"
// for every one), the HRESULT to return and, if wanted, the one application it applies to. Calls
// outside that choice must behave normally.
TEST_F(StandInUpdaterTest, InjectedFailuresReturnTheirHResultOnTheChosenCalls) {
    WriteScenario(
        "app VELTRANE 4.1.0.0 4.2.0.0\n"
        "states 1\n"
        "app LUMORA 2.0.0.0\n"
        "states 1\n"
        "fail createAllInstalledApps 1 0x80004005\n"
        "fail checkForUpdate 1,2 0xA043081D\n"
        "fail get_stateValue 2 0x80070005 app LUMORA\n"
        "fail get_appId * 0x8000FFFF app VELTRANE\n");
    const ComPtr<IUpdaterWeb> updaterWeb = Connect();
    ASSERT_TRUE(updaterWeb);
    // Two bundles are needed to show that calls are counted by method across objects:
    // "checkForUpdate 1,2" fails the first call on each bundle, and the third call, the second
    // bundle's second, succeeds.
    const ComPtr<IAppBundleWeb> firstBundle = NewBundle(updaterWeb);
    const ComPtr<IAppBundleWeb> secondBundle = NewBundle(updaterWeb);
    ASSERT_TRUE(firstBundle && secondBundle);
    ComPtr<IAppWeb> veltrane;
    ComPtr<IAppWeb> lumora;
    ComPtr<IWebAppState> veltraneState;
    ComPtr<IWebAppState> lumoraState;

    struct Call {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    // A failing get_appId must not hand out a string as well. If it does, the result becomes
    // E_FAIL, which differs from the E_UNEXPECTED that the rows expect.
    const auto readId = [](const ComPtr<IAppWeb>& app) {
        UniqueBstr id;
        const HRESULT result = app->get_appId(id.put());
        return FAILED(result) && id ? E_FAIL : result;
    };
    const auto readState = [](const ComPtr<IWebAppState>& state) {
        LONG value = 0;
        return state->get_stateValue(&value);
    };
    // The rows run from top to bottom and depend on that order, as each call moves the server's
    // counters on. The lambdas capture by reference, so the later rows see the applications and
    // states that the "take the applications" row stores.
    const Call calls[] = {
        {"first createAllInstalledApps", [&] { return firstBundle->createAllInstalledApps(); }, E_FAIL},
        {"second createAllInstalledApps", [&] { return firstBundle->createAllInstalledApps(); }, S_OK},
        {"createInstalledApp of an unknown id",
         [&] {
             const UniqueBstr id = MakeBstr(L"NOSUCH");
             return firstBundle->createInstalledApp(id.get());
         },
         E_INVALIDARG},
        {"get_appWeb beyond the applications",
         [&] {
             // The bundle holds two applications, at 0 and 1, so 2 is the first index out of
             // range.
             ComPtr<IDispatch> app;
             return firstBundle->get_appWeb(2, &app);
         },
         E_INVALIDARG},
        {"checkForUpdate on the first bundle", [&] { return firstBundle->checkForUpdate(); }, kBusy},
        {"checkForUpdate on the second bundle", [&] { return secondBundle->checkForUpdate(); }, kBusy},
        {"third checkForUpdate", [&] { return secondBundle->checkForUpdate(); }, S_OK},
        {"take the applications",
         [&] {
             // The failure of get_stateValue is limited to LUMORA's second call. VELTRANE's two
             // reads come before LUMORA's and must not use up that count.
             veltrane = AppAt(firstBundle, 0);
             lumora = AppAt(firstBundle, 1);
             veltraneState = CurrentState(veltrane);
             lumoraState = CurrentState(lumora);
             return veltraneState && lumoraState ? S_OK : E_POINTER;
         },
         S_OK},
        {"get_appId of VELTRANE, every call", [&] { return readId(veltrane); }, E_UNEXPECTED},
        {"get_appId of VELTRANE again", [&] { return readId(veltrane); }, E_UNEXPECTED},
        {"get_appId of LUMORA", [&] { return readId(lumora); }, S_OK},
        {"VELTRANE's first get_stateValue", [&] { return readState(veltraneState); }, S_OK},
        {"VELTRANE's second get_stateValue", [&] { return readState(veltraneState); }, S_OK},
        {"LUMORA's first get_stateValue", [&] { return readState(lumoraState); }, S_OK},
        {"LUMORA's second get_stateValue", [&] { return readState(lumoraState); }, E_ACCESSDENIED},
        {"LUMORA's third get_stateValue", [&] { return readState(lumoraState); }, S_OK},
    };
    for (const Call& call : calls) {
        EXPECT_EQ(call.expected, call.call()) << call.what;
    }
}

struct CreateInstanceCase {
    const char* name;
    const char* scenario;  // null: the scenario file is missing
    HRESULT expected;
    const char* reasonLine;  // null: the scenario is fine
};

const CreateInstanceCase kCreateInstanceCases[] = {
    {"Injected", "fail CreateInstance 1 0x80070005\n", E_ACCESSDENIED, nullptr},
    {"Unparsable", "app VELTRANE 4.1.0.0\nstates 1 banana\n", E_UNEXPECTED,
     "server scenario-error line 2: not a number: 'banana'"},
    {"NoStates", "app VELTRANE 4.1.0.0\n", E_UNEXPECTED,
     "server scenario-error application 'VELTRANE' has no 'states' line"},
    {"UnknownMethod", "fail get_everything * 0x80004005\n", E_UNEXPECTED,
     "server scenario-error line 1: unknown method 'get_everything'"},
    {"WaitForCheckWithAValue", "apps_wait_for_check 1\n", E_UNEXPECTED,
     "server scenario-error line 1: 'apps_wait_for_check' takes no value"},
    {"MissingFile", nullptr, E_UNEXPECTED, "server scenario-error cannot read "},
    {"BlockedCreateInstance", "block CreateInstance 1 100\n", E_UNEXPECTED,
     "server scenario-error line 1: unknown method 'CreateInstance' (CreateInstance cannot be blocked)"},
    {"BlockWithoutItsEnd", "block get_length 1 until\n", E_UNEXPECTED,
     "server scenario-error line 1: expected: block <method> <calls> <milliseconds> | until <event> [app <id>]"},
};

// A suite of its own for gtest, so the inherited SetUpTestSuite runs for it too and registers the
// server again.
class StandInUpdaterCreateInstanceTest : public StandInUpdaterTest,
                                         public ::testing::WithParamInterface<CreateInstanceCase> {};

TEST_P(StandInUpdaterCreateInstanceTest, CreateInstanceFailsForAnInjectedFailureOrAnUnusableScenario) {
    const CreateInstanceCase& testCase = GetParam();
    if (testCase.scenario != nullptr) {
        WriteScenario(testCase.scenario);
    }
    ComPtr<IUpdaterWeb> updaterWeb;
    EXPECT_EQ(testCase.expected, CreateUpdaterWeb(updaterWeb));
    EXPECT_FALSE(updaterWeb);
    // A failed CreateInstance leaves nothing to release: the server ends at once.
    ASSERT_TRUE(StandInUpdater::WaitForNoServer());
    std::vector<std::string> log = CallLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ("server start -Embedding", log.front());
    EXPECT_EQ("server stop last-release", log.back());
    if (testCase.reasonLine != nullptr) {
        ASSERT_EQ(4u, log.size());
        EXPECT_EQ(0u, log[1].rfind(testCase.reasonLine, 0)) << log[1];
        log.erase(log.begin() + 1);
    }
    char factoryLine[64];
    std::snprintf(factoryLine, sizeof factoryLine, "factory#1 CreateInstance(IUpdaterWeb) -> 0x%08lX",
                  static_cast<unsigned long>(static_cast<ULONG>(testCase.expected)));
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(factoryLine, log[1]);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StandInUpdaterCreateInstanceTest, ::testing::ValuesIn(kCreateInstanceCases),
                         RowName());

TEST_F(StandInUpdaterTest, ApplicationsThatWaitForACheckStayAtTheirFirstPollUntilTheirBundleIsChecked) {
    WriteScenario("apps_wait_for_check\napp VELTRANE 4.1.0.0\nstates 1 4\nfail checkForUpdate 1 0xA043081D\n");
    {
        const ComPtr<IUpdaterWeb> updaterWeb = Connect();
        ASSERT_TRUE(updaterWeb);
        const ComPtr<IAppBundleWeb> bundle = NewBundle(updaterWeb);
        ASSERT_TRUE(bundle);
        ASSERT_HRESULT_SUCCEEDED(bundle->createAllInstalledApps());
        const ComPtr<IAppWeb> app = AppAt(bundle, 0);
        ASSERT_TRUE(app);
        const auto stateNow = [&app] {
            LONG value = -1;
            const ComPtr<IWebAppState> state = CurrentState(app);
            if (state) state->get_stateValue(&value);
            return value;
        };
        EXPECT_EQ(stateNow(), 1);
        EXPECT_EQ(stateNow(), 1);
        EXPECT_EQ(bundle->checkForUpdate(), kBusy);
        EXPECT_EQ(stateNow(), 1) << "a failed check is no check";
        EXPECT_EQ(bundle->checkForUpdate(), S_OK);
        EXPECT_EQ(stateNow(), 1) << "polls count from the check on";
        EXPECT_EQ(stateNow(), 4);
    }
    ASSERT_TRUE(StandInUpdater::WaitForNoServer());
}

TEST_F(StandInUpdaterTest, CallLogRecordsTheConversationOfABusyRetry) {
    WriteScenario(
        "app VELTRANE 4.1.0.0 4.2.0.0\n"
        "states 7 4\n"
        "downloaded 1\n"
        "total 4\n"
        "fail checkForUpdate 1 0xA043081D\n");
    {
        const ComPtr<IUpdaterWeb> updaterWeb = Connect();
        ASSERT_TRUE(updaterWeb);
        ComPtr<IAppBundleWeb> bundle = NewBundle(updaterWeb);
        ASSERT_TRUE(bundle);
        ASSERT_HRESULT_SUCCEEDED(bundle->initialize());
        ASSERT_HRESULT_SUCCEEDED(bundle->createAllInstalledApps());
        LONG count = 0;
        ASSERT_HRESULT_SUCCEEDED(bundle->get_length(&count));
        const ComPtr<IAppWeb> app = AppAt(bundle, 0);
        ASSERT_TRUE(app);
        ASSERT_EQ(kBusy, bundle->checkForUpdate());
        bundle = NewBundle(updaterWeb);
        ASSERT_TRUE(bundle);
        ASSERT_HRESULT_SUCCEEDED(bundle->initialize());
        for (int poll = 0; poll < 2; ++poll) {
            AppIdOf(app);
            ComPtr<IDispatch> version;
            ASSERT_HRESULT_SUCCEEDED(app->get_currentVersionWeb(&version));
            VersionText(version);
            const ComPtr<IWebAppState> state = CurrentState(app);
            ASSERT_TRUE(state);
            LONG value = 0;
            ASSERT_HRESULT_SUCCEEDED(state->get_stateValue(&value));
            if (value == 7) {
                ULONG bytes = 0;
                ASSERT_HRESULT_SUCCEEDED(state->get_bytesDownloaded(&bytes));
                ASSERT_HRESULT_SUCCEEDED(state->get_totalBytesToDownload(&bytes));
            } else {
                ASSERT_HRESULT_SUCCEEDED(app->get_nextVersionWeb(&version));
                VersionText(version);
            }
        }
    }
    ASSERT_TRUE(StandInUpdater::WaitForNoServer());
    const std::vector<std::string> expected = {
        "server start -Embedding",
        "factory#1 CreateInstance(IUpdaterWeb) -> 0x00000000 updaterWeb#1",
        "updaterWeb#1 createAppBundleWeb() -> 0x00000000 bundle#1",
        "bundle#1 initialize() -> 0x00000000",
        "bundle#1 createAllInstalledApps() -> 0x00000000",
        "bundle#1 get_length() -> 0x00000000 1",
        "bundle#1 get_appWeb(0) -> 0x00000000 app#1@VELTRANE",
        "bundle#1 checkForUpdate() -> 0xA043081D",
        "updaterWeb#1 createAppBundleWeb() -> 0x00000000 bundle#2",
        "bundle#2 initialize() -> 0x00000000",
        "app#1@VELTRANE get_appId() -> 0x00000000 \"VELTRANE\"",
        "app#1@VELTRANE get_currentVersionWeb() -> 0x00000000 version#1@VELTRANE",
        "version#1@VELTRANE get_version() -> 0x00000000 \"4.1.0.0\"",
        "app#1@VELTRANE get_currentState() -> 0x00000000 state#1@VELTRANE poll=1",
        "state#1@VELTRANE get_stateValue() -> 0x00000000 7",
        "state#1@VELTRANE get_bytesDownloaded() -> 0x00000000 1",
        "state#1@VELTRANE get_totalBytesToDownload() -> 0x00000000 4",
        "app#1@VELTRANE get_appId() -> 0x00000000 \"VELTRANE\"",
        "app#1@VELTRANE get_currentVersionWeb() -> 0x00000000 version#2@VELTRANE",
        "version#2@VELTRANE get_version() -> 0x00000000 \"4.1.0.0\"",
        "app#1@VELTRANE get_currentState() -> 0x00000000 state#2@VELTRANE poll=2",
        "state#2@VELTRANE get_stateValue() -> 0x00000000 4",
        "app#1@VELTRANE get_nextVersionWeb() -> 0x00000000 version#3@VELTRANE",
        "version#3@VELTRANE get_version() -> 0x00000000 \"4.2.0.0\"",
        "server stop last-release",
    };
    EXPECT_EQ(expected, CallLog());
}

TEST_F(StandInUpdaterTest, ServerEndsCleanlyOnlyAfterTheLastObjectIsReleased) {
    WriteScenario("app VELTRANE 4.1.0.0\nstates 13\nprogress 40\n");
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ComPtr<IUpdaterWeb> updaterWeb = Connect();
        ASSERT_TRUE(updaterWeb);
        const UniqueHandle server = OpenServerProcess();
        ComPtr<IAppBundleWeb> bundle = NewBundle(updaterWeb);
        ASSERT_TRUE(bundle);
        ASSERT_HRESULT_SUCCEEDED(bundle->createAllInstalledApps());
        ComPtr<IAppWeb> app = AppAt(bundle, 0);
        ASSERT_TRUE(app);
        ComPtr<IWebAppState> state = CurrentState(app);
        ASSERT_TRUE(state);

        // Each release but the last leaves a working server behind.
        updaterWeb.Reset();
        bundle.Reset();
        EXPECT_EQ(L"VELTRANE", AppIdOf(app));
        app.Reset();
        LONG progress = 0;
        EXPECT_HRESULT_SUCCEEDED(state->get_installProgress(&progress));
        EXPECT_EQ(40, progress);
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(server.get(), 0));

        state.Reset();
        ExpectEndsCleanly(server, kServerExitBoundMs);
        EXPECT_TRUE(ProcessIdsNamed(kStandInImageName).empty());
        const std::vector<std::string> log = CallLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ("server stop last-release", log.back());
    }
}

TEST_F(StandInUpdaterTest, IdleTimeoutEndsAServerWhoseClientStoppedCalling) {
    WriteScenario("idle_timeout_ms 1500\napp VELTRANE 4.1.0.0\nstates 1\n");
    const ComPtr<IUpdaterWeb> updaterWeb = Connect();
    ASSERT_TRUE(updaterWeb);
    const ComPtr<IAppBundleWeb> bundle = NewBundle(updaterWeb);
    ASSERT_TRUE(bundle);
    const UniqueHandle server = OpenServerProcess();

    ExpectEndsCleanly(server, kIdleServerExitBoundMs);
    EXPECT_TRUE(FAILED(bundle->initialize())) << "the held objects are gone with the server";
    const std::vector<std::string> log = CallLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("server stop idle-timeout", log.back());
}

TEST_F(StandInUpdaterTest, ABlockedCallWaitsForItsEventWhileOtherCallsGoOnAndTheServerStays) {
    const std::string event = "Local\\StandInTestResume" + std::to_string(GetCurrentProcessId());
    const UniqueHandle resume(CreateEventA(nullptr, TRUE, FALSE, event.c_str()));
    ASSERT_TRUE(resume);
    WriteScenario("idle_timeout_ms 1500\nblock get_length 1 until " + event + "\n");
    HRESULT blockedResult = E_FAIL;
    std::thread blocked([&] {
        const UniqueComApartment apartment = EnterComApartment(COINIT_MULTITHREADED);
        const ComPtr<IUpdaterWeb> updaterWeb = Connect();
        const ComPtr<IAppBundleWeb> bundle = updaterWeb ? NewBundle(updaterWeb) : nullptr;
        LONG count = -1;
        if (bundle) blockedResult = bundle->get_length(&count);
    });
    struct LetGo {
        const UniqueHandle& resume;
        std::thread& thread;
        ~LetGo() {
            SetEvent(resume.get());
            if (thread.joinable()) thread.join();
        }
    } letGo{resume, blocked};
    ASSERT_TRUE(
        WaitUntil([&] { return !CallLog().empty() && CallLog().back() == "server blocking bundle#1 get_length"; },
                  kCheckBoundMs));

    const ComPtr<IUpdaterWeb> other = Connect();
    ASSERT_TRUE(other);
    const ComPtr<IAppBundleWeb> otherBundle = NewBundle(other);
    ASSERT_TRUE(otherBundle);
    EXPECT_EQ(S_OK, otherBundle->initialize()) << "calls of other sessions are answered meanwhile";
    const UniqueHandle server = OpenServerProcess();
    // Twice the idle timeout with no call but the blocked one: the call under way keeps the server.
    Sleep(3000);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(server.get(), 0));

    SetEvent(resume.get());
    blocked.join();
    EXPECT_EQ(S_OK, blockedResult);
    const std::vector<std::string> log = CallLog();
    const auto blockedLine = std::find(log.begin(), log.end(), "server blocking bundle#1 get_length");
    ASSERT_NE(blockedLine, log.end());
    EXPECT_NE(std::find(blockedLine, log.end(), "bundle#1 get_length() -> 0x00000000 0"), log.end())
        << "the call's line follows when it returns";
}

// Calls methods by name through IDispatch, as a script would, instead of through the interface's
// own functions.
TEST_F(StandInUpdaterTest, LateBoundCallsGoThroughTheTypeLibrary) {
    WriteScenario("app VELTRANE 4.1.0.0\nstates 7 6\n");
    const ComPtr<IUpdaterWeb> updaterWeb = Connect();
    ASSERT_TRUE(updaterWeb);
    const ComPtr<IAppBundleWeb> bundle = NewBundle(updaterWeb);
    ASSERT_TRUE(bundle);

    const auto dispatchId = [](IDispatch* object, const wchar_t* name) {
        DISPID id = DISPID_UNKNOWN;
        // GetIDsOfNames takes non-const strings although it only reads them, hence the cast.
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        EXPECT_HRESULT_SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
        return id;
    };
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = SysAllocString(L"VELTRANE");
    // One positional argument and no named ones. The argument still owns its string, which
    // VariantClear frees after the call.
    DISPPARAMS oneArgument = {&argument, nullptr, 1, 0};
    EXPECT_HRESULT_SUCCEEDED(bundle->Invoke(dispatchId(bundle.Get(), L"createInstalledApp"), IID_NULL,
                                            LOCALE_USER_DEFAULT, DISPATCH_METHOD, &oneArgument, nullptr, nullptr,
                                            nullptr));
    VariantClear(&argument);

    const ComPtr<IWebAppState> state = CurrentState(AppAt(bundle, 0));
    ASSERT_TRUE(state);
    DISPPARAMS noArguments = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_HRESULT_SUCCEEDED(state->Invoke(dispatchId(state.Get(), L"get_stateValue"), IID_NULL, LOCALE_USER_DEFAULT,
                                           DISPATCH_METHOD, &noArguments, &result, nullptr, nullptr));
    // The state that get_stateValue would write through its pointer comes back as the result of
    // Invoke, in a VARIANT holding a 32-bit integer. It is 7 because this is the application's
    // first poll.
    EXPECT_EQ(VT_I4, result.vt);
    EXPECT_EQ(7, result.lVal);

    ComPtr<ITypeInfo> typeInfo;
    ASSERT_HRESULT_SUCCEEDED(state->GetTypeInfo(0, LOCALE_USER_DEFAULT, &typeInfo));
    UniqueBstr typeName;
    // MEMBERID_NIL asks for the name of the type itself and not of one of its members.
    ASSERT_HRESULT_SUCCEEDED(typeInfo->GetDocumentation(MEMBERID_NIL, typeName.put(), nullptr, nullptr, nullptr));
    EXPECT_EQ(L"IWebAppState", BstrText(typeName));

    const std::vector<std::string> log = CallLog();
    ASSERT_GE(log.size(), 4u);
    // Index 3 follows the server start, CreateInstance and createAppBundleWeb lines. The
    // late-bound call is logged under its method name, as a direct call would be, and looking up
    // its id adds no line before it.
    EXPECT_EQ("bundle#1 createInstalledApp(\"VELTRANE\") -> 0x00000000", log[3]);
}

TEST_F(StandInUpdaterTest, UnregisterRemovesTheServerAndRegisterRestoresIt) {
    WriteScenario("app VELTRANE 4.1.0.0\nstates 1\n");
    const std::wstring keys[] = {
        L"Software\\Classes\\CLSID\\{E60CEA4D-7B3C-49D1-9B6E-9435B84BE300}",
        L"Software\\Classes\\Interface\\{098D98F0-6DD0-4323-A29F-D7DEDAEB1080}",
        L"Software\\Classes\\TypeLib\\{5C0F1E8A-3B7D-4E29-9A61-2D4B8C7E0F13}",
    };
    const auto keyExists = [](const std::wstring& path) {
        UniqueRegKey key;
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    };
    ASSERT_EQ(0u, UnregisterServer());
    for (const std::wstring& key : keys) {
        EXPECT_FALSE(keyExists(key));
    }
    ComPtr<IUpdaterWeb> updaterWeb;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateUpdaterWeb(updaterWeb));
    EXPECT_EQ(0u, UnregisterServer()) << "removing what is gone is no failure";

    ASSERT_EQ(0u, RegisterServer());
    for (const std::wstring& key : keys) {
        EXPECT_TRUE(keyExists(key));
    }
    updaterWeb = Connect();
    ASSERT_TRUE(updaterWeb);
    EXPECT_TRUE(NewBundle(updaterWeb));
}

}  // namespace
