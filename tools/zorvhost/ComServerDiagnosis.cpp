/*
 * Checks whether the updater's COM class, its server program, its interfaces and their type
 * libraries are registered where the host service looks, and on request tries to create the
 * object. Registrations are read from fixed registry roots in the service's order, and one found
 * only for the current user is a problem even if it works from this prompt. ComDiagnosis passes
 * findings to the report and remembers them, so that a failed creation can be traced to a likely
 * cause. Interfaces must therefore be examined before type libraries, whose list they supply, and
 * the creation must come last.
 */
#include "ComServerDiagnosis.h"

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Formatting.h"
#include "PluginLibrary.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "StoredValue.h"
#include "UpdaterInterfaces.h"

namespace zorvhost {

namespace {

using Microsoft::WRL::ComPtr;

// The advice that most findings start with; the paths that end well clear it again, since an Ok
// finding carries no action.
const char kRepairServer[] = "repair or reinstall TavroUpdate, which registers its COM server";
const char kRegisterForTheMachine[] =
    "register TavroUpdate's COM server for the machine: run TavroUpdate's installer from an elevated prompt for all "
    "users (or its server with /regserver, elevated), then delete the per-user copy";
// The automation marshallers, which build proxies from the interface's type library.
const wchar_t kAutomationMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";
const wchar_t kDispatchMarshaller[] = L"{00020420-0000-0000-C000-000000000046}";

// Both members point to objects that last as long as the program, so pointers to these entries can
// be kept, as TypeLibraryUse does.
struct UsedInterface {
    const IID* iid;
    const char* name;
};

// The interfaces that the update check calls on the server's objects.
const UsedInterface kUsedInterfaces[] = {
    {&IID_IUpdaterWeb, "IUpdaterWeb"}, {&IID_IAppBundleWeb, "IAppBundleWeb"}, {&IID_IAppWeb, "IAppWeb"},
    {&IID_IWebVersion, "IWebVersion"}, {&IID_IWebAppState, "IWebAppState"},
};

// Where COM registrations are kept, each read by its own path, never through
// HKEY_CLASSES_ROOT: that key merges the calling user's classes over the
// machine's on Windows (not under Wine), so what it shows an engineer's
// prompt is not what the host service, running as SYSTEM, finds. The
// service's 64-bit process looks in the machine's 64-bit view first, then in
// its 32-bit one; the classes of the user who runs zorvhost it never sees.
struct ClassesRoot {
    // Chooses the hive; path is put in front of whatever key is looked up beneath it.
    HKEY root;
    const wchar_t* path;  // with its closing backslash
    const char* name;
    const char* where;
    // Tells whether the service can find a registration here. It decides between a finding that
    // explains a failure and one that merely concerns this user's programs.
    bool machine;
};

// The order carries meaning. Searches stop at the first hit, DiagnoseClass expects the machine's
// rows before the user's, and Locate takes the first row for the 64-bit view of the machine.
const ClassesRoot kRoots[] = {
    {HKEY_LOCAL_MACHINE, L"Software\\Classes\\", "HKLM\\Software\\Classes", "the machine's 64-bit view", true},
    {HKEY_LOCAL_MACHINE, L"Software\\Classes\\WOW6432Node\\", "HKLM\\Software\\Classes\\WOW6432Node",
     "the machine's 32-bit view", true},
    {HKEY_CURRENT_USER, L"Software\\Classes\\", "HKCU\\Software\\Classes", "this user's classes", false},
    {HKEY_CURRENT_USER, L"Software\\Classes\\WOW6432Node\\", "HKCU\\Software\\Classes\\WOW6432Node",
     "this user's classes, 32-bit view", false},
};

const char kWhereTheServiceLooks[] =
    "the plug-in runs in the host service, which runs as SYSTEM and finds COM registrations in HKLM\\Software\\Classes "
    "(the 64-bit view, then WOW6432Node) and in SYSTEM's own classes, not in this user's";

// The text includes the braces, as registry keys spell it: 38 characters and a terminator, which
// fit in the 40.
std::wstring WideGuid(const GUID& id) {
    wchar_t text[40] = {};
    StringFromGUID2(id, text, 40);
    return text;
}

struct OpenedKey {
    zorv::UniqueRegKey key;
    // Starts as "not found", so an OpenedKey for which no open was attempted tests as false.
    LONG status = ERROR_FILE_NOT_FOUND;
    explicit operator bool() const { return status == ERROR_SUCCESS; }
};

// The literal path, as the plug-in reads its own keys: no view redirection.
OpenedKey OpenUnder(const ClassesRoot& root, const std::wstring& path) {
    OpenedKey opened;
    // KEY_WOW64_64KEY fixes the view whatever the bitness of this process; the 32-bit
    // registrations are reached through WOW6432Node in the root's path and not through a flag.
    opened.status = RegOpenKeyExW(root.root, (root.path + path).c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                                  opened.key.put());
    return opened;
}

std::string KeyName(const ClassesRoot& root, const std::wstring& path) {
    return std::string(root.name) + "\\" + Utf8FromWide(path);
}

// A registered text as COM takes it: a REG_EXPAND_SZ expanded with this
// process's environment, as Windows expands it; empty for a value that is
// not text.
struct RegisteredText {
    StoredValue stored;
    std::wstring text;
    bool usable = false;  // REG_SZ or REG_EXPAND_SZ
};

// Falls back to the text as it was when the expansion fails, so the caller gets something to show
// and to test in each case. A variable that is not defined stays in place as "%NAME%".
std::wstring Expanded(const std::wstring& text) {
    // Called without a buffer, the function returns the size it needs, terminator included.
    const DWORD units = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (units == 0) return text;
    std::wstring expanded(units, L'\0');
    const DWORD written = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), units);
    // More than units means that the environment grew between the two calls and the buffer was too
    // small, so its contents cannot be used.
    if (written == 0 || written > units) return text;
    // The count includes the terminator, which must not become part of the string.
    // "%SystemRoot%\x.exe" with C:\Windows gives 17, and 16 characters remain.
    expanded.resize(written - 1);
    return expanded;
}

// A null name reads the key's default value. A key that is not open gives an unusable, empty
// result, so callers can chain the lookups without testing each key.
RegisteredText ReadRegisteredText(const OpenedKey& key, const wchar_t* name) {
    RegisteredText value;
    if (!key) return value;
    value.stored = ReadStoredValue(key.key.get(), name);
    // Other types are kept in stored, so that a finding can show them, but give no text; callers
    // tell "holds something else" from "absent" by the key.
    value.usable = value.stored.Present() && (value.stored.type == REG_SZ || value.stored.type == REG_EXPAND_SZ);
    if (!value.usable) return value;
    value.text = StoredString(value.stored);
    if (value.stored.type == REG_EXPAND_SZ) value.text = Expanded(value.text);
    return value;
}

// "REG_SZ "text"", and for a REG_EXPAND_SZ also what it expands to.
std::string RegisteredTextShown(const RegisteredText& value) {
    std::string shown = StoredText(value.stored);
    // Shows both forms, because a wrong path may come from the variable and not from what was
    // registered.
    if (value.usable && value.stored.type == REG_EXPAND_SZ) shown += ", expanded \"" + Utf8FromWide(value.text) + "\"";
    return shown;
}

std::string HresultMessage(HRESULT result) {
    std::string message = SystemMessage(static_cast<DWORD>(result));
    // An HRESULT that wraps a Win32 error may have no text of its own, so its low 16 bits are
    // tried next: 0x80070002 becomes error 2. The result is empty if neither has a text.
    if (message.empty() && HRESULT_FACILITY(result) == FACILITY_WIN32) message = SystemMessage(HRESULT_CODE(result));
    return message;
}

std::string HresultText(HRESULT result) {
    const std::string message = HresultMessage(result);
    return ResultText(static_cast<std::uint32_t>(result)) +
           (message.empty() ? " (the system has no text for it)" : " (" + message + ")");
}

std::vector<FindingField> HresultFields(HRESULT result) {
    return {TextField("hresult", ResultText(static_cast<std::uint32_t>(result))),
            TextField("message", HresultMessage(result))};
}

// A folder does not count as a program, and neither does a path that cannot be examined, for
// instance for lack of access: a failed query and a missing file look the same here.
bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program that a server command line starts: the quoted first word, or
// for an unquoted line, as CreateProcess reads it, the shortest run of words
// that names a file (".exe" added when it has no extension of its own).
// Without such a file, the runs that were tried.
struct ServerProgram {
    // For a quoted program that does not exist this holds the path all the same, and tried names
    // it once more. For an unquoted line it is set only when a file was found.
    std::wstring program;
    std::vector<std::wstring> tried;
};

ServerProgram FindServerProgram(const std::wstring& command) {
    ServerProgram found;
    const std::size_t start = command.find_first_not_of(L" \t");
    if (start == std::wstring::npos) return found;
    if (command[start] == L'"') {
        // Without a closing quote the rest of the line is taken as the program. Blanks within the
        // quotes belong to the path, and no ".exe" is added to it.
        const std::size_t close = command.find(L'"', start + 1);
        found.program = command.substr(start + 1, close == std::wstring::npos ? std::wstring::npos : close - start - 1);
        if (!FileExists(found.program)) found.tried.push_back(found.program);
        return found;
    }
    const std::wstring line = command.substr(start);
    std::size_t end = 0;
    // Each round extends the candidate to the next blank. For "C:\Program Files\T\s.exe /x" the
    // first round tries "C:\Program" and "C:\Program.exe", and the second finds "C:\Program
    // Files\T\s.exe" and stops before the argument.
    for (;;) {
        end = line.find(L' ', end + 1);
        const std::wstring candidate = line.substr(0, end);
        // Searching for separators together with the dot keeps a dot in a folder's name from
        // counting: in "C:\v1.2\srv" the last hit is a backslash, so the file has no extension.
        const std::size_t dot = candidate.find_last_of(L".\\/");
        const bool hasExtension = dot != std::wstring::npos && candidate[dot] == L'.';
        for (const std::wstring& file : {candidate, candidate + L".exe"}) {
            if (FileExists(file)) {
                found.program = file;
                // Forgets the shorter runs that failed, as the caller reads a non-empty list as
                // "no such program".
                found.tried.clear();
                return found;
            }
            // With an extension of its own the candidate is tried only as written, so the second
            // form, with ".exe" added, is skipped.
            if (hasExtension) break;
        }
        // Records one form for each run, the one with ".exe" where it was added, to keep the list
        // in the finding short.
        found.tried.push_back(hasExtension ? candidate : candidate + L".exe");
        // The whole line has been tried. The loop must end here: npos + 1 wraps to 0, and the next
        // search would start over from the beginning.
        if (end == std::wstring::npos) break;
    }
    return found;
}

std::string JoinedPaths(const std::vector<std::wstring>& paths) {
    std::string text;
    for (const std::wstring& path : paths) text += (text.empty() ? "" : ", ") + Utf8FromWide(path);
    return text;
}

// The COM findings, kept for --connect, whose failure they may explain.
enum class Part { Class, Server, Interface, TypeLibrary };

// A reduced copy of a finding, with just enough to judge it and point to it later. The text itself
// is not kept, because the report already has it.
struct ComFinding {
    Part part;
    Verdict verdict;
    std::string subject;
    // For a finding that is ok by Windows' rules but that a COM of other
    // rules may refuse: what to say when a creation fails.
    std::string suspicion;
};

class ComDiagnosis {
public:
    explicit ComDiagnosis(DiagnosisReport* report) : report_(report) {}

    // Takes the verdict and subject as they are now, so the finding must be complete when it is
    // added; later changes to it reach neither the report nor LikelyCause.
    void Add(Part part, const Finding& finding, std::string suspicion = std::string()) {
        findings_.push_back({part, finding.verdict, finding.subject, std::move(suspicion)});
        report_->Add(finding);
    }

    // The finding that most likely explains a failure that touches these
    // parts: the first problem among them, else the first warning, else the
    // first that is suspect.
    const ComFinding* LikelyCause(const std::vector<Part>& parts) const {
        // Severity outranks position: a problem found late is preferred to a warning found early.
        // Within one rank the order in which the findings were added decides, not the order of the
        // parts asked for.
        for (int rank = 0; rank < 3; ++rank) {
            for (const ComFinding& finding : findings_) {
                const bool matches = rank == 0   ? finding.verdict == Verdict::Problem
                                     : rank == 1 ? finding.verdict == Verdict::Warning
                                                 : !finding.suspicion.empty();
                if (!matches) continue;
                for (const Part part : parts) {
                    // Points into the vector, so the result is valid only until the next Add,
                    // which may move the elements.
                    if (finding.part == part) return &finding;
                }
            }
        }
        return nullptr;
    }

    // Lets Connect add its own finding to the report without having it remembered as a possible
    // cause.
    DiagnosisReport* Report() { return report_; }

private:
    DiagnosisReport* const report_;
    std::vector<ComFinding> findings_;
};

// Examines one root's LocalServer32. The same defect is a Problem where the service would use this
// registration and only a Warning in a per-user copy; usedByService makes that choice.
void DiagnoseLocalServer(ComDiagnosis* com, const ClassesRoot& root, const std::wstring& classPath,
                         bool usedByService) {
    const std::wstring serverPath = classPath + L"\\LocalServer32";
    const OpenedKey serverKey = OpenUnder(root, serverPath);
    // Created as a Problem with the repair as its action. The failing paths return early and keep
    // that, unless the copy is not the service's; the successful path resets both.
    Finding finding{Verdict::Problem,
                    "com-server",
                    KeyName(root, serverPath),
                    "",
                    kRepairServer,
                    {TextField("where", std::string(root.where))}};
    const RegisteredText command = ReadRegisteredText(serverKey, nullptr);
    const std::string consequence = usedByService ? ": COM has no program to start for the class, so every update "
                                                    "check fails at once and the applications are posted only "
                                                    "{\"OnUpdateCheck\" = \"Error\"}"
                                                  : "";
    // Covers a missing key, a missing default value and a value that is not text. The text tells
    // an absent key from one that holds something else.
    if (!command.usable) {
        finding.text = (serverKey ? "holds " + StoredText(command.stored) + ", no command" : std::string("absent")) +
                       consequence;
        if (!usedByService) finding.verdict = Verdict::Warning;
        com->Add(Part::Server, finding);
        return;
    }
    const ServerProgram program = FindServerProgram(command.text);
    // The command goes in as stored; the expanded form gets its own field only where an expansion
    // took place.
    finding.fields.push_back(TextField("command", std::wstring_view(StoredString(command.stored))));
    if (command.stored.type == REG_EXPAND_SZ)
        finding.fields.push_back(TextField("expanded", std::wstring_view(command.text)));
    finding.fields.push_back(TextField("program", std::wstring_view(program.program)));
    finding.fields.push_back(BoolField("exists", program.tried.empty()));
    std::string tried;
    // The array lists the paths that were looked for without success, so a reader of the JSON can
    // see how an unquoted line was taken apart.
    for (const std::wstring& path : program.tried)
        tried += (tried.empty() ? "" : ",") + JsonString(std::wstring_view(path));
    finding.fields.push_back({"tried", "[" + tried + "]"});
    finding.text = RegisteredTextShown(command);
    if (!program.tried.empty()) {
        // One failed path can be named as the program that is missing. With several it is unclear
        // which one was meant, so all of them are listed.
        finding.text += program.tried.size() == 1
                            ? ": starts " + Utf8FromWide(program.tried.front()) + ", which does not exist"
                            : ": names no program that exists; read as CreateProcess reads an unquoted command line, "
                              "it would be one of " +
                                  JoinedPaths(program.tried);
        if (usedByService) {
            finding.text +=
                ": COM cannot start the updater's server, so every update check fails and the "
                "applications are posted only {\"OnUpdateCheck\" = \"Error\"}";
        } else {
            finding.verdict = Verdict::Warning;
        }
        com->Add(Part::Server, finding);
        return;
    }
    finding.verdict = Verdict::Ok;
    finding.action.clear();
    finding.text += ": starts " + Utf8FromWide(program.program) + ", which exists";
    // A plain REG_SZ whose program exists leaves nothing more to say; only an expandable command
    // needs the remark below.
    if (command.stored.type != REG_EXPAND_SZ) {
        com->Add(Part::Server, finding);
        return;
    }
    // Measured under Wine 8: its COM reports such a class as not registered.
    finding.text += "; Windows' COM expands a REG_EXPAND_SZ command, Wine's does not";
    // Stays Ok, since the registration is valid by Windows' rules. The extra text is kept apart
    // from the finding and comes up only if a creation fails and no problem or warning explains
    // it.
    com->Add(Part::Server, finding,
             "that " + finding.subject +
                 " is a REG_EXPAND_SZ: this machine's COM did not expand it (Wine's COM "
                 "reads LocalServer32 only as REG_SZ)");
}

// The class as the service finds it, in the machine's views, and any
// per-user copy, which only the user's own programs see.
void DiagnoseClass(ComDiagnosis* com) {
    const std::wstring classPath = L"CLSID\\" + WideGuid(CLSID_UpdaterWebClass);
    // The machine's registration that COM would use, which is the first one found. Because the
    // user's roots come later in kRoots, it is settled before any per-user copy is judged.
    const ClassesRoot* used = nullptr;
    std::vector<const ClassesRoot*> perUser;
    for (const ClassesRoot& root : kRoots) {
        const OpenedKey classKey = OpenUnder(root, classPath);
        if (!classKey) continue;
        const RegisteredText name = ReadRegisteredText(classKey, nullptr);
        // A second registration for the machine is mentioned but its server is not examined,
        // because the service starts the one found first.
        if (root.machine && used) {
            com->Add(Part::Class, {Verdict::Ok,
                                   "com-class",
                                   KeyName(root, classPath),
                                   std::string("registered in ") + root.where + " as well, as \"" +
                                       Utf8FromWide(name.text) + "\"; COM uses the registration above",
                                   "",
                                   {TextField("where", std::string(root.where))}});
            continue;
        }
        if (root.machine) {
            used = &root;
            com->Add(Part::Class, {Verdict::Ok,
                                   "com-class",
                                   KeyName(root, classPath),
                                   std::string("registered in ") + root.where + ", as \"" + Utf8FromWide(name.text) +
                                       "\", where the service finds it",
                                   "",
                                   {TextField("where", std::string(root.where))}});
            // Follows its class finding directly, so the report shows the program below the class
            // that it belongs to.
            DiagnoseLocalServer(com, root, classPath, true);
            continue;
        }
        perUser.push_back(&root);
        Finding finding{Verdict::Warning,
                        "com-class",
                        KeyName(root, classPath),
                        "",
                        "",
                        {TextField("where", std::string(root.where))}};
        // With a registration for the machine the user's copy only clouds tests made from this
        // prompt. Without one it is the whole trouble: the class works for this user and not for
        // the service.
        if (used) {
            finding.text = std::string("registered in ") + root.where +
                           " too: this user's programs see it over the machine's registration (on Windows, "
                           "HKEY_CLASSES_ROOT merges it in), so a test from this prompt may start another server "
                           "than the service does; " +
                           kWhereTheServiceLooks;
            finding.action = "delete the per-user copy unless this user needs it";
        } else {
            finding.verdict = Verdict::Problem;
            finding.text = std::string("registered only per user, in the classes of the user who runs zorvhost: ") +
                           kWhereTheServiceLooks +
                           ", so the update check cannot create the updater's object and "
                           "every DoUpdateCheck ends in a post {\"OnUpdateCheck\" = \"Error\"}";
            finding.action = kRegisterForTheMachine;
        }
        com->Add(Part::Class, finding);
        // The copy's program is checked too, but as one that the service does not use, so a
        // missing file gives a Warning at most.
        DiagnoseLocalServer(com, root, classPath, false);
    }
    // Only a class that no root knows gets the finding below; otherwise the loop has already said
    // everything.
    if (used || !perUser.empty()) return;
    com->Add(Part::Class,
             {Verdict::Problem,
              "com-class",
              "COM class " + GuidText(CLSID_UpdaterWebClass),
              "not registered in HKLM\\Software\\Classes\\CLSID, its WOW6432Node or this user's "
              "HKCU\\Software\\Classes: the update check cannot create the updater's object, so every DoUpdateCheck "
              "ends in a post {\"OnUpdateCheck\" = \"Error\"} (CoGetClassObject: 0x80040154, class not registered)",
              kRepairServer,
              {}});
}

// What the interfaces ask of one type library: the version to look up and the interfaces that it
// has to describe. DiagnoseInterfaces fills it and DiagnoseTypeLibrary reads it.
struct TypeLibraryUse {
    std::wstring version;
    std::vector<const UsedInterface*> interfaces;
};

// The interface's registration where it is found first: the machine's
// views in the service's order, then the user's.
struct InterfaceRegistration {
    // Stays null when no root has the interface; test it before using the other members.
    const ClassesRoot* root = nullptr;
    std::wstring proxy;
    std::wstring library;
    std::wstring libraryVersion;
};

InterfaceRegistration FindInterface(const std::wstring& path) {
    InterfaceRegistration found;
    for (const ClassesRoot& root : kRoots) {
        // This subkey decides whether the interface counts as registered: a bare Interface key
        // without it is passed over and the next root is tried.
        const OpenedKey proxyKey = OpenUnder(root, path + L"\\ProxyStubClsid32");
        if (!proxyKey) continue;
        found.root = &root;
        found.proxy = ReadRegisteredText(proxyKey, nullptr).text;
        // Read from the same root as the proxy, so the result describes one registration and does
        // not mix two views.
        const OpenedKey libraryKey = OpenUnder(root, path + L"\\TypeLib");
        found.library = ReadRegisteredText(libraryKey, nullptr).text;
        const RegisteredText version = ReadRegisteredText(libraryKey, L"Version");
        // Without a Version value, 1.0 is assumed, and the library is then looked for under its
        // key "1.0".
        found.libraryVersion = version.usable ? version.text : L"1.0";
        return found;
    }
    return found;
}

// Where the interface was found, and what it means for the service.
void Locate(Finding* finding, const InterfaceRegistration& found, const char* name) {
    // Adds to a finding that is already Ok and has its text. It may replace verdict and action, so
    // callers clear the action first and call this last. found.root must not be null.
    finding->fields.push_back(TextField("where", std::string(found.root->where)));
    // The 64-bit view of the machine is where the interface belongs, so there is nothing to add;
    // the entry's address identifies it.
    if (found.root == &kRoots[0]) return;
    if (found.root->machine) {
        finding->verdict = Verdict::Warning;
        finding->text += std::string("; it is registered only in ") + found.root->where +
                         ", which COM falls back to for a 64-bit process when the 64-bit view has no " + name;
        finding->action = "register the interfaces in the 64-bit view as well (" + std::string(kRepairServer) + ")";
        return;
    }
    // The proxy may be in perfect order and work from this prompt; the Problem lies solely in
    // where it is registered.
    finding->verdict = Verdict::Problem;
    finding->text += std::string("; but it is registered only per user, in ") + found.root->where + ": " +
                     kWhereTheServiceLooks + ", so calls on " + name +
                     " cannot be marshalled and the update check fails";
    finding->action = kRegisterForTheMachine;
}

// The interfaces' marshalling; the type libraries that the automation
// marshaller needs are gathered.
void DiagnoseInterfaces(ComDiagnosis* com, std::map<std::wstring, TypeLibraryUse>* typeLibraries) {
    for (const UsedInterface& used : kUsedInterfaces) {
        const std::wstring path = L"Interface\\" + WideGuid(*used.iid);
        const InterfaceRegistration found = FindInterface(path);
        // Pessimistic from the start: the failing branches add it as it is, and the good ones set
        // the verdict to Ok and drop the action.
        Finding finding{
            Verdict::Problem, "com-interface", "", "", kRepairServer, {TextField("interface", std::string(used.name))}};
        if (!found.root) {
            finding.subject = "interface " + Utf8FromWide(WideGuid(*used.iid)) + " (" + used.name + ")";
            finding.text =
                "has no ProxyStubClsid32 in HKLM\\Software\\Classes\\Interface, its WOW6432Node or this "
                "user's HKCU\\Software\\Classes: calls on " +
                std::string(used.name) + " cannot be marshalled to the updater's server, so the update check fails";
            com->Add(Part::Interface, finding);
            continue;
        }
        finding.subject = KeyName(*found.root, path) + " (" + used.name + ")";
        finding.fields.push_back(TextField("proxyStub", std::wstring_view(found.proxy)));
        // GUIDs in the registry may be written in either case, hence the comparison without regard
        // to it.
        if (_wcsicmp(found.proxy.c_str(), kAutomationMarshaller) == 0 ||
            _wcsicmp(found.proxy.c_str(), kDispatchMarshaller) == 0) {
            // This marshaller has no knowledge of the interface apart from its type library, so a
            // registration that names none is of no use.
            if (found.library.empty()) {
                finding.text = "marshalled by the automation marshaller, but names no type library: calls on " +
                               std::string(used.name) + " cannot be marshalled, so the update check fails";
                com->Add(Part::Interface, finding);
                continue;
            }
            // Interfaces that share a library meet in one entry, so the library is loaded and
            // reported once, with all the interfaces it must describe.
            TypeLibraryUse& use = (*typeLibraries)[found.library];
            use.version = found.libraryVersion;
            use.interfaces.push_back(&used);
            finding.verdict = Verdict::Ok;
            finding.action.clear();
            finding.text = "marshalled by the automation marshaller from type library " + Utf8FromWide(found.library) +
                           " " + Utf8FromWide(use.version);
            finding.fields.push_back(TextField("typeLibrary", std::wstring_view(found.library)));
            Locate(&finding, found, used.name);
            com->Add(Part::Interface, finding);
            continue;
        }
        // Any other proxy is a DLL with a class of its own. It is looked up in the root where the
        // interface was found, the view that the registration belongs to.
        const RegisteredText proxyDll = ReadRegisteredText(
            OpenUnder(*found.root, L"CLSID\\" + found.proxy + L"\\InprocServer32"), nullptr);
        finding.text = "marshalled by the proxy " + Utf8FromWide(found.proxy);
        // An unregistered DLL and a missing file have the same effect on the calls; the text keeps
        // them apart because they are found in different places.
        if (proxyDll.text.empty() || !FileExists(proxyDll.text)) {
            finding.text += ", whose DLL " +
                            (proxyDll.text.empty() ? std::string("is not registered")
                                                   : Utf8FromWide(proxyDll.text) + " does not exist") +
                            ": calls on " + used.name + " cannot be marshalled, so the update check fails";
        } else {
            finding.verdict = Verdict::Ok;
            finding.action.clear();
            finding.text += ", " + RegisteredTextShown(proxyDll);
            // Only for a proxy that would work: in the branch above the finding is already a
            // Problem, and its location would not change that.
            Locate(&finding, found, used.name);
        }
        com->Add(Part::Interface, finding);
    }
}

struct TypeLibraryPath {
    const ClassesRoot* root = nullptr;
    std::string platform;
    RegisteredText path;
};

TypeLibraryPath FindTypeLibrary(const std::wstring& versionPath) {
    TypeLibraryPath found;
    for (const ClassesRoot& root : kRoots) {
        // Within one root win64 is preferred to win32, but the root counts first: a win32 entry in
        // the machine's 64-bit view is taken before a win64 entry in a later root. The 0 in the
        // path is the neutral locale.
        for (const wchar_t* kind : {L"win64", L"win32"}) {
            const OpenedKey key = OpenUnder(root, versionPath + L"\\0\\" + kind);
            if (!key) continue;
            found.root = &root;
            found.platform = Utf8FromWide(kind);
            found.path = ReadRegisteredText(key, nullptr);
            return found;
        }
    }
    return found;
}

// Goes further than the registry by loading the library and asking it for each interface, because
// an outdated file can be registered correctly and still lack one of them.
void DiagnoseTypeLibrary(ComDiagnosis* com, const std::wstring& library, const TypeLibraryUse& use) {
    const std::wstring versionPath = L"TypeLib\\" + library + L"\\" + use.version;
    const TypeLibraryPath found = FindTypeLibrary(versionPath);
    Finding finding{Verdict::Problem,
                    "type-library",
                    "type library " + Utf8FromWide(library) + " " + Utf8FromWide(use.version),
                    "",
                    kRepairServer,
                    {}};
    // Starts with a blank and without a capital because it is put behind a colon or a "so" in the
    // texts below.
    const std::string failing = " the automation marshaller cannot build the proxies, so the update check fails";
    if (!found.root) {
        finding.text =
            "not registered (no win64 or win32 entry in HKLM\\Software\\Classes\\TypeLib, its "
            "WOW6432Node or this user's HKCU\\Software\\Classes):" +
            failing;
        com->Add(Part::TypeLibrary, finding);
        return;
    }
    finding.subject = KeyName(*found.root, versionPath);
    finding.fields = {TextField("path", std::wstring_view(found.path.text)), TextField("platform", found.platform),
                      TextField("where", std::string(found.root->where))};
    const std::string shown = found.platform + " " + RegisteredTextShown(found.path);
    ComPtr<ITypeLib> loaded;
    // REGKIND_NONE loads the library without registering it, so the diagnosis leaves the registry
    // as it found it.
    const HRESULT result = LoadTypeLibEx(found.path.text.c_str(), REGKIND_NONE, &loaded);
    if (FAILED(result)) {
        finding.text = shown + " cannot be loaded, " + HresultText(result) + ":" + failing;
        com->Add(Part::TypeLibrary, finding);
        return;
    }
    std::string missing;
    std::string described;
    for (const UsedInterface* used : use.interfaces) {
        ComPtr<ITypeInfo> info;
        // Sorts each interface into one of two lists by whether the library knows its id; the
        // reference lets the next line append to the right one.
        std::string& list = SUCCEEDED(loaded->GetTypeInfoOfGuid(*used->iid, &info)) ? described : missing;
        list += (list.empty() ? "" : ", ") + std::string(used->name);
    }
    // One missing interface is enough for a Problem, as the check calls all of them; those that
    // are described are not mentioned then.
    if (!missing.empty()) {
        finding.text = shown + " does not describe " + missing + ":" + failing;
        com->Add(Part::TypeLibrary, finding);
        return;
    }
    finding.text = shown + " loads and describes " + described;
    // Loading succeeded because this process sees the user's classes; the service does not, so the
    // verdict remains a Problem.
    if (!found.root->machine) {
        finding.text += std::string("; but it is registered only per user, in ") + found.root->where + ": " +
                        kWhereTheServiceLooks + ", so" + failing;
        finding.action = kRegisterForTheMachine;
        com->Add(Part::TypeLibrary, finding);
        return;
    }
    finding.verdict = Verdict::Ok;
    finding.action.clear();
    com->Add(Part::TypeLibrary, finding);
}

// Packet privacy with impersonation and dynamic cloaking, as the update check
// sets it on every proxy; its result is not examined there either.
void SetProxyBlanket(IUnknown* proxy) {
    // Must be applied to each proxy separately, as the settings do not pass from the class object
    // to the objects it creates. An object without a proxy, living in this process, only makes the
    // call return an error.
    CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_DEFAULT, COLE_DEFAULT_PRINCIPAL,
                      RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DYNAMIC_CLOAKING);
}

// The parts of the registration that a failed creation points at: a class
// that cannot be found or started, or an interface that cannot be marshalled.
std::vector<Part> SuspectsOf(HRESULT result, bool activation) {
    // HRESULT is signed and failures are negative, so the value is converted to match the unsigned
    // constants in the labels.
    switch (static_cast<std::uint32_t>(result)) {
        case 0x80040154:  // REGDB_E_CLASSNOTREG
        case 0x80080005:  // CO_E_SERVER_EXEC_FAILURE
        case 0x800401F5:  // CO_E_APPNOTFOUND
        case 0x80070002:  // the program's file not found
        case 0x80070003:  // nor its folder
            return {Part::Class, Part::Server};
        case 0x80004002:  // E_NOINTERFACE
        case 0x80040155:  // REGDB_E_IIDNOTREG
        case 0x8002801D:  // TYPE_E_LIBNOTREGISTERED
        case 0x80029C4A:  // TYPE_E_CANTLOADLIBRARY
            return {Part::Interface, Part::TypeLibrary};
        default:
            // A code that says nothing specific leaves all parts open while the class object is
            // being fetched. Once it has arrived, class and server have proved themselves, and
            // only the interfaces and their libraries remain.
            if (activation) return {Part::Class, Part::Server, Part::Interface, Part::TypeLibrary};
            return {Part::Interface, Part::TypeLibrary};
    }
}

// What most likely caused the failure, from the findings above.
void NameTheCause(Finding* finding, const ComDiagnosis& com, HRESULT result, bool activation) {
    // The texts refer to findings "above", so this works only after all the other checks have been
    // added to the report.
    if (const ComFinding* cause = com.LikelyCause(SuspectsOf(result, activation))) {
        finding->text += "; the most likely cause is " +
                         (cause->verdict == Verdict::Ok
                              ? cause->suspicion
                              : "the " + std::string(VerdictWord(cause->verdict)) + " on " + cause->subject + " above");
        finding->action = cause->verdict == Verdict::Ok ? "store the command as a REG_SZ, expanded"
                                                        : "see the finding on " + cause->subject;
        return;
    }
    // Nothing suspicious was remembered for the parts in question, so attention moves from the
    // registration to the server itself.
    finding->text +=
        "; none of the findings above explains it: the class, its program and the interfaces are "
        "registered as the check needs them";
    finding->action =
        "the updater's server itself refuses or fails to start: look at TavroUpdate's own log, and "
        "repair or reinstall TavroUpdate";
}

// Creates the updater's object as the update check does, in a single-threaded
// apartment: the class object with the check's context, then the instance;
// both are released at once and no method of the object is called.
void Connect(ComDiagnosis* com) {
    // Declared before the COM pointers, so it is destroyed after them: on each way out the
    // interfaces are released while the apartment still exists.
    const zorv::UniqueComApartment apartment = zorv::EnterComApartment(COINIT_APARTMENTTHREADED |
                                                                       COINIT_DISABLE_OLE1DDE);
    Finding finding{
        Verdict::Problem, "connect", "COM class " + GuidText(CLSID_UpdaterWebClass) + " (--connect)", "", "", {}};
    ComPtr<IClassFactory> factory;
    HRESULT result = CoGetClassObject(
        CLSID_UpdaterWebClass,
        CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, nullptr,
        IID_PPV_ARGS(&factory));
    if (FAILED(result)) {
        finding.fields = HresultFields(result);
        finding.text = "CoGetClassObject failed with " + HresultText(result) +
                       ": the update check fails the same way, and the applications are posted only "
                       "{\"OnUpdateCheck\" = \"Error\"}";
        // True because the failure came while the class was being located and started, which
        // widens the suspects for an unspecific code.
        NameTheCause(&finding, *com, result, true);
        com->Report()->Add(finding);
        return;
    }
    // Set before CreateInstance, so that this call already travels with the same security settings
    // as in the update check.
    SetProxyBlanket(factory.Get());
    ComPtr<IUpdaterWeb> updater;
    result = factory->CreateInstance(nullptr, IID_PPV_ARGS(&updater));
    // Released before the result is reported, the object first and then its factory; result keeps
    // the outcome of CreateInstance and is not affected.
    updater.Reset();
    factory.Reset();
    finding.fields = HresultFields(result);
    if (FAILED(result)) {
        finding.text = "the class object came, but CreateInstance of IUpdaterWeb failed with " + HresultText(result) +
                       ": the update check fails the same way";
        // False, because the class object has arrived: for an unspecific code, the class and its
        // server are no longer suspects.
        NameTheCause(&finding, *com, result, false);
        com->Report()->Add(finding);
        return;
    }
    finding.verdict = Verdict::Ok;
    finding.text = "the class object and an IUpdaterWeb object were created, " + HresultText(result) +
                   ", and released at once; no check was begun";
    com->Report()->Add(finding);
}

}  // namespace

// The order is needed: the interfaces fill the map that the type library checks go through, and
// the creation comes last so that it can look back at everything found. Without connect, no server
// is started and only the registration is judged.
void DiagnoseComServer(DiagnosisReport* report, bool connect) {
    ComDiagnosis com(report);
    DiagnoseClass(&com);
    std::map<std::wstring, TypeLibraryUse> typeLibraries;
    DiagnoseInterfaces(&com, &typeLibraries);
    for (const auto& [library, use] : typeLibraries) DiagnoseTypeLibrary(&com, library, use);
    if (connect) Connect(&com);
}

}  // namespace zorvhost
