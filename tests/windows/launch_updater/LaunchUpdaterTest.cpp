// LaunchUpdater with real processes: the updater's values in the prefix's
// registry, the stand-in programs beside this test program (which is the host
// here), and the processes that the command stops and starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HandleCensus.h"
#include "HangWatchdog.h"
#include "HostRecorder.h"
#include "ModuleFolder.h"
#include "RecordFile.h"
#include "ReenteringHost.h"
#include "RowName.h"
#include "Service/ServiceSDK/TrellanPlugin/ProcessList.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "TestBounds.h"
#include "TestProcesses.h"
#include "TrellanPluginTestSeam.h"
#include "UpdaterRegistry.h"
#include "WaitUntil.h"

using namespace zorv;
using namespace trellan;

namespace {

using launch_test::ReadRecord;
using test_registry::kUpdateKey;

// This is the process that the command stops. The front-end that it starts is TavroUpdater.exe,
// one letter longer, so the two names must be kept apart.
constexpr const wchar_t* kUpdaterProcessName = L"TavroUpdate.exe";
constexpr const wchar_t* kVeltraneName = L"Veltrane.exe";

using Line = std::pair<std::uint32_t, std::wstring>;
using Lines = std::vector<Line>;
using ReplyEntries = std::vector<std::pair<std::string, std::wstring>>;

// These paths are built by functions since the folder is known at run time. Names are appended
// directly, so ModuleFolder() has to end in a separator.
std::wstring UpdaterRoot() { return ModuleFolder() + L"updater_root\\"; }
std::wstring FrontEnd() { return UpdaterRoot() + L"2.0.1.5\\TavroUpdater.exe"; }
std::wstring FrontEndRecord() { return FrontEnd() + launch_test::kFrontEndRecordSuffix; }
std::wstring Veltrane() { return ModuleFolder() + kVeltraneName; }
std::wstring VeltraneRecord() { return Veltrane() + launch_test::kHostAppRecordSuffix; }
// A second Veltrane.exe, where a search of the current folder would find it.
std::wstring PlantedFolder() { return ModuleFolder() + L"planted\\"; }

std::optional<std::vector<std::wstring>> WaitForRecord(const std::wstring& path) {
    std::optional<std::vector<std::wstring>> record;
    WaitUntil(
        [&] {
            record = ReadRecord(path);
            return record.has_value();
        },
        kLaunchedProgramBoundMs);
    return record;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message(buffer, length);
    LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message;
}

// A stand-in updater process that the test starts; terminated when the
// object goes if it still runs.
class UpdaterProcess {
public:
    // Differs from the 0 that the plug-in's termination gives, so a process ended by this cleanup
    // is not mistaken for one that the command stopped.
    static constexpr DWORD kEndedByTest = 99;

    explicit UpdaterProcess(const std::wstring& program) {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        std::wstring commandLine = L"\"" + program + L"\"";
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &started)) {
            CloseHandle(started.hThread);
            process_ = UniqueHandle(started.hProcess);
        }
    }
    ~UpdaterProcess() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.get(), kEndedByTest);
            WaitForSingleObject(process_.get(), kLaunchedProgramBoundMs);
        }
    }
    UpdaterProcess(const UpdaterProcess&) = delete;
    UpdaterProcess& operator=(const UpdaterProcess&) = delete;

    bool Started() const { return static_cast<bool>(process_); }
    // The exit code once the process has ended; nothing while it still runs
    // after kLaunchedProgramBoundMs.
    std::optional<DWORD> WaitForExit() const {
        if (WaitForSingleObject(process_.get(), kLaunchedProgramBoundMs) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

private:
    UniqueHandle process_;
};

class CurrentFolderScope {
public:
    explicit CurrentFolderScope(const std::wstring& folder) {
        // The first call returns the size with the closing zero, the second the length without it,
        // so the second resize cuts the zero off. For C:\\Test that is 8, then 7.
        previous_.resize(GetCurrentDirectoryW(0, nullptr));
        previous_.resize(GetCurrentDirectoryW(static_cast<DWORD>(previous_.size()), previous_.data()));
        SetCurrentDirectoryW(folder.c_str());
    }
    // The current folder belongs to the whole process, so it must be put back before other tests
    // use relative paths.
    ~CurrentFolderScope() { SetCurrentDirectoryW(previous_.c_str()); }
    CurrentFolderScope(const CurrentFolderScope&) = delete;
    CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;

private:
    std::wstring previous_;
};

// Moves a file out of the way for one test and puts it back afterwards,
// removing whatever the test left at its place.
class FileSetAside {
public:
    // aside_ is built from path_, which works because path_ is declared first and members are
    // initialised in the order of declaration. Swapping the two fields would read a string that
    // does not exist yet.
    explicit FileSetAside(std::wstring path) : path_(std::move(path)), aside_(path_ + L".set-aside") {
        moved_ = MoveFileExW(path_.c_str(), aside_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    ~FileSetAside() {
        // If the move failed, the original is still at its place, and going on would delete it.
        if (!moved_) return;
        DeleteFileW(path_.c_str());
        MoveFileExW(aside_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    FileSetAside(const FileSetAside&) = delete;
    FileSetAside& operator=(const FileSetAside&) = delete;

    bool Moved() const { return moved_; }

private:
    std::wstring path_;
    std::wstring aside_;
    bool moved_ = false;
};

bool SetDebugPrivilege(bool enabled) {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.put())) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
    if (!LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &privileges.Privileges[0].Luid)) return false;
    // AdjustTokenPrivileges also returns success when the token does not hold the privilege and
    // says so through the last error alone, so both are checked, with no other call in between.
    return AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
}

std::uint64_t LuidValue(const LUID& luid) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}

// Every privilege that the process's token holds, with its attributes, as
// GetTokenInformation(TokenPrivileges) reports them; empty when it cannot.
using PrivilegeStates = std::vector<std::pair<std::uint64_t, DWORD>>;
PrivilegeStates TokenPrivilegeStates() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    DWORD bytes = 0;
    GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &bytes);
    std::vector<unsigned char> buffer(bytes);
    if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), bytes, &bytes)) return {};
    const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    PrivilegeStates states;
    for (DWORD i = 0; i < list->PrivilegeCount; ++i)
        states.emplace_back(LuidValue(list->Privileges[i].Luid), list->Privileges[i].Attributes);
    return states;
}

bool DebugPrivilegeEnabled() {
    LUID debug{};
    if (!LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &debug)) return false;
    for (const auto& [luid, attributes] : TokenPrivilegeStates())
        if (luid == LuidValue(debug)) return (attributes & SE_PRIVILEGE_ENABLED) != 0;
    return false;
}

// Every entry as key and text, so that a whole reply compares at once.
ReplyEntries Entries(const TavroValueSet& reply) {
    ReplyEntries entries;
    for (const TavroValueSet::Entry& entry : reply.Entries()) {
        // GetText() is called for text values alone. Any other type becomes a marker that makes
        // the comparison fail visibly.
        entries.emplace_back(entry.key,
                             entry.value.GetType() == ValueType::WString ? entry.value.GetText() : L"<not a text>");
    }
    return entries;
}

class LaunchUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_registry::ResetUpdateKey();
        EndProcessesNamed(kVeltraneName, 0);
        for (const std::wstring& record : {FrontEndRecord(), VeltraneRecord()}) DeleteFileW(record.c_str());
        plugin_ = new TrellanPlugin(1);
        host_.Attach(plugin_);
    }

    void TearDown() override {
        // The fixture holds one reference from new and gives it up here, after the test body has
        // finished with the pointer.
        plugin_->Release();
        EndProcessesNamed(kVeltraneName, 0);
        test_registry::ResetUpdateKey();
    }

    static void RegisterUpdater(const std::wstring& mainProgramPath, const std::wstring& version) {
        test_registry::SetString(kUpdateKey, L"path", mainProgramPath);
        test_registry::SetString(kUpdateKey, L"version", version);
    }
    static void RegisterInstalledFrontEnd() { RegisterUpdater(UpdaterRoot() + L"Main.exe", L"2.0.1.5"); }

    TavroValueSet Send(TavroValueSet* request) {
        TavroValueSet reply;
        // The call itself returns 0 in every case sent through here, refused requests included.
        // The outcome is in the reply, so that is what the tests compare.
        EXPECT_EQ(0, plugin_->LaunchUpdater(nullptr, request, &reply));
        return reply;
    }

    TavroValueSet Launch(const std::wstring& app) {
        TavroValueSet request;
        request.SetString("Cmd", L"LaunchUpdater");
        request.SetString("App", app);
        return Send(&request);
    }

    // The lines logged since the last call.
    Lines TakeLines() {
        // The recorder keeps all its lines, and linesTaken_ remembers how many were handed out. If
        // one was taken and there are three now, the last two are returned. A test that wants
        // later lines alone calls this once and drops the result.
        const std::vector<LoggedLine> all = host_.Lines();
        Lines fresh;
        for (std::size_t i = linesTaken_; i < all.size(); ++i) fresh.emplace_back(all[i].level, all[i].text);
        linesTaken_ = all.size();
        return fresh;
    }

    TrellanPlugin* plugin_ = nullptr;
    HostRecorder host_;
    std::size_t linesTaken_ = 0;
};

const Line kPleaseSpecifyLine{4, L"[LaunchUpdater] Please specify the App name."};
const Line kOkToVeltraneLine{4, L"[LaunchUpdater] LaunchUpdater OK to VELTRANE"};
// The log names the caller in capitals whatever spelling was sent; the tests that expect this line
// send "Lumora".
const Line kOkToLumoraLine{4, L"[LaunchUpdater] LaunchUpdater OK to LUMORA"};

using FillRequest = std::function<void(TavroValueSet*)>;

FillRequest WithAppText(std::wstring text) {
    // The text is captured by value, since the function runs long after the parameter is gone.
    return [text](TavroValueSet* request) { request->SetString("App", text); };
}

struct UnusableRequestCase {
    const char* name;
    FillRequest fill;  // empty: no request at all
};

const UnusableRequestCase kUnusableRequestCases[] = {
    {"NullRequest", nullptr},
    {"NoApp", [](TavroValueSet* request) { request->SetString("Cmd", L"LaunchUpdater"); }},
    {"AppNotAText",
     [](TavroValueSet* request) { request->SetValue("App", TavroValueSet::ZorvValue(std::int32_t{1})); }},
    // Texts that would add arguments to the front-end's command line or change
    // them, whoever the caller claims to be.
    {"EmptyText", WithAppText(L"")},
    {"InnerSpace", WithAppText(L"VEL TRANE")},
    {"TrailingSpace", WithAppText(L"Lumora ")},
    {"Quoted", WithAppText(L"\"VELTRANE\"")},
    {"InnerQuote", WithAppText(L"a\"b")},
    {"Tab", WithAppText(L"a\tb")},
    {"LineFeed", WithAppText(L"a\nb")},
    {"ControlCharacter", WithAppText(L"a\x01"
                                     L"b")},
    {"Delete", WithAppText(L"a\x7F")},
    {"NoBreakSpace", WithAppText(L"a\u00A0b")},
    {"IdeographicSpace", WithAppText(L"a\u3000b")},
};

class LaunchUpdaterUnusableRequestTest : public LaunchUpdaterTest,
                                         public ::testing::WithParamInterface<UnusableRequestCase> {};

TEST_P(LaunchUpdaterUnusableRequestTest, RequestWithoutAUsableAppTextIsAskedForTheNameAndStartsNothing) {
    const UnusableRequestCase& c = GetParam();
    // The front-end is registered and would be found, so that a request which starts nothing was
    // stopped by its App text and not by a missing program.
    RegisterInstalledFrontEnd();
    TavroValueSet request;
    if (c.fill) c.fill(&request);
    // An empty fill function stands for a null request pointer, which must get the same answer as
    // a request without App.
    EXPECT_EQ(Entries(Send(c.fill ? &request : nullptr)),
              (ReplyEntries{{"LaunchUpdater", L"Please specify the App name."}}));
    EXPECT_EQ(TakeLines(), Lines{kPleaseSpecifyLine});

    // The front-end was not even looked for, and nothing was started.
    EXPECT_EQ(plugin_->UpdaterPathText(), L"");
    // The Veltrane check looks for a running process, the front-end check for the record that it
    // leaves.
    EXPECT_TRUE(ProcessIdsNamed(kVeltraneName).empty());
    EXPECT_FALSE(FileExists(FrontEndRecord()));
}

INSTANTIATE_TEST_SUITE_P(Requests, LaunchUpdaterUnusableRequestTest, ::testing::ValuesIn(kUnusableRequestCases),
                         RowName());

struct FrontEndLookupCase {
    const char* name;
    std::wstring mainProgramPath;
    std::wstring version;
    std::wstring currentFolder;  // empty: left as it is
    std::wstring expectedPath;
    bool expectedFound;
};

// The paths lie beside this test program, known once it runs.
std::vector<FrontEndLookupCase> FrontEndLookupCases() {
    std::wstring forwardRoot = UpdaterRoot();
    for (wchar_t& c : forwardRoot)
        if (c == L'\\') c = L'/';
    return {
        {"MainProgramPath", UpdaterRoot() + L"Main.exe", L"2.0.1.5", L"", FrontEnd(), true},
        {"FolderEndingInASeparator", UpdaterRoot(), L"2.0.1.5", L"", FrontEnd(), true},
        {"ForwardSlashes", forwardRoot + L"Main.exe", L"2.0.1.5", L"", forwardRoot + L"2.0.1.5\\TavroUpdater.exe",
         true},
        {"NoSeparatorRelativeToTheCurrentFolder", L"Main.exe", L"2.0.1.5", UpdaterRoot(), L"2.0.1.5\\TavroUpdater.exe",
         true},
        {"VersionFolderWithoutAFrontEnd", UpdaterRoot() + L"Main.exe", L"9.9.9.9", L"",
         UpdaterRoot() + L"9.9.9.9\\TavroUpdater.exe", false},
    };
}

class LaunchUpdaterFrontEndLookupTest : public LaunchUpdaterTest,
                                        public ::testing::WithParamInterface<FrontEndLookupCase> {};

TEST_P(LaunchUpdaterFrontEndLookupTest, FrontEndIsLookedForInTheVersionFolderBesideTheMainProgram) {
    const FrontEndLookupCase& c = GetParam();
    RegisterUpdater(c.mainProgramPath, c.version);
    // Held in an optional so that the current folder changes just for the row that names one; the
    // old folder comes back when the test ends.
    std::optional<CurrentFolderScope> folder;
    if (!c.currentFolder.empty()) folder.emplace(c.currentFolder);
    EXPECT_EQ(TrellanPluginTestSeam::IsUpdaterExist(*plugin_), c.expectedFound);
    EXPECT_EQ(plugin_->UpdaterPathText(), c.expectedPath);
    EXPECT_EQ(TakeLines(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Paths, LaunchUpdaterFrontEndLookupTest, ::testing::ValuesIn(FrontEndLookupCases()), RowName());

struct UnusableRegistryValueCase {
    const char* name;
    void (*spoil)();
};

// A number where a text is expected counts the same as a missing value, for the path as well as
// for the version.
const UnusableRegistryValueCase kUnusableRegistryValueCases[] = {
    {"VersionStoredAsANumber", [] { test_registry::SetDword(kUpdateKey, L"version", 2); }},
    {"PathStoredAsANumber", [] { test_registry::SetDword(kUpdateKey, L"path", 2); }},
    {"VersionMissing", [] { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateKey, L"version"); }},
    {"PathMissing", [] { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateKey, L"path"); }},
};

class LaunchUpdaterRegistryValueTest : public LaunchUpdaterTest,
                                       public ::testing::WithParamInterface<UnusableRegistryValueCase> {};

TEST_P(LaunchUpdaterRegistryValueTest, UnusableRegistryValueMeansNoFrontEndWithoutALogLine) {
    RegisterInstalledFrontEnd();
    // A first successful probe fills in the path; without it the empty path checked below would
    // prove nothing.
    ASSERT_TRUE(TrellanPluginTestSeam::IsUpdaterExist(*plugin_));
    GetParam().spoil();
    EXPECT_FALSE(TrellanPluginTestSeam::IsUpdaterExist(*plugin_));
    // The path of the earlier probe is gone.
    EXPECT_EQ(plugin_->UpdaterPathText(), L"");
    EXPECT_EQ(TakeLines(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Values, LaunchUpdaterRegistryValueTest, ::testing::ValuesIn(kUnusableRegistryValueCases),
                         RowName());

TEST_F(LaunchUpdaterTest, MissingUpdateKeyMeansNoFrontEndAndStaysMissing) {
    RegisterInstalledFrontEnd();
    ASSERT_TRUE(TrellanPluginTestSeam::IsUpdaterExist(*plugin_));
    test_registry::ResetUpdateKey();

    EXPECT_FALSE(TrellanPluginTestSeam::IsUpdaterExist(*plugin_));
    // Unlike an unusable value, which clears the path, a missing key leaves the path of the last
    // probe in place.
    EXPECT_EQ(plugin_->UpdaterPathText(), FrontEnd());
    EXPECT_EQ(TakeLines(), Lines{});
    UniqueRegKey probe;
    // Looking for the values must not create the key as a side effect.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateKey, 0, KEY_READ, probe.put()), ERROR_FILE_NOT_FOUND);
}

TEST_F(LaunchUpdaterTest, ExistenceTestThatCannotDecideIsLoggedAndMeansNoFrontEnd) {
    RegisterUpdater(L"\\\\nohost\\share\\Main.exe", L"2.0.1.5");
    const std::wstring expectedPath = L"\\\\nohost\\share\\2.0.1.5\\TavroUpdater.exe";
    // Wine answers ERROR_BAD_DEV_TYPE for a share that it cannot reach; Windows
    // answers "bad network path", which means plainly that nothing is there.
    SetLastError(0);
    // The test asks the system first which error it gives for this path, because that differs
    // between systems. Errors that plainly mean "not there" skip the test, as the plug-in has
    // nothing to log for them.
    GetFileAttributesW(expectedPath.c_str());
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH ||
        error == ERROR_INVALID_NAME)
        GTEST_SKIP() << "this system reports error " << error << ", which means nothing is there";

    EXPECT_FALSE(TrellanPluginTestSeam::IsUpdaterExist(*plugin_));
    EXPECT_EQ(plugin_->UpdaterPathText(), expectedPath);
    // The failed existence test appears as one line of level 2, with the error number and the
    // system's own text for it.
    EXPECT_EQ(TakeLines(), (Lines{{2, L"[IsUpdaterExist] Exception Error = GetFileAttributesW failed with error " +
                                          std::to_wstring(error) + L": " + SystemMessage(error)}}));
}

// Format directives in the path must reach the log as plain text.
std::wstring FolderWithFormatDirectives() { return UpdaterRoot() + L"100%d%%\\"; }

struct MissingFrontEndCase {
    const char* name;
    std::wstring app;
    ReplyEntries reply;
    Lines lines;
};

// The path lies beside this test program, known once it runs.
std::vector<MissingFrontEndCase> MissingFrontEndCases() {
    // The folder name holds %d and %%. If the path were used as a format string, the logged line
    // would no longer equal this text.
    const std::wstring expectedPath = FolderWithFormatDirectives() + L"2.0.1.5\\TavroUpdater.exe";
    return {
        {"Veltrane",
         L"VELTRANE",
         {{"LaunchUpdater", L"TavroUpdater.exe not exist!"}},
         {{4, L"[LaunchUpdater] TavroUpdater.exe (" + expectedPath + L") not exist to VELTRANE"}}},
        {"Lumora", L"lumora", {{"TrellanPlugin", L"LaunchUpdater,TavroUpdater.exe not exist!"}}, {{4, expectedPath}}},
    };
}

class LaunchUpdaterMissingFrontEndTest : public LaunchUpdaterTest,
                                         public ::testing::WithParamInterface<MissingFrontEndCase> {};

// Veltrane gets its answer under the command's name and a full sentence in the log. Lumora, here
// sent in lower case, gets one text under "TrellanPlugin" that starts with the command's name, and
// its log line is the bare path.
TEST_P(LaunchUpdaterMissingFrontEndTest, MissingFrontEndIsReportedInTheCallersShapeWithThePathAsIs) {
    const MissingFrontEndCase& c = GetParam();
    RegisterUpdater(FolderWithFormatDirectives() + L"Main.exe", L"2.0.1.5");
    EXPECT_EQ(Entries(Launch(c.app)), c.reply);
    EXPECT_EQ(TakeLines(), c.lines);
    EXPECT_TRUE(ProcessIdsNamed(kVeltraneName).empty());
}

INSTANTIATE_TEST_SUITE_P(Callers, LaunchUpdaterMissingFrontEndTest, ::testing::ValuesIn(MissingFrontEndCases()),
                         RowName());

TEST_F(LaunchUpdaterTest, EveryRunningUpdaterProcessIsTerminatedWhateverItsLetterCase) {
    RegisterInstalledFrontEnd();
    // Two copies with different spellings of the same name, each in its own folder, run at once.
    const UpdaterProcess upper(ModuleFolder() + L"updater_processes\\upper\\TavroUpdate.exe");
    const UpdaterProcess lower(ModuleFolder() + L"updater_processes\\lower\\tavroUPDATE.exe");
    ASSERT_TRUE(upper.Started());
    ASSERT_TRUE(lower.Started());
    // Exactly two must run beforehand, since each terminated process adds a log line and a third
    // would break the comparison below.
    ASSERT_EQ(ProcessIdsNamed(kUpdaterProcessName).size(), 2u);

    EXPECT_EQ(Entries(Launch(L"Lumora")), (ReplyEntries{{"TrellanPlugin", L"LaunchUpdater,OK!"}}));
    const Line terminated{4, L"[StopTavroUpdate] TerminateProcess result = 1"};
    // The order shows that the running updaters are stopped before success is reported.
    EXPECT_EQ(TakeLines(), (Lines{terminated, terminated, kOkToLumoraLine}));
    // Exit code 0 is TerminateProcess's; a stand-in that ends by itself gives another.
    EXPECT_EQ(upper.WaitForExit(), std::optional<DWORD>(0));
    EXPECT_EQ(lower.WaitForExit(), std::optional<DWORD>(0));
    // Stopping the old processes does not take the place of the launch: the front-end must still
    // have been started.
    EXPECT_TRUE(WaitForRecord(FrontEndRecord()).has_value());
}

struct AppTextCase {
    const char* name;
    const wchar_t* app;
};

// Characters that mean something to a formatter, a shell or a path parser, but do not split an
// argument. They must pass through unchanged, whereas spaces, quotes and control characters are
// refused outright.
const AppTextCase kAppTextCases[] = {
    {"Veltrane", L"VELTRANE"},
    {"MixedCaseLumora", L"lUMORA"},
    {"DashUnderscoreAndDot", L"Veltrane-Beta_2.0"},
    {"NonAscii", L"\u00C4rger\u2013App"},
    {"FormatDirectives", L"100%d%s"},
    {"Backslashes", L"back\\slash\\"},
    {"ShellOperators", L"a&b^c|d<e>f"},
};

class LaunchUpdaterAppTextTest : public LaunchUpdaterTest, public ::testing::WithParamInterface<AppTextCase> {};

TEST_P(LaunchUpdaterAppTextTest, FrontEndReceivesTheAppTextExactlyAsSent) {
    const std::wstring app = GetParam().app;
    RegisterInstalledFrontEnd();
    Launch(app);
    const std::optional<std::vector<std::wstring>> record = WaitForRecord(FrontEndRecord());
    ASSERT_TRUE(record.has_value());
    // The record's three lines are the argument count, the first argument and the raw command
    // line.
    ASSERT_EQ(record->size(), 3u);
    EXPECT_EQ((*record)[0], L"2");  // argc: the program and one argument
    EXPECT_EQ((*record)[1], app);
    const std::wstring& commandLine = (*record)[2];
    const std::wstring tail = L" " + app;
    // The raw command line is checked as well because argument parsing removes quotes: an App text
    // put in quotes would arrive as the same argument. The size is compared first so that the
    // subtraction cannot wrap.
    EXPECT_TRUE(commandLine.size() >= tail.size() &&
                commandLine.compare(commandLine.size() - tail.size(), tail.size(), tail) == 0)
        << ::testing::PrintToString(commandLine);
}

INSTANTIATE_TEST_SUITE_P(Apps, LaunchUpdaterAppTextTest, ::testing::ValuesIn(kAppTextCases), RowName());

TEST_F(LaunchUpdaterTest, LumoraIsAnsweredInItsLineShapeAndVeltraneIsNotStarted) {
    RegisterInstalledFrontEnd();
    EXPECT_EQ(Entries(Launch(L"Lumora")), (ReplyEntries{{"TrellanPlugin", L"LaunchUpdater,OK!"}}));
    EXPECT_EQ(TakeLines(), Lines{kOkToLumoraLine});
    // A started Veltrane stand-in stays running for a while, so it would show here.
    EXPECT_TRUE(ProcessIdsNamed(kVeltraneName).empty());
    // Waiting for the front-end's record gives the launch time to finish before the absence of
    // Veltrane's record is checked.
    ASSERT_TRUE(WaitForRecord(FrontEndRecord()).has_value());
    EXPECT_FALSE(FileExists(VeltraneRecord()));
}

TEST_F(LaunchUpdaterTest, VeltraneIsAnsweredInTheKeyedShapeAndItsProgramStartsFromTheHostFolder) {
    RegisterInstalledFrontEnd();
    // A Lumora request first: the next caller must not be taken for Lumora.
    Launch(L"Lumora");
    ASSERT_TRUE(WaitForRecord(FrontEndRecord()).has_value());
    // Drops the lines of the Lumora request, so that the comparison below sees the second request
    // alone.
    TakeLines();

    EXPECT_EQ(Entries(Launch(L"VELTRANE")), (ReplyEntries{{"LaunchUpdater", L"OK!"}}));
    EXPECT_EQ(TakeLines(), Lines{kOkToVeltraneLine});
    const std::optional<std::vector<std::wstring>> record = WaitForRecord(VeltraneRecord());
    ASSERT_TRUE(record.has_value());
    ASSERT_FALSE(record->empty());
    // The record starts with the path of the program that ran. Letter case is ignored, as Windows
    // paths do not depend on it.
    EXPECT_EQ(_wcsicmp((*record)[0].c_str(), Veltrane().c_str()), 0) << ::testing::PrintToString((*record)[0]);
    EXPECT_EQ(ProcessIdsNamed(kVeltraneName).size(), 1u);
}

TEST_F(LaunchUpdaterTest, VeltraneProgramThatCannotStartIsLoggedAndTheReplyStaysOk) {
    RegisterInstalledFrontEnd();
    const std::wstring notFound = L"[LaunchUpdater] Veltrane.exe not found beside the host: " + Veltrane();
    const std::wstring cannotStart = L"[LaunchUpdater] Veltrane.exe could not be started (" + Veltrane() + L"): error ";
    {
        SCOPED_TRACE("absent, with another Veltrane.exe in the current folder");
        // Restoring runs in reverse order: the current folder first, then the file. The real
        // program is thus back in place before the second block sets it aside again.
        const FileSetAside aside(Veltrane());
        ASSERT_TRUE(aside.Moved());
        const CurrentFolderScope planted(PlantedFolder());
        // Makes sure that the decoy is there. A start by bare name would search the current folder
        // and find it, so without the file the check for no running process would prove little.
        ASSERT_TRUE(FileExists(PlantedFolder() + kVeltraneName));
        EXPECT_EQ(Entries(Launch(L"VELTRANE")), (ReplyEntries{{"LaunchUpdater", L"OK!"}}));
        EXPECT_EQ(TakeLines(), (Lines{{2, notFound}, kOkToVeltraneLine}));
        // A started stand-in stays running for a while, so it would show here.
        EXPECT_TRUE(ProcessIdsNamed(kVeltraneName).empty());
    }
    {
        SCOPED_TRACE("not a program");
        const FileSetAside aside(Veltrane());
        ASSERT_TRUE(aside.Moved());
        // A text file under the program's name passes a test for existence but cannot be started,
        // which leads to the other log line. FileSetAside deletes it afterwards.
        ASSERT_TRUE(launch_test::WriteRecord(Veltrane(), {L"not a program"}));
        EXPECT_EQ(Entries(Launch(L"VELTRANE")), (ReplyEntries{{"LaunchUpdater", L"OK!"}}));
        const Lines lines = TakeLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].first, 2u);
        // Just the start of the line is compared, because the error number after it depends on the
        // system.
        EXPECT_EQ(lines[0].second.compare(0, cannotStart.size(), cannotStart), 0)
            << ::testing::PrintToString(lines[0].second);
        EXPECT_EQ(lines[1], kOkToVeltraneLine);
    }
    // Both blocks must have put the real program back, or later tests would fail for a reason that
    // is hard to find.
    EXPECT_TRUE(FileExists(Veltrane()));
}

struct ResendCase {
    const char* name;
    // Without a value the request is sent with no App at all.
    std::optional<std::wstring> app;
    std::wstring line;
    ReplyEntries reply;
};

// No front-end is registered, so nothing is started.
const ResendCase kResendCases[] = {
    {"NoApp", std::nullopt, kPleaseSpecifyLine.second, {{"LaunchUpdater", L"Please specify the App name."}}},
    {"NoFrontEnd",
     std::wstring(L"VELTRANE"),
     L"[LaunchUpdater] TavroUpdater.exe () not exist to VELTRANE",
     {{"LaunchUpdater", L"TavroUpdater.exe not exist!"}}},
};

class LaunchUpdaterResendTest : public LaunchUpdaterTest, public ::testing::WithParamInterface<ResendCase> {};

// A host whose log callback sends the same command again when it sees a given
// line, as a host that reacts to its log does.
TEST_P(LaunchUpdaterResendTest, ALogCallbackThatSendsTheCommandAgainIsAnswered) {
    const ResendCase& c = GetParam();
    test_registry::SetString(kUpdateKey, L"path", UpdaterRoot() + L"Main.exe");
    ReenteringHost host;
    bool resent = false;
    std::optional<ReplyEntries> resentReply;
    host.Attach(plugin_, [&](const std::wstring& line) {
        if (line != c.line || std::exchange(resent, true)) return;
        TavroValueSet again;
        host.Send(L"LaunchUpdater", c.app, &again);
        resentReply = Entries(again);
    });
    TavroValueSet reply;
    {
        const HangWatchdog watchdog("LaunchUpdater re-sent from its log line", kHostCallBoundMs);
        EXPECT_EQ(host.Send(L"LaunchUpdater", c.app, &reply), S_OK);
    }
    EXPECT_EQ(Entries(reply), c.reply);
    EXPECT_EQ(resentReply, std::optional<ReplyEntries>(c.reply));
    Lines logged;
    for (const LoggedLine& logLine : host.Lines()) logged.emplace_back(logLine.level, logLine.text);
    const Line trace{6, L"ProcessRequest, Cmd:LaunchUpdater"};
    const Line line{4, c.line};
    EXPECT_EQ(logged, (Lines{trace, line, trace, line}));
    EXPECT_TRUE(ProcessIdsNamed(kVeltraneName).empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, LaunchUpdaterResendTest, ::testing::ValuesIn(kResendCases), RowName());

// The stand-in updater of the tests below, started once each.
std::wstring UpdaterProgram() { return ModuleFolder() + L"updater_processes\\upper\\TavroUpdate.exe"; }

TEST_F(LaunchUpdaterTest, UpdaterProcessIsOpenedWithTheRightToEndItAndNoOther) {
    const UpdaterProcess updater(UpdaterProgram());
    ASSERT_TRUE(updater.Started());
    const std::vector<DWORD> ids = ProcessIdsNamed(kUpdaterProcessName);
    ASSERT_EQ(ids.size(), 1u);

    const UniqueHandle process = OpenProcessToEnd(ids[0]);
    ASSERT_TRUE(process);
    EXPECT_EQ(GrantedAccess(process.get()), std::optional<ACCESS_MASK>(PROCESS_TERMINATE));
    EXPECT_TRUE(TerminateProcess(process.get(), 0));
    EXPECT_EQ(updater.WaitForExit(), std::optional<DWORD>(0));
}

// Installs an observer of LaunchUpdater's privilege window for one test.
class PrivilegeWindowObserverScope {
public:
    explicit PrivilegeWindowObserverScope(PrivilegeWindowObserver* observer) { SetPrivilegeWindowObserver(observer); }
    ~PrivilegeWindowObserverScope() { SetPrivilegeWindowObserver(nullptr); }
    PrivilegeWindowObserverScope(const PrivilegeWindowObserverScope&) = delete;
    PrivilegeWindowObserverScope& operator=(const PrivilegeWindowObserverScope&) = delete;
};

// Notes the debug privilege's state whenever a termination is about to run.
// Only the test's own thread launches, so nothing else touches the list.
class PrivilegeSeenInsideWindow final : public PrivilegeWindowObserver {
public:
    void Busy() override {}
    void Inside() override { enabled.push_back(DebugPrivilegeEnabled()); }

    std::vector<bool> enabled;
};

struct PriorPrivilegeCase {
    const char* name;
    bool enabled;
};

const PriorPrivilegeCase kPriorPrivilegeCases[] = {{"WasDisabled", false}, {"WasEnabled", true}};

class LaunchUpdaterPriorPrivilegeTest : public LaunchUpdaterTest,
                                        public ::testing::WithParamInterface<PriorPrivilegeCase> {};

TEST_P(LaunchUpdaterPriorPrivilegeTest, TerminationRunsWithTheDebugPrivilegeAndTheTokenIsLeftAsItWas) {
    ASSERT_TRUE(SetDebugPrivilege(GetParam().enabled));
    ASSERT_EQ(DebugPrivilegeEnabled(), GetParam().enabled);
    const PrivilegeStates before = TokenPrivilegeStates();
    ASSERT_FALSE(before.empty());
    RegisterInstalledFrontEnd();
    const UpdaterProcess updater(UpdaterProgram());
    ASSERT_TRUE(updater.Started());
    PrivilegeSeenInsideWindow observer;
    const PrivilegeWindowObserverScope observing(&observer);

    EXPECT_EQ(Entries(Launch(L"Lumora")), (ReplyEntries{{"TrellanPlugin", L"LaunchUpdater,OK!"}}));
    EXPECT_EQ(TakeLines(), (Lines{{4, L"[StopTavroUpdate] TerminateProcess result = 1"}, kOkToLumoraLine}));
    EXPECT_EQ(observer.enabled, std::vector<bool>{true});
    EXPECT_EQ(TokenPrivilegeStates(), before);
    EXPECT_EQ(DebugPrivilegeEnabled(), GetParam().enabled);
    EXPECT_EQ(updater.WaitForExit(), std::optional<DWORD>(0));
    EXPECT_TRUE(WaitForRecord(FrontEndRecord()).has_value());
}

INSTANTIATE_TEST_SUITE_P(PriorStates, LaunchUpdaterPriorPrivilegeTest, ::testing::ValuesIn(kPriorPrivilegeCases),
                         RowName());

// Two launches at once, in the order that would undo each other's privilege.
// The first thread inside the window stays there, with the privilege enabled
// and its termination not yet made, until a second thread has found the
// window busy or has come in as well. The second, once inside, stays there
// until the first launch has finished, so that the first has put the
// privilege back while the second's termination is still to come. The waits'
// bound is one of liveness: they run out only when the other launch never
// comes.
class OverlappingLaunches final : public PrivilegeWindowObserver {
public:
    OverlappingLaunches()
        : firstInside_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          secondArrived_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          firstDone_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    void Busy() override {
        foundBusy_ = true;
        SetEvent(secondArrived_.get());
    }
    void Inside() override {
        if (++inside_ > 1) overlapped_ = true;
        NotePrivilege();
        if (!firstEntered_.exchange(true)) {
            SetEvent(firstInside_.get());
            firstHeldUntilSecond_ = WaitForSingleObject(secondArrived_.get(), kLaunchedProgramBoundMs) == WAIT_OBJECT_0;
        } else {
            SetEvent(secondArrived_.get());
            secondHeldUntilFirstDone_ = WaitForSingleObject(firstDone_.get(), kLaunchedProgramBoundMs) == WAIT_OBJECT_0;
        }
        NotePrivilege();
        --inside_;
    }

    bool WaitForFirstInside() const {
        return WaitForSingleObject(firstInside_.get(), kLaunchedProgramBoundMs) == WAIT_OBJECT_0;
    }
    void FirstLaunchDone() { SetEvent(firstDone_.get()); }
    bool FoundBusy() const { return foundBusy_; }
    bool FirstHeldUntilSecond() const { return firstHeldUntilSecond_; }
    bool SecondHeldUntilFirstDone() const { return secondHeldUntilFirstDone_; }
    bool Overlapped() const { return overlapped_; }
    bool EnabledWheneverInside() const { return enabledWheneverInside_; }

private:
    void NotePrivilege() {
        if (!DebugPrivilegeEnabled()) enabledWheneverInside_ = false;
    }

    const UniqueHandle firstInside_;
    const UniqueHandle secondArrived_;
    const UniqueHandle firstDone_;
    // Atomic: both launching threads write them.
    std::atomic<int> inside_{0};
    std::atomic<bool> firstEntered_{false};
    std::atomic<bool> foundBusy_{false};
    std::atomic<bool> firstHeldUntilSecond_{false};
    std::atomic<bool> secondHeldUntilFirstDone_{false};
    std::atomic<bool> overlapped_{false};
    std::atomic<bool> enabledWheneverInside_{true};
};

TEST_F(LaunchUpdaterTest, TwoLaunchesAtOnceTakeTurnsWithThePrivilegeAndLeaveItAsItWas) {
    ASSERT_TRUE(SetDebugPrivilege(false));
    const PrivilegeStates before = TokenPrivilegeStates();
    RegisterInstalledFrontEnd();
    const UpdaterProcess updater(UpdaterProgram());
    ASSERT_TRUE(updater.Started());
    OverlappingLaunches observer;
    const PrivilegeWindowObserverScope observing(&observer);

    ReplyEntries firstReply;
    std::thread first([&] {
        firstReply = Entries(Launch(L"Lumora"));
        observer.FirstLaunchDone();
    });
    // The updater still runs, so the second launch finds it too and goes for
    // the window while the first is inside.
    const bool firstInside = observer.WaitForFirstInside();
    const ReplyEntries secondReply = Entries(Launch(L"Lumora"));
    first.join();

    ASSERT_TRUE(firstInside);
    EXPECT_TRUE(observer.FirstHeldUntilSecond());
    EXPECT_TRUE(observer.SecondHeldUntilFirstDone());
    EXPECT_TRUE(observer.FoundBusy());
    EXPECT_FALSE(observer.Overlapped());
    EXPECT_TRUE(observer.EnabledWheneverInside());
    EXPECT_EQ(TokenPrivilegeStates(), before);
    EXPECT_FALSE(DebugPrivilegeEnabled());
    const ReplyEntries ok{{"TrellanPlugin", L"LaunchUpdater,OK!"}};
    EXPECT_EQ(firstReply, ok);
    EXPECT_EQ(secondReply, ok);
    EXPECT_EQ(updater.WaitForExit(), std::optional<DWORD>(0));
    EXPECT_TRUE(WaitForNoProcessNamed(L"TavroUpdater.exe", kLaunchedProgramBoundMs));
}

TEST_F(LaunchUpdaterTest, AdjustPrivilegeEnablesTheDebugPrivilege) {
    // Switched off first, since a privilege that was already on would let the test pass without
    // the call. An account that does not hold the privilege stops the test here.
    ASSERT_TRUE(SetDebugPrivilege(false));
    ASSERT_FALSE(DebugPrivilegeEnabled());

    EXPECT_EQ(TrellanPluginTestSeam::AdjustPrivilege(*plugin_), S_OK);
    EXPECT_TRUE(DebugPrivilegeEnabled());
    EXPECT_EQ(TakeLines(), Lines{});
}

}  // namespace
