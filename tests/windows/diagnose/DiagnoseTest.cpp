// zorvhost diagnose against broken updater states in the prefix's real
// registry: each state must give the finding that names its cause, the exit
// code must say whether a problem was found, HKEY_LOCAL_MACHINE must be the
// same before and after the run, byte for byte, and what the diagnosis says
// GetUpdateInfo answers must be what the plug-in answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ModuleFolder.h"
#include "PluginRequests.h"
#include "RowName.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "StandInUpdater.h"
#include "TestBounds.h"
#include "TestText.h"
#include "UpdaterRegistry.h"
#include "WinePath.h"

namespace {

using test_registry::AddClient;
using test_registry::ClientKey;
using test_registry::kUpdateKey;

constexpr const wchar_t* kClassKey = L"Software\\Classes\\CLSID\\{E60CEA4D-7B3C-49D1-9B6E-9435B84BE300}";
constexpr const wchar_t* kNewerClient = L"{5E1A7C30-0B7E-4C5D-9E2F-31A4B6C8D901}";
constexpr const wchar_t* kCurrentClient = L"{7C2B9D41-6F3A-4B8E-A1D2-5E6F7A8B9C02}";
constexpr int kExitProblemsFound = 5;

// The temp folder that the programs see, with a separator at its end.
std::wstring TempFolder() { return std::filesystem::temp_directory_path().make_preferred().wstring(); }

struct ProgramRun {
    DWORD exitCode = 0;
    std::string output;
    std::string errors;
};

std::string ReadFileText(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// A file in the temp folder that a child process writes its output to.
// Files, not pipes: a process that the child starts may inherit the handle
// and keep it open after the child has ended (under Wine the desktop process
// that the first window of a prefix starts does), and a pipe would then
// never reach its end.
class OutputFile {
public:
    explicit OutputFile(const wchar_t* kind)
        : path_(std::filesystem::temp_directory_path() /
                (L"diagnose_" + std::to_wstring(GetCurrentProcessId()) + L"_" + kind + L".txt")) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        handle_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    }
    ~OutputFile() {
        handle_.reset();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    HANDLE Handle() const { return handle_.get(); }
    std::string Text() const { return ReadFileText(path_); }

private:
    std::filesystem::path path_;
    zorv::UniqueHandle handle_;
};

// Runs a program with its output and errors written to files; the exit code
// is ~0 when it cannot be started or does not end in time.
ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments) {
    ProgramRun run{~0u, "", ""};
    const OutputFile output(L"output");
    const OutputFile errors(L"errors");
    if (!output.Handle() || !errors.Handle()) return run;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output.Handle();
    startup.hStdError = errors.Handle();
    PROCESS_INFORMATION started{};
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started))
        return run;
    const zorv::UniqueHandle process(started.hProcess);
    const zorv::UniqueHandle thread(started.hThread);
    if (WaitForSingleObject(process.get(), kProgramRunBoundMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.get(), &run.exitCode);
    run.output = output.Text();
    run.errors = errors.Text();
    return run;
}

// HKEY_LOCAL_MACHINE as the registry saves it: every key with its values and
// its time of last change, so that a rewrite of a value with the same data
// shows too. Wine saves the whole of HKLM to one file in a few milliseconds
// (Windows saves single hives only). Volatile keys are not saved; nothing
// that diagnose could create is volatile.
std::string ExportMachineKey() {
    zorv::UniqueHandle token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
        TOKEN_PRIVILEGES backup{};
        backup.PrivilegeCount = 1;
        backup.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &backup.Privileges[0].Luid))
            AdjustTokenPrivileges(token.get(), FALSE, &backup, 0, nullptr, nullptr);
    }
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       (L"diagnose_hklm_" + std::to_wstring(GetCurrentProcessId()) + L".reg");
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (RegSaveKeyW(HKEY_LOCAL_MACHINE, file.c_str(), nullptr) != ERROR_SUCCESS) return std::string();
    const std::string bytes = ReadFileText(file);
    std::filesystem::remove(file, ignored);
    return bytes;
}

// The first lines where two exports differ, for the failure message.
std::string FirstDifference(const std::string& before, const std::string& after) {
    std::istringstream a(before), b(after);
    std::string lineA, lineB;
    for (int line = 1;; ++line) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB) break;
        if (!moreA) lineA = "(end)";
        if (!moreB) lineB = "(end)";
        if (lineA != lineB) return "line " + std::to_string(line) + ":\n- " + lineA + "\n+ " + lineB;
    }
    return "none";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The first line with the verdict, about the subject, that holds the text; empty when none does.
std::string FindingLine(const std::string& output, const std::string& verdict, const std::string& subject,
                        const std::string& text) {
    std::string padded = verdict;
    padded.resize(8, ' ');
    for (const std::string& line : Lines(output)) {
        if (line.rfind(padded + subject + ": ", 0) == 0 && line.find(text) != std::string::npos) return line;
    }
    return std::string();
}

// The first finding about the subject, whatever its verdict.
std::string AnyFinding(const std::string& output, const std::string& subject) {
    for (const std::string& line : Lines(output)) {
        if (line.size() > 8 && line.compare(8, subject.size() + 2, subject + ": ") == 0) return line;
    }
    return std::string();
}

// What the diagnosis says about one subject: its verdict and a part of its text.
struct Expected {
    std::string verdict;
    std::string subject;
    std::string text;
};

struct BrokenState {
    const char* name;
    std::function<void()> breakState;
    std::vector<Expected> findings;
    bool touchesComRegistration = false;
    // A state that the update check survives gives warnings only, and exit code 0.
    bool problem = true;
};

std::string UpdateKeyName() { return "HKLM\\" + ToUtf8(kUpdateKey); }
std::string ClientName(const wchar_t* id) { return "HKLM\\" + ToUtf8(ClientKey(id)); }
const std::string kClassName = "HKLM\\Software\\Classes\\CLSID\\{E60CEA4D-7B3C-49D1-9B6E-9435B84BE300}";
constexpr const wchar_t* kClassesKey = L"Software\\Classes\\";
constexpr const wchar_t* kClassId = L"{E60CEA4D-7B3C-49D1-9B6E-9435B84BE300}";
// The updater's interfaces, whose registration the stand-in writes in both views.
constexpr const wchar_t* kInterfaces[] = {
    L"{A7E46A27-EC21-4961-B3F0-5CB3AE7C6B74}", L"{3043B269-660F-4B4C-8018-146CF34AFD4E}",
    L"{1DF332EF-2225-4E35-B5C4-821F1E5F68F1}", L"{3A9428BD-205E-4F6E-ADE7-CEEBC3714992}",
    L"{098D98F0-6DD0-4323-A29F-D7DEDAEB1080}"};
// Where else an updater may keep its state: the machine's 64-bit view, and the user's keys.
constexpr const wchar_t* kStateIn64BitView = L"SOFTWARE\\Tavro\\Update";

// Moves a key with everything below it.
void MoveKey(HKEY fromRoot, const std::wstring& from, HKEY toRoot, const std::wstring& to) {
    zorv::UniqueRegKey source, target;
    ASSERT_EQ(RegOpenKeyExW(fromRoot, from.c_str(), 0, KEY_READ, source.put()), ERROR_SUCCESS) << ToUtf8(from);
    ASSERT_EQ(RegCreateKeyExW(toRoot, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, target.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCopyTreeW(source.get(), nullptr, target.get()), ERROR_SUCCESS);
    source.reset();
    ASSERT_EQ(RegDeleteTreeW(fromRoot, from.c_str()), ERROR_SUCCESS);
}

void SetLocalServer(DWORD type, const std::wstring& command) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, (std::wstring(kClassKey) + L"\\LocalServer32").c_str(), nullptr, type,
                              command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

class Diagnose : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = TempFolder() + L"diagnose_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        std::filesystem::create_directories(scratch_ + L"updater\\2.0.1.5");
        std::ofstream(std::filesystem::path(scratch_ + L"updater\\TavroUpdate.exe")).put('\0');
        std::ofstream(std::filesystem::path(scratch_ + L"updater\\2.0.1.5\\TavroUpdater.exe")).put('\0');
        WriteHealthyState();
    }
    void TearDown() override {
        test_registry::ResetUpdateKey();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tavro");
        RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Tavro");
        RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\WOW6432Node\\Tavro");
        const std::wstring userClass = std::wstring(kClassesKey) + L"CLSID\\" + kClassId;
        RegDeleteTreeW(HKEY_CURRENT_USER, userClass.c_str());
        if (comRegistrationChanged_) {
            const ProgramRun registered = RunProgram(WindowsPath(STAND_IN_UPDATER),
                                                     L"/regserver " + WindowsPath(UPDATER_TYPE_LIBRARY));
            EXPECT_EQ(registered.exitCode, 0u)
                << "the stand-in updater could not be registered again: " << registered.errors;
        }
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }

    // TavroUpdate's state with nothing wrong: one client with a newer,
    // critical version, one up to date, the front-end where path and version
    // say, and the stand-in updater's COM server registered.
    void WriteHealthyState() {
        test_registry::ResetUpdateKey();
        test_registry::SetDword(kUpdateKey, L"LastChecked", 1734722208);
        test_registry::SetDword(kUpdateKey, L"UpdateAvailable", 5);
        test_registry::SetString(kUpdateKey, L"path", scratch_ + L"updater\\TavroUpdate.exe");
        test_registry::SetString(kUpdateKey, L"version", L"2.0.1.5");
        AddClient(kNewerClient, L"Veltrane Suite", L"4.1.0.0", L"4.2.0.0", 2);
        AddClient(kCurrentClient, L"Lumora Studio", L"2.3.0.0", L"2.3.0.0", 1);
    }

    // zorvhost diagnose with the arguments; HKLM must be unchanged by it.
    ProgramRun RunDiagnose(const std::wstring& arguments) {
        const std::string before = ExportMachineKey();
        EXPECT_FALSE(before.empty()) << "HKLM could not be exported";
        const ProgramRun run = RunProgram(WindowsPath(ZORVHOST_PROGRAM), L"diagnose " + arguments);
        const std::string after = ExportMachineKey();
        EXPECT_TRUE(before == after) << "diagnose changed HKLM; first difference at " << FirstDifference(before, after);
        return run;
    }

    // What the plug-in itself answers must be what the diagnosis said it
    // would: Lumora's reply text, whether Veltrane is told "No update", and
    // the critical flag. Run after the diagnosis: the plug-in creates missing keys.
    void ExpectThePlugInAgrees(const std::string& output) {
        auto* plugin = new trellan::TrellanPlugin(1);
        zorv::TavroValueSet lumora, veltrane, updates;
        ASSERT_EQ(SendCommand(plugin, L"GetUpdateInfo", std::wstring(L"Lumora"), &lumora), S_OK);
        ASSERT_EQ(SendCommand(plugin, L"GetUpdateInfo", std::wstring(L"VELTRANE"), &veltrane), S_OK);
        std::wstring list;
        const zorv::Result<bool> queried = plugin->QueryClientUpdates(&updates, &list);
        plugin->Release();
        ASSERT_TRUE(queried) << queried.Error().text;
        const bool critical = queried.Value();

        const std::string lumoraLine = AnyFinding(output, "GetUpdateInfo for Lumora");
        EXPECT_NE(lumoraLine.find("answers \"TrellanPlugin\" = \"" + ToUtf8(lumora.GetString("TrellanPlugin")) + "\""),
                  std::string::npos)
            << lumoraLine;
        const std::string veltraneLine = AnyFinding(output, "GetUpdateInfo for VELTRANE");
        EXPECT_EQ(veltraneLine.find("answers \"No update\"") != std::string::npos, veltrane.Contains("No update"))
            << veltraneLine;
        EXPECT_NE(AnyFinding(output, "IsCritical").find("IsCritical: " + std::string(critical ? "1" : "0")),
                  std::string::npos)
            << "the plug-in's critical flag is " << critical << "\n"
            << AnyFinding(output, "IsCritical");
    }

    // diagnose --connect with the stand-in serving: the object is created, and
    // the server ends at its last release.
    void ExpectConnectCreatesTheObject(StandInUpdater* updater) {
        const ProgramRun run = RunDiagnose(L"--connect");
        EXPECT_EQ(run.exitCode, 0u) << run.output << run.errors;
        EXPECT_NE(FindingLine(run.output, "ok", "COM class {E60CEA4D-7B3C-49D1-9B6E-9435B84BE300} (--connect)",
                              "created, 0x00000000"),
                  "")
            << run.output;
        EXPECT_EQ(updater->WaitForServerStop(), "server stop last-release");
    }

    void BreakComRegistration() { comRegistrationChanged_ = true; }

    std::wstring scratch_;
    bool comRegistrationChanged_ = false;
};

class DiagnoseBrokenState : public Diagnose, public ::testing::WithParamInterface<BrokenState> {};

TEST_P(DiagnoseBrokenState, NamesTheCauseAndChangesNothing) {
    const BrokenState& state = GetParam();
    if (state.touchesComRegistration) BreakComRegistration();
    state.breakState();
    const ProgramRun run = RunDiagnose(L"");
    const DWORD exitCode = state.problem ? kExitProblemsFound : 0;
    EXPECT_EQ(run.exitCode, exitCode) << run.output << run.errors;
    for (const Expected& expected : state.findings) {
        const std::string line = FindingLine(run.output, expected.verdict, expected.subject, expected.text);
        EXPECT_NE(line, "") << "no " << expected.verdict << " about " << expected.subject << " saying\n"
                            << expected.text << "\nin\n"
                            << run.output;
        if (expected.verdict == "problem") {
            EXPECT_NE(line.find(". To do: "), std::string::npos) << line;
        }
    }
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty());
    // The findings that are not ok come first; of the ok ones only those of a
    // client that has a finding not ok come with them, in its block.
    const std::string clientsKey = ClientName(L"");
    const auto firstOk = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("ok ", 0) == 0 && line.compare(8, clientsKey.size(), clientsKey) != 0;
    });
    const auto laterNotOk = std::find_if(firstOk, lines.end() - 1,
                                         [](const std::string& line) { return line.rfind("ok ", 0) != 0; });
    EXPECT_TRUE(laterNotOk == lines.end() - 1) << "not ok after ok:\n" << *laterNotOk << "\nin\n" << run.output;
    EXPECT_EQ(lines.back().rfind("summary: ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("; exit code " + std::to_string(exitCode)), std::string::npos) << lines.back();
    ExpectThePlugInAgrees(run.output);
}

// The case's name in the test's name and messages.
void PrintTo(const BrokenState& state, std::ostream* out) { *out << state.name; }

void SetNewerClient(const wchar_t* name, const std::wstring& value) {
    test_registry::SetString(ClientKey(kNewerClient), name, value);
}

// The newer client's installed and offered versions.
std::function<void()> Versions(std::wstring installed, std::wstring next) {
    return [installed, next] {
        SetNewerClient(L"pv", installed);
        SetNewerClient(L"NextVersion", next);
    };
}

INSTANTIATE_TEST_SUITE_P(
    States, DiagnoseBrokenState,
    ::testing::Values(
        BrokenState{"NoUpdateKey",
                    [] { test_registry::ResetUpdateKey(); },
                    {{"problem", UpdateKeyName(), "absent: TavroUpdate's state is not on this machine"},
                     {"problem", "front-end TavroUpdater.exe", "without the Update key"}}},
        BrokenState{"ClientsMissing",
                    [] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kUpdateKey) + L"\\Clients").c_str()); },
                    {{"problem", UpdateKeyName() + "\\Clients", "absent: no client is read"}}},
        BrokenState{"GarbledInstalledVersion",
                    [] { SetNewerClient(L"pv", L"4.1.two.0"); },
                    {{"problem", ClientName(kNewerClient) + " \"pv\"",
                      "REG_SZ \"4.1.two.0\": read as 4.1.0.0 (0x0004000100000000); part 3 \"two\" cannot be read "
                      "(invalid stoi argument) and counts as 0; the plug-in logs \"[TrellanPlugin] std::stoi "
                      "exception invalid stoi argument\""}}},
        BrokenState{"EmptyNextVersion",
                    [] { SetNewerClient(L"NextVersion", L""); },
                    {{"problem", ClientName(kNewerClient) + " \"NextVersion\"",
                      "REG_SZ \"\": read as 0 (0x0000000000000000); it is empty, so the plug-in reads it as 0 and "
                      "logs nothing: the client never counts as an update"},
                     {"ok", "IsCritical", "0: no client that the query examines has UpdateCondition 2"}}},
        BrokenState{"NextVersionAsNumber",
                    [] { test_registry::SetDword(ClientKey(kNewerClient), L"NextVersion", 5); },
                    {{"problem", ClientName(kNewerClient) + " \"NextVersion\"",
                      "REG_DWORD 5 (0x00000005), not the REG_SZ that the plug-in reads: the plug-in takes it as "
                      "absent and does not compare the client's versions"},
                     {"problem", ClientName(kNewerClient) + " \"NextVersion\"",
                      "; its UpdateCondition 2 still makes IsCritical 1"},
                     {"warning", "IsCritical", "which no reply lists as an update"}}},
        BrokenState{"UpdateAvailableAsText",
                    [] { test_registry::SetString(kUpdateKey, L"UpdateAvailable", L"5"); },
                    {{"problem", UpdateKeyName() + " \"UpdateAvailable\"",
                      "REG_SZ \"5\", not the REG_DWORD that the plug-in reads: the commands take it as absent"},
                     {"warning", "GetUpdateInfo for VELTRANE",
                      "answers \"No update\" = 1734722208 without reading the clients (UpdateAvailable is not a "
                      "REG_DWORD), although 1 client has a newer version"}}},
        BrokenState{"PathToAFolderWithoutTheFrontEnd",
                    [] {
                        const std::wstring folder = TempFolder();
                        test_registry::SetString(kUpdateKey, L"path", folder);
                    },
                    {{"problem", "front-end " + ToUtf8(TempFolder()) + "2.0.1.5\\TavroUpdater.exe",
                      "does not exist (nor does its folder"},
                     {"warning", UpdateKeyName() + " \"path\"",
                      "not TavroUpdate's main program: LaunchUpdater takes the text up to its last separator"}}},
        // Updates that the plug-in's reading of the versions hides or invents.
        BrokenState{"UpdateInAFifthPart",
                    Versions(L"1.2.3.4.5", L"1.2.3.4.6"),
                    {{"problem", ClientName(kNewerClient),
                      "hides an update: NextVersion \"1.2.3.4.6\" against pv \"1.2.3.4.5\" is newer part by part, "
                      "but the plug-in reads 1.2.3.4 (0x0001000200030004) against 1.2.3.4 (0x0001000200030004) and "
                      "reports no update (it reads the first four parts only)"}}},
        BrokenState{"FifthPartOnlyOffered",
                    Versions(L"1.0.0.0", L"1.0.0.0.1"),
                    {{"problem", ClientName(kNewerClient), "hides an update: NextVersion \"1.0.0.0.1\""}}},
        BrokenState{"PartOver65535Hides",
                    Versions(L"1.1.0.0", L"1.65536.0.0"),
                    {{"problem", ClientName(kNewerClient),
                      "hides an update: NextVersion \"1.65536.0.0\" against pv \"1.1.0.0\" is newer part by part, "
                      "but the plug-in reads 1.65536.0.0 (0x0001000000000000) against 1.1.0.0 (0x0001000100000000) "
                      "and reports no update (a part over 65535 spills into the part before it)"}}},
        BrokenState{"PartOver65535Invents",
                    Versions(L"1.0.0.0", L"0.99999.0.0"),
                    {{"problem", ClientName(kNewerClient),
                      "invents an update: NextVersion \"0.99999.0.0\" against pv \"1.0.0.0\" is older part by part"}}},
        BrokenState{"TrailingTextInTheOfferedVersion",
                    [] { SetNewerClient(L"NextVersion", L"4.1.0.0-hotfix2"); },
                    {{"problem", ClientName(kNewerClient),
                      "may hide an update: NextVersion \"4.1.0.0-hotfix2\" against pv \"4.1.0.0\" differ, but the "
                      "plug-in reads 4.1.0.0 (0x0004000100000000) against 4.1.0.0 (0x0004000100000000), the same "
                      "number, and reports no update (of a part it reads only a sign and the leading digits)"}}},
        // The updater's state or its COM registration where the service does not find it.
        BrokenState{
            "StateOnlyInThe64BitView",
            [] { MoveKey(HKEY_LOCAL_MACHINE, kUpdateKey, HKEY_LOCAL_MACHINE, kStateIn64BitView); },
            {{"problem", "HKLM\\SOFTWARE\\Tavro\\Update",
              "holds TavroUpdate's state (4 values and 2 clients, in the machine's 64-bit view), but the "
              "plug-in's own key holds none: the plug-in reads only HKLM\\SOFTWARE\\WOW6432Node\\Tavro\\Update"},
             {"problem", UpdateKeyName(),
              "absent: TavroUpdate's state is not on this machine (not installed, removed, or never run), so "
              "GetUpdateInfo answers \"No update\" = 0 and LaunchUpdater \"TavroUpdater.exe not exist!\"; the "
              "plug-in creates this key, empty, when it is loaded, which hides this state afterwards. To do: "
              "see the finding on HKLM\\SOFTWARE\\Tavro\\Update: TavroUpdate's state is there"}}},
        BrokenState{"StateOnlyPerUserAfterThePlugInsFirstLoad",
                    [] {
                        MoveKey(HKEY_LOCAL_MACHINE, kUpdateKey, HKEY_CURRENT_USER, L"SOFTWARE\\Tavro\\Update");
                        // Its first load leaves the plug-in's keys behind, empty.
                        (new trellan::TrellanPlugin(1))->Release();
                    },
                    {{"problem", "HKCU\\SOFTWARE\\Tavro\\Update",
                      "holds TavroUpdate's state (4 values and 2 clients, in the per-user keys of the user who runs "
                      "zorvhost), but the plug-in's own key holds none"},
                     {"problem", UpdateKeyName() + " \"path\"",
                      "To do: see the finding on HKCU\\SOFTWARE\\Tavro\\Update: TavroUpdate's state is there"}}},
        BrokenState{"ClassNotRegistered",
                    [] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey); },
                    {{"problem", "COM class {E60CEA4D-7B3C-49D1-9B6E-9435B84BE300}",
                      "not registered in HKLM\\Software\\Classes\\CLSID, its WOW6432Node or this user's "
                      "HKCU\\Software\\Classes: the update check cannot create the updater's object"}},
                    true},
        BrokenState{"ClassOnlyPerUser",
                    [] {
                        MoveKey(HKEY_LOCAL_MACHINE, kClassKey, HKEY_CURRENT_USER,
                                std::wstring(kClassesKey) + L"CLSID\\" + kClassId);
                    },
                    {{"problem", "HKCU\\Software\\Classes\\CLSID\\{E60CEA4D-7B3C-49D1-9B6E-9435B84BE300}",
                      "registered only per user, in the classes of the user who runs zorvhost: "
                      "the plug-in runs in the host service, which runs as SYSTEM and finds COM registrations in "
                      "HKLM\\Software\\Classes"}},
                    true},
        BrokenState{
            "InterfacesOnlyInThe32BitView",
            [] {
                for (const wchar_t* iid : kInterfaces) {
                    const std::wstring key = std::wstring(kClassesKey) + L"Interface\\" + iid;
                    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
                }
            },
            {{"warning",
              "HKLM\\Software\\Classes\\WOW6432Node\\Interface\\{A7E46A27-EC21-4961-B3F0-5CB3AE7C6B74} (IUpdaterWeb)",
              "marshalled by the automation marshaller from type library {5C0F1E8A-3B7D-4E29-9A61-2D4B8C7E0F13} "
              "1.0; it is registered only in the machine's 32-bit view, which COM falls back to"}},
            true,
            false},
        BrokenState{"LocalServerNamesAMissingFile",
                    [] { SetLocalServer(REG_SZ, L"\"Z:\\nowhere\\TavroUpdate.exe\" /comsvc"); },
                    {{"problem", kClassName + "\\LocalServer32",
                      "starts Z:\\nowhere\\TavroUpdate.exe, which does not exist: COM cannot start the updater's "
                      "server"}},
                    true},
        // Expanded as Windows expands it; unquoted, the program may be any run of its words.
        BrokenState{"ExpandableLocalServerNamesAMissingFile",
                    [] { SetLocalServer(REG_EXPAND_SZ, L"%SystemDrive%\\Tavro Missing\\TavroUpdate.exe /comsvc"); },
                    {{"problem", kClassName + "\\LocalServer32",
                      "REG_EXPAND_SZ \"%SystemDrive%\\Tavro Missing\\TavroUpdate.exe /comsvc\", expanded "
                      "\"C:\\Tavro Missing\\TavroUpdate.exe /comsvc\": names no program that exists; read as "
                      "CreateProcess reads an unquoted command line, it would be one of C:\\Tavro.exe, "
                      "C:\\Tavro Missing\\TavroUpdate.exe, C:\\Tavro Missing\\TavroUpdate.exe /comsvc.exe"}},
                    true}),
    RowName());

TEST_F(Diagnose, AHealthyStateHasNoProblemAndExitsWithZero) {
    const ProgramRun summed = RunDiagnose(L"");
    EXPECT_EQ(summed.exitCode, 0u) << summed.output << summed.errors;
    EXPECT_NE(FindingLine(summed.output, "ok", "clients",
                          "2 clients with only ok findings, 1 of them counting as an update, not listed; zorvhost "
                          "diagnose --all lists them"),
              "")
        << summed.output;
    EXPECT_EQ(summed.output.find(ClientName(kNewerClient)), std::string::npos) << summed.output;

    const ProgramRun run = RunDiagnose(L"--all");
    EXPECT_EQ(run.exitCode, 0u) << run.output << run.errors;
    EXPECT_EQ(run.output.find("\nproblem "), std::string::npos) << run.output;
    EXPECT_NE(FindingLine(run.output, "ok", ClientName(kNewerClient), "counts as an update"), "") << run.output;
    EXPECT_NE(FindingLine(run.output, "ok", "IsCritical", "1, from"), "") << run.output;
    EXPECT_NE(
        FindingLine(run.output, "ok", "front-end " + ToUtf8(scratch_) + "updater\\2.0.1.5\\TavroUpdater.exe", "exists"),
        "")
        << run.output;
    EXPECT_EQ(Lines(run.output).back(),
              "summary: " + std::to_string(Lines(run.output).size() - 1) + " ok, 0 warnings, 0 problems; exit code 0");
    ExpectThePlugInAgrees(run.output);
}

// The JSON Lines carry the same findings, and a stored text reaches them
// escaped: quote, backslash, a control character and characters beyond ASCII.
TEST_F(Diagnose, JsonLinesCarryTheSameFindingsEscaped) {
    SetNewerClient(L"name", L"Q\"B\\T\tE\u00e9\u4e2d");
    const ProgramRun text = RunDiagnose(L"--all");
    const ProgramRun json = RunDiagnose(L"--all --json");
    EXPECT_EQ(json.exitCode, text.exitCode);
    const std::vector<std::string> lines = Lines(json.output);
    ASSERT_EQ(lines.size(), Lines(text.output).size()) << json.output;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("{\"event\":\"finding\",\"verdict\":\"", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].back(), '}') << lines[i];
    }
    // The name's character beyond U+00FF is the one warning.
    EXPECT_EQ(lines.back(), "{\"event\":\"summary\",\"ok\":" + std::to_string(lines.size() - 2) +
                                ",\"warnings\":1,\"problems\":0,\"exitCode\":0}");
    EXPECT_NE(json.output.find("\"name\":{\"type\":\"REG_SZ\",\"data\":\"Q\\\"B\\\\T\\u0009E\xC3\xA9\xE4\xB8\xAD\"}"),
              std::string::npos)
        << json.output;
}

// A reply key is shown as zorvhost shows the plug-in's own reply: bytes
// outside printable ASCII as \xNN, and a hex digit after such an escape
// escaped too; the JSON carries the key.
TEST_F(Diagnose, ReplyKeysAreShownAsTheHostShowsThem) {
    SetNewerClient(L"name", L"A\u00125\u008Fb");
    const ProgramRun run = RunDiagnose(L"--all");
    const std::string shown = "\"A\\x12\\x35\\x8F\\x62\"";
    EXPECT_NE(FindingLine(run.output, "ok", ClientName(kNewerClient), "replies carry " + shown + " = \"4.2.0.0\""), "")
        << run.output;
    const ProgramRun host = RunProgram(WindowsPath(ZORVHOST_PROGRAM),
                                       L"\"" + ModuleFolder() + L"TrellanPlugin.dll\" Cmd=GetUpdateInfo App=VELTRANE");
    EXPECT_NE(host.output.find("    " + shown + " WString \"4.2.0.0\"\n"), std::string::npos) << host.output;
    const ProgramRun json = RunDiagnose(L"--json --all");
    EXPECT_NE(json.output.find("\"replyKey\":\"A\\u00125\xC2\x8F"
                               "b\""),
              std::string::npos)
        << json.output;
}

// --connect creates the updater's object as the check does and begins no check.
TEST_F(Diagnose, ConnectCreatesTheObjectAndBeginsNoCheck) {
    StandInUpdater updater;
    ASSERT_TRUE(updater.Ready()) << updater.Problem();
    updater.Play("");
    ExpectConnectCreatesTheObject(&updater);
    EXPECT_EQ(updater.Count("CreateInstance(IUpdaterWeb)"), 1u);
    EXPECT_EQ(updater.Count("createAppBundleWeb"), 0u) << "a check was begun";
}

TEST_F(Diagnose, ConnectReportsTheResultOfAClassNotRegistered) {
    BreakComRegistration();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
    const ProgramRun run = RunDiagnose(L"--connect");
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(kExitProblemsFound));
    EXPECT_NE(
        FindingLine(run.output, "problem", "COM class {E60CEA4D-7B3C-49D1-9B6E-9435B84BE300} (--connect)",
                    "CoGetClassObject failed with 0x80040154 (the system has no text for it): the update check "
                    "fails the same way, and the applications are posted only {\"OnUpdateCheck\" = \"Error\"}; "
                    "the most likely cause is the problem on COM class {E60CEA4D-7B3C-49D1-9B6E-9435B84BE300} above"),
        "")
        << run.output;
}

// COM creates the object through the 32-bit view's interfaces when the
// 64-bit view has none, so that state is a warning and --connect succeeds.
TEST_F(Diagnose, ConnectSucceedsWithInterfacesOnlyInThe32BitView) {
    BreakComRegistration();
    for (const wchar_t* iid : kInterfaces) {
        const std::wstring key = std::wstring(kClassesKey) + L"Interface\\" + iid;
        ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
    }
    StandInUpdater updater;
    ASSERT_TRUE(updater.Ready()) << updater.Problem();
    updater.Play("");
    ExpectConnectCreatesTheObject(&updater);
}

// A REG_EXPAND_SZ command is expanded before it is checked; this COM (Wine's)
// does not expand it and reports the class as not registered, and --connect
// names the value's type as the likely cause.
TEST_F(Diagnose, ConnectNamesTheExpandableCommandAsTheLikelyCause) {
    BreakComRegistration();
    const std::wstring program = WindowsPath(STAND_IN_UPDATER);
    const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
    ASSERT_TRUE(SetEnvironmentVariableW(L"DIAGNOSE_STAND_IN_FOLDER", folder.c_str()));
    SetLocalServer(REG_EXPAND_SZ, L"\"%DIAGNOSE_STAND_IN_FOLDER%" + program.substr(folder.size()) + L"\"");
    const ProgramRun run = RunDiagnose(L"--connect");
    SetEnvironmentVariableW(L"DIAGNOSE_STAND_IN_FOLDER", nullptr);
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(kExitProblemsFound)) << run.output;
    EXPECT_NE(FindingLine(run.output, "ok", kClassName + "\\LocalServer32",
                          "expanded \"\"" + ToUtf8(program) + "\"\": starts " + ToUtf8(program) + ", which exists"),
              "")
        << run.output;
    EXPECT_NE(FindingLine(run.output, "problem", "COM class {E60CEA4D-7B3C-49D1-9B6E-9435B84BE300} (--connect)",
                          "CoGetClassObject failed with 0x80040154 (the system has no text for it): the update check "
                          "fails the same way, and the applications are posted only {\"OnUpdateCheck\" = \"Error\"}; "
                          "the most likely cause is that " +
                              kClassName + "\\LocalServer32 is a REG_EXPAND_SZ"),
              "")
        << run.output;
}

// Given the plug-in, diagnose creates it only when that creates no key, and
// sends it no command.
TEST_F(Diagnose, ThePlugInIsIdentifiedWithoutACommand) {
    // Where the host looks for it: TrellanPlugin\TrellanPlugin.dll in its plug-in folder.
    const std::wstring installed = scratch_ + L"TrellanPlugin\\TrellanPlugin.dll";
    std::filesystem::create_directories(scratch_ + L"TrellanPlugin");
    ASSERT_TRUE(CopyFileW((ModuleFolder() + L"TrellanPlugin.dll").c_str(), installed.c_str(), FALSE));
    const std::string plugin = "plug-in " + ToUtf8(installed);
    const ProgramRun run = RunDiagnose(L"\"" + installed + L"\"");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(FindingLine(run.output, "ok", plugin,
                          "\"Trellan Plugin\" 4.1.2.0, library id {93777D83-288C-4306-8DBD-652E66F2290E}"),
              "")
        << run.output;

    test_registry::ResetUpdateKey();
    const ProgramRun withoutKeys = RunDiagnose(L"\"" + installed + L"\"");
    EXPECT_EQ(withoutKeys.exitCode, static_cast<DWORD>(kExitProblemsFound));
    EXPECT_NE(FindingLine(withoutKeys.output, "warning", plugin, "not created"), "") << withoutKeys.output;
}

TEST_F(Diagnose, APlugInThatCannotBeLoadedGivesTheLoadCode) {
    const ProgramRun run = RunDiagnose(L"\"" + ModuleFolder() + L"missing.dll\"");
    EXPECT_EQ(run.exitCode, 3u) << run.output;
    EXPECT_NE(FindingLine(run.output, "problem", "plug-in " + ToUtf8(ModuleFolder()) + "missing.dll",
                          "the file does not exist"),
              "")
        << run.output;
}

}  // namespace
