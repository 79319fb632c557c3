/*
 * Checks the updater's registry state and the files and process it leads to, and adds a finding to
 * the report for what it sees, without changing anything. DiagnoseUpdateKey runs the whole
 * sequence: it opens the key, looks for state kept elsewhere, then reads the values and hands
 * "path" and "version" on to the front-end checks. Values are read twice, raw and through the
 * plug-in's own reader, so that a finding can show what is stored beside what the plug-in makes of
 * it. Run it before the plug-in is loaded, since loading creates a missing key.
 */
#include "UpdateKeyDiagnosis.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "Formatting.h"
#include "PluginLibrary.h"
#include "ReadOnlyKey.h"
#include "Service/ServiceSDK/TrellanPlugin/ProcessList.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRules.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdaterFiles.h"
#include "StoredValue.h"

namespace zorvhost {

namespace {

std::string ValueSubject(const std::string& key, const char* value) { return key + " \"" + value + "\""; }

// "0x1", or for several bits "0x1 or 0x4" ("0x1 nor 0x4" after "neither").
std::string BitsText(std::uint32_t bits, bool either = true) {
    std::string text;
    // Walks the bits from lowest to highest; the last shift pushes the bit out and leaves 0, which
    // ends the loop. If no bits are set, the text stays empty.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((bits & bit) == 0) continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(bit));
        text += (text.empty() ? "" : either ? " or " : " nor ") + std::string(hex);
    }
    return text;
}

// The stored value, and when the plug-in cannot read it, why.
std::string StoredAsRead(const StoredValue& stored, LSTATUS read, const char* expectedType) {
    std::string text = StoredText(stored);
    // An absent or unreadable value already says so in its stored text, so a reason is added just
    // for data that is there but that the plug-in's read refused.
    if (read == ERROR_SUCCESS || !stored.Present()) return text;
    // Example: a REG_SZ holding 1 where a number is expected gives: REG_SZ "1", not the REG_DWORD
    // that the plug-in reads.
    if (read == ERROR_UNSUPPORTED_TYPE) return text + ", not the " + expectedType + " that the plug-in reads";
    return text + ", which the plug-in's read of " + expectedType + " refuses (" +
           WindowsErrorText(static_cast<DWORD>(read)) + ")";
}

// Starts a finding as Ok with no text or action; the caller fills in the text and raises the
// verdict when the read failed. The type and data fields come from the raw value, so they show
// what is stored even if the plug-in cannot read it.
Finding ValueFinding(const std::string& key, const char* name, const StoredValue& stored, const char* expected) {
    Finding finding{Verdict::Ok, "value", ValueSubject(key, name), "", "", {}};
    finding.fields = {TextField("key", key), TextField("value", std::string(name))};
    for (FindingField& field : StoredFields(stored)) finding.fields.push_back(std::move(field));
    finding.fields.push_back(TextField("expected", std::string(expected)));
    return finding;
}

std::string SeeStateElsewhere(const std::string& location) {
    return "see the finding on " + location + ": TavroUpdate's state is there, not where the plug-in reads it";
}

std::string UtcTime(std::uint32_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // This is the Microsoft form of gmtime_s: result first, time second, and nonzero on failure.
    // For example, 86400 gives "1970-01-02 00:00:00 UTC".
    if (gmtime_s(&parts, &time) != 0) return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string Age(std::uint32_t seconds) {
    // Computed in 64 bits with a sign, so a time ahead of the clock comes out negative instead of
    // wrapping to a huge age.
    const long long ago = static_cast<long long>(std::time(nullptr)) - seconds;
    if (ago < 0) return "in the future";
    // A larger unit is used once there are two of it, which avoids "1 min ago": 119 gives "119 s
    // ago", 120 gives "2 min ago", 7200 gives "2 h ago" and 172800 gives "2 days ago". Fractions
    // are dropped.
    if (ago < 120) return std::to_string(ago) + " s ago";
    if (ago < 2 * 3600) return std::to_string(ago / 60) + " min ago";
    if (ago < 2 * 86400) return std::to_string(ago / 3600) + " h ago";
    return std::to_string(ago / 86400) + " days ago";
}

// A time more than a day ahead of this machine's clock.
bool InTheFuture(std::uint32_t seconds) {
    // The day of slack keeps small clock differences from raising a warning: a time one hour ahead
    // passes here, although Age words it as "in the future". Both sides are widened to 64 bits, so
    // adding the day cannot overflow.
    return static_cast<long long>(seconds) > static_cast<long long>(std::time(nullptr)) + 86400;
}

// Needs an open key, as key.reader is used unchecked. Returns the time that the plug-in would
// start with; 0 stands both for a stored 0 and for a value that could not be read, and the finding
// tells the two apart.
std::uint32_t DiagnoseLastChecked(DiagnosisReport* report, const std::string& keyName, const ReadOnlyKey& key) {
    const StoredValue stored = ReadStoredValue(key.handle.get(), L"LastChecked");
    const auto read = key.reader->TryGetDword(L"LastChecked");
    Finding finding = ValueFinding(keyName, "LastChecked", stored, "REG_DWORD");
    if (!read) {
        finding.verdict = Verdict::Warning;
        finding.text = StoredAsRead(stored, read.status, "REG_DWORD") +
                       ": the plug-in starts with 0, which its \"No update\" replies carry (1970-01-01)";
        report->Add(finding);
        return 0;
    }
    finding.text = StoredText(stored) + " = " +
                   (read.value == 0 ? "never" : UtcTime(read.value) + ", " + Age(read.value)) +
                   ": the time of the last check, which the plug-in reads once, when it is loaded; its \"No update\" "
                   "replies carry it, and DoUpdateCheck answers from a stored result only 1 to " +
                   std::to_string(trellan::kRecentCheckSeconds) + " s after it";
    // A stored 0 cannot come in here, so the warning concerns real times that are far ahead.
    if (InTheFuture(read.value)) {
        finding.verdict = Verdict::Warning;
        finding.text += "; it lies ahead of this machine's clock, so no stored result is ever that recent";
    }
    finding.fields.push_back(TextField("utc", read.value == 0 ? std::string("never") : UtcTime(read.value)));
    report->Add(finding);
    return read.value;
}

// Call it after a successful read: it looks at the value without checking the status. The answers
// for the named applications come from ClientsReadFor, so this text and other findings that use it
// follow one rule.
std::string AvailableMeaning(const winreg::RegResult<DWORD>& available) {
    if (available.value == 0) {
        return "no updates waiting: GetUpdateInfo answers \"No update\" to every application without reading the "
               "clients, and DoUpdateCheck always begins a check";
    }
    return "updates waiting (bit " + BitsText(trellan::kVeltraneUpdates) + ": Veltrane, " +
           BitsText(trellan::kLumoraUpdates) + ": Lumora, " + BitsText(trellan::kUpdatesForBoth) +
           ": both); GetUpdateInfo reads the clients for "
           "VELTRANE: " +
           ClientsReadFor(available, L"VELTRANE") + ", for Lumora: " + ClientsReadFor(available, L"Lumora") +
           ", for other callers: yes; DoUpdateCheck's stored results and the "
           "check notifications report the clients to every application";
}

// Sorts the value into three cases: readable, absent (a warning), and present but of the wrong
// type or unreadable (a problem, because waiting updates may be hidden). The plug-in's read is
// returned even when it failed, since ClientsReadReason needs its status to say why.
winreg::RegResult<DWORD> DiagnoseUpdateAvailable(DiagnosisReport* report, const std::string& keyName,
                                                 const ReadOnlyKey& key) {
    const StoredValue stored = ReadStoredValue(key.handle.get(), L"UpdateAvailable");
    const auto read = key.reader->TryGetDword(L"UpdateAvailable");
    Finding finding = ValueFinding(keyName, "UpdateAvailable", stored, "REG_DWORD");
    if (read) {
        // The number is shown as stored and then explained, for example: REG_DWORD 0 (0x00000000):
        // no updates waiting.
        finding.text = StoredText(stored) + ": " + AvailableMeaning(read);
    } else if (!stored.Present() && stored.status == ERROR_FILE_NOT_FOUND) {
        finding.verdict = Verdict::Warning;
        finding.text =
            "absent: the commands take it as 0, no updates waiting: GetUpdateInfo answers \"No update\" "
            "to every application";
    } else {
        finding.verdict = Verdict::Problem;
        finding.text = StoredAsRead(stored, read.status, "REG_DWORD") +
                       ": the commands take it as absent, no updates waiting, so every application is answered "
                       "\"No update\" whatever the clients offer";
        finding.action =
            "have TavroUpdate write its state anew (run its check, or repair it); the value must be a "
            "REG_DWORD";
    }
    report->Add(finding);
    return read;
}

// One string value in both views: the raw one for display, and the plug-in's read, whose text the
// later path checks use after testing that it succeeded.
struct TextRead {
    StoredValue stored;
    winreg::RegResult<std::wstring> read;
};

// Reads one of the two strings that LaunchUpdater builds its path from. Both name arguments must
// spell the same value, one for the registry and one for the report. An absent value and one that
// cannot be read as REG_SZ are both a problem, as the launch fails either way.
TextRead DiagnoseLaunchValue(DiagnosisReport* report, const std::string& keyName, const ReadOnlyKey& key,
                             const wchar_t* name, const char* narrowName, const char* meaning,
                             const std::string& stateElsewhere) {
    TextRead value{ReadStoredValue(key.handle.get(), name), key.reader->TryGetString(name)};
    Finding finding = ValueFinding(keyName, narrowName, value.stored, "REG_SZ");
    if (!value.read) {
        finding.verdict = Verdict::Problem;
        finding.text = StoredAsRead(value.stored, value.read.status, "REG_SZ") + ": LaunchUpdater needs it (" +
                       meaning + ") and answers \"TavroUpdater.exe not exist!\"";
        // With the state found in another place, repairing the values here would miss the cause,
        // so the action points to that finding instead.
        finding.action = stateElsewhere.empty()
                             ? "repair or reinstall TavroUpdate: it writes \"path\" (its main program) and \"version\" "
                               "(the folder beside it that holds TavroUpdater.exe)"
                             : SeeStateElsewhere(stateElsewhere);
    } else {
        finding.text = StoredText(value.stored) + ": " + meaning;
    }
    report->Add(finding);
    return value;
}

// False also for a path that does not exist or cannot be queried, so a false result does not mean
// that there is a file.
bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsAbsolute(const std::wstring& path) {
    // A drive needs its separator: "C:\x" passes, but "C:x" depends on that drive's current folder
    // and fails, as does "\x", which lacks a drive. The rfind from position 0 is a starts-with
    // test for network paths.
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           path.rfind(L"\\\\", 0) == 0;
}

// The verdict starts as Problem, so the early returns of the callers report a failure without
// setting it; DiagnoseFrontEnd lowers it once the file is known to exist.
Finding FrontEndFinding() { return {Verdict::Problem, "front-end", "front-end TavroUpdater.exe", "", "", {}}; }

void DiagnoseFrontEndWithoutKey(DiagnosisReport* report) {
    Finding finding = FrontEndFinding();
    finding.text =
        "not found: without the Update key LaunchUpdater has no \"path\" and \"version\" to find it by, "
        "and answers \"TavroUpdater.exe not exist!\"";
    // The finding on the key has to be added before this one for "above" to hold.
    finding.action = "see the finding on the Update key above";
    report->Add(finding);
}

// Follows LaunchUpdater's own steps: both values, then the computed path, then the test for the
// file. The first step that fails decides the finding, because the later ones depend on it.
void DiagnoseFrontEnd(DiagnosisReport* report, const TextRead& path, const TextRead& version) {
    Finding finding = FrontEndFinding();
    if (!path.read || !version.read) {
        // If both values are missing, "path" is the one named here; "version" still has its own
        // finding from DiagnoseLaunchValue.
        finding.text = std::string("not found: LaunchUpdater cannot compute its path without ") +
                       (!path.read ? "\"path\"" : "\"version\"") +
                       " and answers \"TavroUpdater.exe not exist!\" (its log line shows an empty path: "
                       "\"[LaunchUpdater] TavroUpdater.exe () not exist to VELTRANE\")";
        finding.action = "see the finding on the missing value above";
        report->Add(finding);
        return;
    }
    // Computed by the shared FrontEndPath from the plug-in's reads, not from the raw data, so the
    // path shown is built from the text that the plug-in gets.
    const std::wstring frontEnd = trellan::FrontEndPath(path.read.value, version.read.value);
    const std::string shown = Utf8FromWide(frontEnd);
    finding.subject = "front-end " + shown;
    finding.fields = {TextField("path", std::wstring_view(frontEnd))};
    const zorv::Result<bool> tested = trellan::FileSystemEntryExists(frontEnd);
    // A failed test is kept apart from a missing file: it says nothing about whether the file
    // exists, so no "exists" field is written and the action is about access.
    if (!tested) {
        finding.text = "cannot be tested: " + tested.Error().text +
                       "; LaunchUpdater logs this and answers \"TavroUpdater.exe not exist!\"";
        finding.action = "check that the folder can be read by the service's account";
        report->Add(finding);
        return;
    }
    const bool exists = tested.Value();
    finding.fields.push_back(BoolField("exists", exists));
    // Keeps the closing separator: "C:\A\1.2\x.exe" gives "C:\A\1.2\". Without a separator
    // find_last_of returns npos, which plus 1 is 0, and the folder is empty.
    const std::wstring folder = frontEnd.substr(0, frontEnd.find_last_of(L"\\/") + 1);
    if (!exists) {
        // Whether the folder exists narrows the cause: a missing folder hints at a wrong "path" or
        // "version", an existing one at a missing program file.
        finding.text = std::string("does not exist") +
                       (IsFolder(folder) ? " (its folder exists)"
                                         : " (nor does its folder " + Utf8FromWide(folder) + ")") +
                       ": LaunchUpdater computes this path from the folder of \"path\" and \"version\", and answers "
                       "\"TavroUpdater.exe not exist!\"";
        finding.action =
            "check that \"path\" names TavroUpdate's main program and \"version\" the folder beside it "
            "that holds TavroUpdater.exe; if the front-end is missing, repair or reinstall TavroUpdate";
    } else if (!IsAbsolute(frontEnd)) {
        // A relative path found from here may not be found by the host, whose current folder can
        // be another one, so existing is not enough for Ok.
        finding.verdict = Verdict::Warning;
        finding.text =
            "exists, seen from this folder, but the path is relative: LaunchUpdater resolves it against "
            "the host's current folder";
    } else {
        finding.verdict = Verdict::Ok;
        finding.text =
            "exists: LaunchUpdater would end any running TavroUpdate.exe and start it with the asking "
            "application's name";
    }
    report->Add(finding);
}

// Adds a finding just when "path" names a folder or nothing at all. It is a warning because the
// launch uses the folder part alone and can still work; an unreadable "path" has been reported by
// DiagnoseLaunchValue.
void DiagnoseMainProgram(DiagnosisReport* report, const std::string& keyName, const TextRead& path) {
    if (!path.read) return;
    const std::wstring& program = path.read.value;
    Finding finding{Verdict::Warning,
                    "main-program",
                    ValueSubject(keyName, "path"),
                    "",
                    "",
                    {TextField("path", std::wstring_view(program))}};
    if (IsFolder(program)) {
        // A "path" of "C:\A\B" that is itself a folder gives "C:\A\", one level too high for the
        // updater's folder; with a closing separator, "C:\A\B\" is taken whole.
        const std::wstring folder = program.substr(0, program.find_last_of(L"\\/") + 1);
        finding.text = "names the folder " + Utf8FromWide(program) +
                       ", not TavroUpdate's main program: LaunchUpdater takes the text up to its last separator, " +
                       (folder.empty() ? std::string("nothing") : Utf8FromWide(folder)) + ", as the updater's folder";
    } else if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        finding.text = "names " + Utf8FromWide(program) +
                       ", where there is no file: the plug-in uses only its folder, but TavroUpdate may have been "
                       "moved or removed";
    } else {
        return;
    }
    report->Add(finding);
}

// The verdict stays Ok whether or not the process runs, as both are normal; the finding is there
// to show what a launch would end.
void DiagnoseUpdaterProcess(DiagnosisReport* report) {
    const std::vector<DWORD> ids = trellan::ProcessIdsNamed(trellan::kUpdaterProcessName);
    Finding finding{Verdict::Ok, "updater-process", "process TavroUpdate.exe", "", "", {}};
    std::string list;
    std::string json = "[";
    for (const DWORD id : ids) {
        list += (list.empty() ? "" : ", ") + std::to_string(id);
        // The opening bracket is already in the text, so a size above 1 means that an id came
        // before and a comma is due. Ids 12 and 34 give "[12,34]", and no ids give "[]".
        json += (json.size() > 1 ? "," : "") + std::to_string(id);
    }
    finding.fields = {{"processIds", json + "]"}};
    finding.text = ids.empty() ? "not running"
                               : "running (process " + list +
                                     "): LaunchUpdater would end it before it starts the "
                                     "front-end";
    report->Add(finding);
}

// Other places where an updater may have written its state: the machine's
// 64-bit view, and the per-user keys of the user who runs zorvhost. The
// plug-in reads only its own path in the 32-bit view, as the host service
// does, running as SYSTEM.
struct StateLocation {
    HKEY root;
    const wchar_t* path;
    // Added to KEY_READ when the key is opened; 0 leaves the choice of view to the system's
    // default for the process.
    REGSAM view;
    const char* name;
    const char* where;
    // The advice for when the plug-in's own key holds no state; if both places hold some,
    // DiagnoseStateElsewhere gives a general action instead.
    const char* action;
};

// The order counts: DiagnoseStateElsewhere returns the name of the first entry that holds state,
// and later findings refer the user to it. The machine-wide place therefore comes before the
// per-user ones.
const StateLocation kOtherStateLocations[] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tavro\\Update", KEY_WOW64_64KEY, "HKLM\\SOFTWARE\\Tavro\\Update",
     "the machine's 64-bit view",
     "install the 32-bit TavroUpdate that the plug-in works with, which keeps its state under WOW6432Node (a 64-bit "
     "TavroUpdate, or an installer that wrote with the 64-bit view, leaves it here)"},
    {HKEY_CURRENT_USER, L"SOFTWARE\\Tavro\\Update", 0, "HKCU\\SOFTWARE\\Tavro\\Update",
     "the per-user keys of the user who runs zorvhost",
     "install TavroUpdate for all users (per machine) from an elevated prompt; an installation for one user keeps "
     "its state where the service never looks"},
    {HKEY_CURRENT_USER, L"SOFTWARE\\WOW6432Node\\Tavro\\Update", 0, "HKCU\\SOFTWARE\\WOW6432Node\\Tavro\\Update",
     "the per-user keys of the user who runs zorvhost (32-bit view)",
     "install TavroUpdate for all users (per machine) from an elevated prompt; an installation for one user keeps "
     "its state where the service never looks"},
};

// What a key holds of an updater's state: its values and its clients.
struct HeldState {
    // True once the key could be opened, even if it is empty.
    bool present = false;
    DWORD values = 0;
    DWORD clients = 0;
    // An empty key does not count as state, because the plug-in creates its own key empty when it
    // is loaded; testing for the key alone would then hide that the real state lies elsewhere.
    bool Any() const { return values > 0 || clients > 0; }
};

HeldState StateIn(HKEY root, const std::wstring& path, REGSAM view) {
    HeldState held;
    zorv::UniqueRegKey key;
    // A failed open, for whatever reason, counts as holding nothing, so a place that this user may
    // not read raises no finding.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) return held;
    held.present = true;
    RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &held.values, nullptr, nullptr,
                     nullptr, nullptr);
    zorv::UniqueRegKey clients;
    // The view is passed again so that the subkey is opened in the same view as its parent. A key
    // without "Clients" keeps a count of 0 and can still hold state through its values.
    if (RegOpenKeyExW(key.get(), L"Clients", 0, KEY_READ | view, clients.put()) == ERROR_SUCCESS) {
        // Here the subkey count is asked for, where the call above asked for the value count: the
        // direct subkeys of "Clients" are taken as the clients.
        RegQueryInfoKeyW(clients.get(), nullptr, nullptr, nullptr, &held.clients, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
    }
    return held;
}

// The singular is chosen for each count by itself: 1 and 2 give "1 value and 2 clients", 0 and 1
// give "0 values and 1 client".
std::string HeldText(const HeldState& held) {
    return std::to_string(held.values) + (held.values == 1 ? " value" : " values") + " and " +
           std::to_string(held.clients) + (held.clients == 1 ? " client" : " clients");
}

const char kWhereThePluginReads[] =
    "the plug-in reads only HKLM\\SOFTWARE\\WOW6432Node\\Tavro\\Update (the machine's 32-bit view, by that "
    "path), as does the host service that loads it, which runs as SYSTEM, without this user's keys";

// Reports every other place that holds an updater's state; returns the
// first of them when the plug-in's own key holds none, the likely reason why.
std::string DiagnoseStateElsewhere(DiagnosisReport* report) {
    // Read before the loop because it sets how serious a find elsewhere is: a second copy beside
    // working state is a warning, but state found elsewhere with none here is a problem.
    const HeldState own = StateIn(HKEY_LOCAL_MACHINE, trellan::update_registry::kUpdateKeyPath, 0);
    std::string first;
    for (const StateLocation& location : kOtherStateLocations) {
        const HeldState held = StateIn(location.root, location.path, location.view);
        if (!held.Any()) continue;
        Finding finding{Verdict::Warning,
                        "update-key-elsewhere",
                        location.name,
                        "",
                        "",
                        {TextField("key", std::string(location.name)), TextField("where", std::string(location.where)),
                         NumberField("values", held.values), NumberField("clients", held.clients)}};
        if (own.Any()) {
            finding.text = std::string("holds an updater's state too (") + HeldText(held) + ", in " + location.where +
                           "), which the plug-in does not read: " + kWhereThePluginReads;
            finding.action = "if TavroUpdate was installed twice, remove the installation that is not used";
        } else {
            finding.verdict = Verdict::Problem;
            finding.text = std::string("holds TavroUpdate's state (") + HeldText(held) + ", in " + location.where +
                           "), but the plug-in's own key holds none: " + kWhereThePluginReads +
                           ", so it finds no update and no front-end";
            finding.action = location.action;
            // Set in this branch alone, so the result stays empty while the plug-in's own key
            // holds state, even if warnings were added.
            if (first.empty()) first = location.name;
        }
        report->Add(finding);
    }
    return first;
}

}  // namespace

// A failed read is taken as 0, as the commands do, so an absent or mistyped value leads to the
// same answer as no updates waiting.
bool ReadsClientsFor(const winreg::RegResult<DWORD>& available, const wchar_t* app) {
    return trellan::ReadsClientsFor(available ? available.value : 0, app);
}

// The status is tested before the value, since the value means nothing after a failed read. The
// order must match ReadsClientsFor, or the reason would contradict the yes or no that
// ClientsReadFor puts before it.
std::string ClientsReadReason(const winreg::RegResult<DWORD>& available, const wchar_t* app) {
    if (available.status == ERROR_FILE_NOT_FOUND) return "UpdateAvailable is absent";
    if (available.status == ERROR_UNSUPPORTED_TYPE) return "UpdateAvailable is not a REG_DWORD";
    if (!available) return "UpdateAvailable cannot be read";
    if (available.value == 0) return "UpdateAvailable is 0";
    const std::uint32_t bits = trellan::UpdateBitsFor(app);
    // An application without bits of its own is served by a value that is not 0, and 0 has already
    // been handled above.
    if (bits == 0) return "UpdateAvailable is not 0";
    // The same yes or no picks both the opening word and the joining word. With bits 0x5, a yes
    // gives "0x1 or 0x4 set" and a no gives "neither 0x1 nor 0x4 set".
    return (ReadsClientsFor(available, app) ? "" : "neither ") + BitsText(bits, ReadsClientsFor(available, app)) +
           " set";
}

std::string ClientsReadFor(const winreg::RegResult<DWORD>& available, const wchar_t* app) {
    return std::string(ReadsClientsFor(available, app) ? "yes" : "no") + " (" + ClientsReadReason(available, app) + ")";
}

// Returns what later checks need: whether the key could be opened, the last check's time and the
// read of UpdateAvailable. If the key is absent or cannot be opened, the state goes back as it was
// constructed, and the report carries the reason.
UpdateKeyState DiagnoseUpdateKey(DiagnosisReport* report) {
    UpdateKeyState state;
    const std::string keyName = MachineKeyName(trellan::update_registry::kUpdateKeyPath);
    const ReadOnlyKey key = ReadOnlyKey::Open(trellan::update_registry::kUpdateKeyPath);
    // Comes before the key's own finding because the advice for a missing key or value depends on
    // it. It can be set even when the key is present, namely when that key is empty.
    const std::string stateElsewhere = DiagnoseStateElsewhere(report);
    Finding finding{Verdict::Problem, "update-key", keyName, "", "", {TextField("key", keyName)}};
    // Absence is kept apart from a failed open: the first calls for an installation, the second
    // for more rights.
    if (key.status == ERROR_FILE_NOT_FOUND) {
        finding.text =
            "absent: TavroUpdate's state is not on this machine (not installed, removed, or never run), so "
            "GetUpdateInfo answers \"No update\" = 0 and LaunchUpdater \"TavroUpdater.exe not exist!\"; "
            "the plug-in creates this key, empty, when it is loaded, which hides this state afterwards";
        finding.action = stateElsewhere.empty() ? "install or repair TavroUpdate, then run zorvhost diagnose again"
                                                : SeeStateElsewhere(stateElsewhere);
    } else if (!key) {
        finding.text = "cannot be opened for reading: " + WindowsErrorText(static_cast<DWORD>(key.status)) +
                       "; every command of the plug-in then fails with that error";
        finding.action =
            "run zorvhost from an elevated prompt; if the error stays, give SYSTEM and Administrators "
            "read access to the key";
    }
    // Both failures end here, before the value checks, which would use a reader that is not set.
    // The key's finding is added first, as the front-end's refers back to it; the process can be
    // checked without the key.
    if (!key) {
        report->Add(finding);
        DiagnoseFrontEndWithoutKey(report);
        DiagnoseUpdaterProcess(report);
        return state;
    }
    state.present = true;
    finding.verdict = Verdict::Ok;
    finding.text = "present";
    report->Add(finding);

    state.lastChecked = DiagnoseLastChecked(report, keyName, key);
    state.available = DiagnoseUpdateAvailable(report, keyName, key);
    // Both strings are read and reported before the checks that use them, so that the front-end's
    // finding can point to a missing value "above".
    const TextRead path = DiagnoseLaunchValue(
        report, keyName, key, L"path", "path",
        "the updater's main program, in whose folder the front-end's version folder lies", stateElsewhere);
    const TextRead version = DiagnoseLaunchValue(report, keyName, key, L"version", "version",
                                                 "the updater's version, the name of the front-end's folder",
                                                 stateElsewhere);
    DiagnoseMainProgram(report, keyName, path);
    DiagnoseFrontEnd(report, path, version);
    DiagnoseUpdaterProcess(report);
    return state;
}

}  // namespace zorvhost
