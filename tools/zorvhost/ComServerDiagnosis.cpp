/*
 * Follows the registry chain by which COM gets from the updater's class to a usable interface
 * pointer, and reports what it finds at each stage. DiagnoseComServer runs the stages in a set
 * order: the class and its local server, the interfaces' marshalling, the type libraries which
 * that marshalling turned out to need, and on request a real activation. The stages share only the
 * report and the map of type libraries, which DiagnoseInterfaces fills and DiagnoseTypeLibrary
 * checks entry by entry. Apart from the class check, a finding starts as a problem with an action
 * and turns ok, with the action cleared, only after its tests have passed.
 */
#include "ComServerDiagnosis.h"

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Formatting.h"
#include "PluginLibrary.h"
#include "ReadOnlyKey.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "StoredValue.h"
#include "UpdaterInterfaces.h"

namespace zorvhost {

namespace {

using Microsoft::WRL::ComPtr;

// The action for the registration problems below. A finding that starts out with it must clear it
// on turning ok, or a sound registration would be shown with repair advice.
const char kRepairServer[] = "repair or reinstall TavroUpdate, which registers its COM server";
// The automation marshallers, which build proxies from the interface's type library.
const wchar_t kAutomationMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";
const wchar_t kDispatchMarshaller[] = L"{00020420-0000-0000-C000-000000000046}";

// One interface whose marshalling is checked. TypeLibraryUse keeps pointers to these entries,
// which stay valid because the table has static storage.
struct UsedInterface {
    const IID* iid;
    const char* name;
};

// The interfaces that the update check calls on the server's objects.
const UsedInterface kUsedInterfaces[] = {
    {&IID_IUpdaterWeb, "IUpdaterWeb"}, {&IID_IAppBundleWeb, "IAppBundleWeb"}, {&IID_IAppWeb, "IAppWeb"},
    {&IID_IWebVersion, "IWebVersion"}, {&IID_IWebAppState, "IWebAppState"},
};

struct RegistryView {
    const char* name;
    // Combined with KEY_READ on opening; it selects the view explicitly, whatever the bitness of
    // the running process.
    REGSAM flag;
};

// The order matters: DiagnoseClass stops at the first view that holds the class, so a 64-bit
// registration is reported in preference to a 32-bit one.
const RegistryView kViews[] = {{"64-bit", KEY_WOW64_64KEY}, {"32-bit", KEY_WOW64_32KEY}};

// Gives the braced form that registry key names use, such as
// {00020424-0000-0000-C000-000000000046}. That is 38 characters, 39 with the terminator, so the
// buffer of 40 suffices.
std::wstring WideGuid(const GUID& id) {
    wchar_t text[40] = {};
    StringFromGUID2(id, text, 40);
    return text;
}

// An opened key together with the reason if it could not be opened. The status counts as not found
// until an open has been tried, and callers test it before they read from the key.
struct ClassesKey {
    zorv::UniqueRegKey key;
    LONG status = ERROR_FILE_NOT_FOUND;
};

// Asks for read access only. HKEY_CLASSES_ROOT merges the user's own classes with the machine's,
// so either kind of registration is found. A failure is passed on in status and left to the caller
// to report.
ClassesKey OpenClassesKey(const std::wstring& path, REGSAM view) {
    ClassesKey opened;
    opened.status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, opened.key.put());
    return opened;
}

// A null value name reads the key's default value, where COM keeps class names, proxy class ids
// and paths. An absent value gives an empty string, so callers cannot tell it from an empty one
// and treat both alike.
std::wstring DefaultText(const ClassesKey& key) {
    const StoredValue value = ReadStoredValue(key.key.get(), nullptr);
    return value.Present() ? StoredString(value) : std::wstring();
}

std::string ClassesName(const std::wstring& path) { return "HKCR\\" + Utf8FromWide(path); }

// The system's text for the HRESULT; for a Windows error wrapped as one, the
// error's own text when the system has none for the HRESULT.
std::string HresultMessage(HRESULT result) {
    std::string message = SystemMessage(static_cast<DWORD>(result));
    // For example, 0x80070005 has facility 7, FACILITY_WIN32, and code 5, so when the first lookup
    // finds nothing, the text of Windows error 5, access denied, is used.
    if (message.empty() && HRESULT_FACILITY(result) == FACILITY_WIN32) message = SystemMessage(HRESULT_CODE(result));
    return message;
}

// Yields something readable even without a system text. HresultFields differs there: its message
// field is then left empty.
std::string HresultText(HRESULT result) {
    const std::string message = HresultMessage(result);
    return ResultText(static_cast<std::uint32_t>(result)) +
           (message.empty() ? " (the system has no text for it)" : " (" + message + ")");
}

std::vector<FindingField> HresultFields(HRESULT result) {
    return {TextField("hresult", ResultText(static_cast<std::uint32_t>(result))),
            TextField("message", HresultMessage(result))};
}

// A directory of that name does not count, and any failure to read the attributes is taken as
// absence.
bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program that a server command line starts: the quoted first word, or
// for an unquoted line, as CreateProcess reads it, the shortest run of words
// that names a file (".exe" added when it has no extension of its own).
std::wstring ServerProgram(const std::wstring& command) {
    const std::size_t start = command.find_first_not_of(L" \t");
    if (start == std::wstring::npos) return std::wstring();
    // A quoted program ends at the next quote, whatever blanks it holds; without a closing quote
    // the rest of the line is taken.
    if (command[start] == L'"') {
        const std::size_t close = command.find(L'"', start + 1);
        return command.substr(start + 1, close == std::wstring::npos ? std::wstring::npos : close - start - 1);
    }
    const std::wstring line = command.substr(start);
    std::size_t end = 0;
    for (;;) {
        // end + 1 steps over the blank found last time. The line begins with a non-blank, so
        // starting at 1 in the first round misses nothing.
        end = line.find(L' ', end + 1);
        const std::wstring candidate = line.substr(0, end);
        if (FileExists(candidate)) return candidate;
        // The last dot or path separator decides whether the file name has an extension. In
        // C:\v1.2\run it is the backslash, so .exe is tried as well; in C:\v1.2\run.com it is the
        // dot, so it is not.
        const std::size_t dot = candidate.find_last_of(L".\\/");
        if ((dot == std::wstring::npos || candidate[dot] != L'.') && FileExists(candidate + L".exe"))
            return candidate + L".exe";
        // The loop has to end here: npos + 1 wraps to 0, and the search would begin again from the
        // start.
        if (end == std::wstring::npos) break;
    }
    // No candidate exists, so the first word is returned, which gives the caller a name to report
    // as missing.
    return line.substr(0, line.find(L' '));
}

std::wstring Expanded(const std::wstring& text) {
    // The first call only asks for the length, and that includes the terminator. With windir set
    // to C:\Windows, %windir%\a.exe expands to 16 characters, so units is 17 and the final resize
    // cuts it back to 16. If the call fails, the text is returned unexpanded.
    const DWORD units = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (units == 0) return text;
    std::wstring expanded(units, L'\0');
    ExpandEnvironmentStringsW(text.c_str(), expanded.data(), units);
    expanded.resize(units - 1);
    return expanded;
}

// Looks only in the view where DiagnoseClass found the class, and adds exactly one finding
// whichever way it ends: no usable command, a program that does not exist, or ok.
void DiagnoseLocalServer(DiagnosisReport& report, const std::wstring& classPath, const RegistryView& view) {
    const std::wstring serverPath = classPath + L"\\LocalServer32";
    const ClassesKey serverKey = OpenClassesKey(serverPath, view.flag);
    Finding finding{Verdict::Problem, "com-server", ClassesName(serverPath), "", kRepairServer, {}};
    const StoredValue command =
        serverKey.status == ERROR_SUCCESS ? ReadStoredValue(serverKey.key.get(), nullptr) : StoredValue{};
    // Only the two string types can hold a command line. A value of another type is shown as
    // stored and then handled like a missing one.
    if (!command.Present() || (command.type != REG_SZ && command.type != REG_EXPAND_SZ)) {
        finding.text = (serverKey.status == ERROR_SUCCESS ? "holds " + StoredText(command) + ", no command"
                                                         : std::string("absent")) +
                       ": COM has no program to start for the class, so every update check fails at once and the "
                       "applications are posted only {\"OnUpdateCheck\" = \"Error\"}";
        report.Add(finding);
        return;
    }
    const std::wstring text = StoredString(command);
    // Variables are expanded before the line is split, because the program's path may itself come
    // from one. The command field keeps the text as it is stored.
    const std::wstring program = ServerProgram(command.type == REG_EXPAND_SZ ? Expanded(text) : text);
    finding.fields = {TextField("command", std::wstring_view(text)), TextField("program", std::wstring_view(program))};
    const bool exists = FileExists(program);
    finding.fields.push_back(BoolField("exists", exists));
    finding.text = StoredText(command) + ": starts " + Utf8FromWide(program);
    if (!exists) {
        finding.text += ", which does not exist: COM cannot start the updater's server, so every update check fails "
                        "and the applications are posted only {\"OnUpdateCheck\" = \"Error\"}";
        report.Add(finding);
        return;
    }
    finding.verdict = Verdict::Ok;
    finding.action.clear();
    finding.text += ", which exists";
    report.Add(finding);
}

// Finds the class in the 64-bit view, else in the 32-bit one; COM starts a
// local server registered in either for a 64-bit client.
void DiagnoseClass(DiagnosisReport& report) {
    const std::wstring classPath = L"CLSID\\" + WideGuid(CLSID_UpdaterWebClass);
    for (const RegistryView& view : kViews) {
        const ClassesKey classKey = OpenClassesKey(classPath, view.flag);
        if (classKey.status != ERROR_SUCCESS) continue;
        report.Add({Verdict::Ok, "com-class", ClassesName(classPath),
                    std::string("registered in the ") + view.name + " view, as " +
                        "\"" + Utf8FromWide(DefaultText(classKey)) + "\"",
                    "", {TextField("view", std::string(view.name))}});
        DiagnoseLocalServer(report, classPath, view);
        return;
    }
    report.Add({Verdict::Problem, "com-class", ClassesName(classPath),
                "not registered: the update check cannot create the updater's object, so every DoUpdateCheck ends in "
                "a post {\"OnUpdateCheck\" = \"Error\"} (CoGetClassObject: 0x80040154, class not registered)",
                kRepairServer, {}});
}

// What one type library has to supply: the version to look up and the interfaces that rely on it.
// The map is keyed by the library's id, so a library that all five interfaces name is loaded and
// checked once.
struct TypeLibraryUse {
    std::wstring version;
    std::vector<const UsedInterface*> interfaces;
};

// The interfaces' marshalling, in the 64-bit view of the plug-in's process;
// the type libraries that the automation marshaller needs are gathered.
void DiagnoseInterfaces(DiagnosisReport& report, std::map<std::wstring, TypeLibraryUse>* typeLibraries) {
    for (const UsedInterface& used : kUsedInterfaces) {
        const std::wstring path = L"Interface\\" + WideGuid(*used.iid);
        Finding finding{Verdict::Problem, "com-interface", ClassesName(path) + " (" + used.name + ")", "",
                        kRepairServer, {TextField("interface", std::string(used.name))}};
        const ClassesKey key = OpenClassesKey(path, KEY_WOW64_64KEY);
        const ClassesKey proxyKey = OpenClassesKey(path + L"\\ProxyStubClsid32", KEY_WOW64_64KEY);
        // Both keys are needed: the interface's own, and ProxyStubClsid32, which names the class
        // that builds its proxies. Without a proxy, calls cannot cross to a server in another
        // process.
        if (key.status != ERROR_SUCCESS || proxyKey.status != ERROR_SUCCESS) {
            finding.text = std::string(key.status != ERROR_SUCCESS ? "not registered" : "has no ProxyStubClsid32") +
                           ": calls on " + used.name +
                           " cannot be marshalled to the updater's server, so the update check fails";
            report.Add(finding);
            continue;
        }
        const std::wstring proxy = DefaultText(proxyKey);
        finding.fields.push_back(TextField("proxyStub", std::wstring_view(proxy)));
        // GUID text in the registry may be written in either letter case, so the comparison
        // ignores case.
        if (_wcsicmp(proxy.c_str(), kAutomationMarshaller) == 0 || _wcsicmp(proxy.c_str(), kDispatchMarshaller) == 0) {
            const ClassesKey libraryKey = OpenClassesKey(path + L"\\TypeLib", KEY_WOW64_64KEY);
            const std::wstring library = libraryKey.status == ERROR_SUCCESS ? DefaultText(libraryKey) : std::wstring();
            if (library.empty()) {
                finding.text = "marshalled by the automation marshaller, but names no type library: calls on " +
                               std::string(used.name) + " cannot be marshalled, so the update check fails";
                report.Add(finding);
                continue;
            }
            const StoredValue version = ReadStoredValue(libraryKey.key.get(), L"Version");
            // The first interface that names a library creates its entry, and later ones join it.
            // The version, 1.0 if none is stored, becomes part of the registry path that
            // DiagnoseTypeLibrary opens.
            TypeLibraryUse& use = (*typeLibraries)[library];
            use.version = version.Present() ? StoredString(version) : L"1.0";
            use.interfaces.push_back(&used);
            // Ok says here only that a library is named; whether it loads and describes the
            // interface is a separate finding of DiagnoseTypeLibrary.
            finding.verdict = Verdict::Ok;
            finding.action.clear();
            finding.text = "marshalled by the automation marshaller from type library " +
                           Utf8FromWide(library) + " " + Utf8FromWide(use.version);
            finding.fields.push_back(TextField("typeLibrary", std::wstring_view(library)));
            report.Add(finding);
            continue;
        }
        // Any other proxy class brings its own DLL, which is loaded into the client. A 64-bit
        // process cannot load a 32-bit DLL, hence the 64-bit view.
        const ClassesKey proxyServer = OpenClassesKey(L"CLSID\\" + proxy + L"\\InprocServer32", KEY_WOW64_64KEY);
        const std::wstring proxyDll = proxyServer.status == ERROR_SUCCESS ? Expanded(DefaultText(proxyServer))
                                                                           : std::wstring();
        finding.text = "marshalled by the proxy " + Utf8FromWide(proxy);
        if (proxyDll.empty() || GetFileAttributesW(proxyDll.c_str()) == INVALID_FILE_ATTRIBUTES) {
            finding.text += ", whose 64-bit DLL " +
                            (proxyDll.empty() ? std::string("is not registered")
                                              : Utf8FromWide(proxyDll) + " does not exist") +
                            ": calls on " + used.name + " cannot be marshalled, so the update check fails";
        } else {
            finding.verdict = Verdict::Ok;
            finding.action.clear();
            finding.text += ", " + Utf8FromWide(proxyDll);
        }
        report.Add(finding);
    }
}

// Looks under subkey 0, the language-neutral entry, for the 64-bit library first and then the
// 32-bit one. The result is nullopt only when neither key opens; a key without a default value
// gives an empty path. platform is set only when a path is returned.
std::optional<std::wstring> TypeLibraryPath(const std::wstring& versionPath, std::string* platform) {
    for (const wchar_t* kind : {L"win64", L"win32"}) {
        const ClassesKey key = OpenClassesKey(versionPath + L"\\0\\" + kind, KEY_WOW64_64KEY);
        if (key.status != ERROR_SUCCESS) continue;
        *platform = Utf8FromWide(kind);
        return DefaultText(key);
    }
    return std::nullopt;
}

void DiagnoseTypeLibrary(DiagnosisReport& report, const std::wstring& library, const TypeLibraryUse& use) {
    const std::wstring versionPath = L"TypeLib\\" + library + L"\\" + use.version;
    Finding finding{Verdict::Problem, "type-library", ClassesName(versionPath), "", kRepairServer, {}};
    std::string platform;
    const std::optional<std::wstring> path = TypeLibraryPath(versionPath, &platform);
    const std::string failing = " the automation marshaller cannot build the proxies, so the update check fails";
    if (!path) {
        finding.text = "not registered (no win64 or win32 entry):" + failing;
        report.Add(finding);
        return;
    }
    finding.fields = {TextField("path", std::wstring_view(*path)), TextField("platform", platform)};
    const std::string shown = platform + " " + Utf8FromWide(*path);
    ComPtr<ITypeLib> loaded;
    // REGKIND_NONE loads the library without registering it, so the diagnosis leaves the registry
    // as it was.
    const HRESULT result = LoadTypeLibEx(path->c_str(), REGKIND_NONE, &loaded);
    if (FAILED(result)) {
        finding.text = shown + " cannot be loaded, " + HresultText(result) + ":" + failing;
        report.Add(finding);
        return;
    }
    std::string missing;
    std::string described;
    for (const UsedInterface* used : use.interfaces) {
        ComPtr<ITypeInfo> info;
        // Each interface joins one of the two lists. If the library lacks IAppWeb and IWebVersion,
        // missing grows to "IAppWeb", then "IAppWeb, IWebVersion", and the finding stays a
        // problem; described is shown only when nothing is missing.
        std::string& list = SUCCEEDED(loaded->GetTypeInfoOfGuid(*used->iid, &info)) ? described : missing;
        list += (list.empty() ? "" : ", ") + std::string(used->name);
    }
    if (!missing.empty()) {
        finding.text = shown + " does not describe " + missing + ":" + failing;
        report.Add(finding);
        return;
    }
    finding.verdict = Verdict::Ok;
    finding.action.clear();
    finding.text = shown + " loads and describes " + described;
    report.Add(finding);
}

// Packet privacy with impersonation and dynamic cloaking, as the update check
// sets it on every proxy; its result is not examined there either.
void SetProxyBlanket(IUnknown* proxy) {
    CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_DEFAULT, COLE_DEFAULT_PRINCIPAL,
                      RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DYNAMIC_CLOAKING);
}

// Creates the updater's object as the update check does, in a single-threaded
// apartment: the class object with the check's context, then the instance;
// both are released at once and no method of the object is called.
void Connect(DiagnosisReport& report) {
    // Declared first so that it is destroyed last: the COM pointers below must be released while
    // the apartment still exists, on the early returns too.
    const zorv::UniqueComApartment apartment =
        zorv::EnterComApartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Finding finding{Verdict::Problem, "connect", "COM class " + GuidText(CLSID_UpdaterWebClass) + " (--connect)", "",
                    "see the findings on the class, its LocalServer32 and the interfaces above; when they are ok, "
                    "the updater's server itself refuses: repair or reinstall TavroUpdate",
                    {}};
    ComPtr<IClassFactory> factory;
    HRESULT result = CoGetClassObject(CLSID_UpdaterWebClass,
                                      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                          CLSCTX_REMOTE_SERVER,
                                      nullptr, IID_PPV_ARGS(&factory));
    if (FAILED(result)) {
        finding.fields = HresultFields(result);
        finding.text = "CoGetClassObject failed with " + HresultText(result) +
                       ": the update check fails the same way, and the applications are posted only "
                       "{\"OnUpdateCheck\" = \"Error\"}";
        report.Add(finding);
        return;
    }
    // A blanket applies to one proxy, so it must be set on the factory before CreateInstance is
    // called through it.
    SetProxyBlanket(factory.Get());
    ComPtr<IUpdaterWeb> updater;
    result = factory->CreateInstance(nullptr, IID_PPV_ARGS(&updater));
    // The object is released before its class object, and both before the finding is written.
    // After a failed CreateInstance updater is empty and Reset has nothing to release.
    updater.Reset();
    factory.Reset();
    finding.fields = HresultFields(result);
    if (FAILED(result)) {
        finding.text = "the class object came, but CreateInstance of IUpdaterWeb failed with " + HresultText(result) +
                       ": the update check fails the same way";
        report.Add(finding);
        return;
    }
    finding.verdict = Verdict::Ok;
    finding.action.clear();
    finding.text = "the class object and an IUpdaterWeb object were created, " + HresultText(result) +
                   ", and released at once; no check was begun";
    report.Add(finding);
}

}  // namespace

void DiagnoseComServer(DiagnosisReport& report, bool connect) {
    DiagnoseClass(report);
    std::map<std::wstring, TypeLibraryUse> typeLibraries;
    DiagnoseInterfaces(report, &typeLibraries);
    // Must follow DiagnoseInterfaces, which fills the map. If no interface uses an automation
    // marshaller, the map is empty and nothing is added.
    for (const auto& [library, use] : typeLibraries) DiagnoseTypeLibrary(report, library, use);
    // Comes last because its advice refers to the findings above it.
    if (connect) Connect(report);
}

}  // namespace zorvhost
