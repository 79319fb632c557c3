// The "LaunchUpdater" command: find the updater's front-end from its registry
// values, end every running updater process and start the front-end for the
// asking application.
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#if TRELLAN_TEST_BUILD
#include <atomic>
#endif

#include "Service/ServiceSDK/TrellanPlugin/ProcessList.h"
#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdaterFiles.h"
#include "Service/ServiceSDK/Win32Resources.h"

namespace trellan {

namespace {

constexpr const wchar_t* kHostAppFileName = L"Veltrane.exe";
constexpr const wchar_t* kPleaseSpecifyApp = L"Please specify the App name.";

// The front-end receives the name as its whole command line, so a name is
// accepted only when it stays one argument with its meaning unchanged: no
// double quote, no white space, no control character, not empty.
bool IsSafeAppName(const std::wstring& name) {
    if (name.empty()) return false;
    for (const wchar_t c : name) {
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool space = c == L' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
        if (control || space || c == L'"') return false;
    }
    return true;
}

#if TRELLAN_TEST_BUILD
std::atomic<PrivilegeWindowObserver*> privilegeWindowObserver{nullptr};

void NoteWindowBusy() {
    if (PrivilegeWindowObserver* observer = privilegeWindowObserver.load()) observer->Busy();
}
void NoteInsideWindow() {
    if (PrivilegeWindowObserver* observer = privilegeWindowObserver.load()) observer->Inside();
}
#else
void NoteWindowBusy() noexcept {}
void NoteInsideWindow() noexcept {}
#endif

// Opens the process and ends it.
HRESULT TerminateProcessById(DWORD processId) {
    const zorv::UniqueHandle process = OpenProcessToEnd(processId);
    if (!process) return zorv::ResultFromLastError();
    if (!TerminateProcess(process.get(), 0)) return zorv::ResultFromLastError();
    return S_OK;
}

// The full path of the running program (the host), whatever its length.
std::wstring HostProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Veltrane.exe in the host program's own folder. Empty when the host's path
// cannot be read.
std::wstring HostAppPathBesideHost() {
    const std::wstring host = HostProgramPath();
    const std::size_t lastSeparator = host.find_last_of(L"\\/");
    if (lastSeparator == std::wstring::npos) return std::wstring();
    return host.substr(0, lastSeparator + 1) + kHostAppFileName;
}

// Starts program hidden, by its full path and with no search anywhere else.
HRESULT StartHidden(const std::wstring& program) {
    if (program.empty()) return zorv::ResultFromWin32(ERROR_FILE_NOT_FOUND);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
        return zorv::ResultFromLastError();
    const zorv::UniqueHandle thread(started.hThread);
    const zorv::UniqueHandle process(started.hProcess);
    return S_OK;
}

// The probe's failure lines: a key that cannot be opened, or anything else.
constexpr zorv::FailureLine kProbeRegistryFailure{"IsUpdaterExist", "Registry Exception", true};
constexpr zorv::FailureLine kProbeFailure{"IsUpdaterExist", "Exception Error", false};

}  // namespace

#if TRELLAN_TEST_BUILD
void SetPrivilegeWindowObserver(PrivilegeWindowObserver* observer) noexcept { privilegeWindowObserver.store(observer); }
#endif

zorv::PluginMutex TrellanPlugin::privilegeWindowLock_;

// Puts the debug privilege back as AdjustPrivilege found it, when it goes.
class TrellanPlugin::PrivilegeRestore {
public:
    explicit PrivilegeRestore(PrivilegeAdjustment adjustment) noexcept : adjustment_(std::move(adjustment)) {}
    ~PrivilegeRestore() {
        // The token was opened with the adjust right that this takes. A
        // failure would leave the privilege enabled; the host's log has no
        // line for that.
        if (adjustment_.token)
            AdjustTokenPrivileges(adjustment_.token.get(), FALSE, &adjustment_.previous, 0, nullptr, nullptr);
    }
    PrivilegeRestore(const PrivilegeRestore&) = delete;
    PrivilegeRestore& operator=(const PrivilegeRestore&) = delete;

    const PrivilegeStatus& Status() const noexcept { return adjustment_.status; }

private:
    PrivilegeAdjustment adjustment_;
};

HRESULT TrellanPlugin::LaunchUpdater(zorv::IZorvLibrary*, zorv::TavroValueSet* request, zorv::TavroValueSet* reply) {
    const std::wstring app = request != nullptr ? request->GetString("App") : std::wstring();
    if (!IsSafeAppName(app)) {
        reply->SetString("LaunchUpdater", kPleaseSpecifyApp);
        Log(LogLevel::Information, L"[LaunchUpdater] Please specify the App name.");
        return S_OK;
    }
    // Every request names its caller afresh, so a Veltrane request after a
    // Lumora one is answered in Veltrane's shape.
    const ReplyShape shape = ReplyShape::ForRequest(request);

    const FrontEndSearch frontEnd = FindFrontEnd();
    if (!frontEnd.found) {
        shape.PutTopic(reply, "LaunchUpdater", L"TavroUpdater.exe not exist!");
        // Lumora's line is the path alone, as plain text.
        if (shape.IsLumora()) {
            Log(LogLevel::Information, L"%s", frontEnd.path.c_str());
        } else {
            Log(LogLevel::Information, L"[LaunchUpdater] TavroUpdater.exe (%s) not exist to VELTRANE",
                frontEnd.path.c_str());
        }
        return S_OK;
    }

    for (const DWORD processId : ProcessIdsNamed(kUpdaterProcessName)) {
        const UpdaterTermination termination = TerminateUpdaterProcess(processId);
        const PrivilegeStatus& privilege = termination.privilege;
        if (privilege.failureLine != nullptr)
            Log(LogLevel::Failure, privilege.failureLine, static_cast<unsigned>(privilege.code));
        // TRUE when the process was ended, as TerminateProcess answers.
        Log(LogLevel::Information, L"[StopTavroUpdate] TerminateProcess result = %d",
            SUCCEEDED(termination.result) ? TRUE : FALSE);
    }

    ShellExecuteW(nullptr, nullptr, frontEnd.path.c_str(), app.c_str(), nullptr, SW_SHOWNORMAL);
    shape.PutTopic(reply, "LaunchUpdater", L"OK!");
    if (!shape.IsLumora()) StartHostAppBesideHost();
    Log(LogLevel::Information, L"[LaunchUpdater] LaunchUpdater OK to %s", shape.LogName());
    return S_OK;
}

void TrellanPlugin::StartHostAppBesideHost() {
    // Veltrane is started from the host's own folder, never found through a
    // search of the current folder or PATH, where a planted program would run
    // with the service's rights.
    const std::wstring hostApp = HostAppPathBesideHost();
    const HRESULT started = StartHidden(hostApp);
    if (started == zorv::ResultFromWin32(ERROR_FILE_NOT_FOUND) ||
        started == zorv::ResultFromWin32(ERROR_PATH_NOT_FOUND)) {
        Log(LogLevel::Failure, L"[LaunchUpdater] Veltrane.exe not found beside the host: %s", hostApp.c_str());
    } else if (FAILED(started)) {
        Log(LogLevel::Failure, L"[LaunchUpdater] Veltrane.exe could not be started (%s): error %u", hostApp.c_str(),
            static_cast<unsigned>(zorv::Win32CodeOf(started)));
    }
}

bool TrellanPlugin::IsUpdaterExist() { return FindFrontEnd().found; }

TrellanPlugin::FrontEndSearch TrellanPlugin::FindFrontEnd() {
    if (!winreg::RegKey::Exists(update_registry::kUpdateKeyPath)) return {false, UpdaterPathText()};
    FrontEndSearch search{false, std::wstring()};
    StoreUpdaterPath(search.path);
    try {
        const auto updateKey = winreg::RegKey::Open(update_registry::kUpdateKeyPath);
        if (!updateKey) {
            LogFailure(kProbeRegistryFailure, updateKey.Error());
            return search;
        }
        const auto mainProgramPath = updateKey.Value().TryGetString(L"path");
        const auto version = updateKey.Value().TryGetString(L"version");
        if (!mainProgramPath || !version) return search;
        search.path = FrontEndPath(mainProgramPath.value, version.value);
        StoreUpdaterPath(search.path);
        const zorv::Result<bool> exists = FileSystemEntryExists(search.path);
        if (!exists) {
            LogFailure(kProbeFailure, exists.Error());
            return search;
        }
        search.found = exists.Value();
    } catch (...) {
        // Out of memory: no front-end is found, as for any other failure.
        LogFailure(kProbeFailure, zorv::DescribeCaughtException());
    }
    return search;
}

void TrellanPlugin::StoreUpdaterPath(const std::wstring& path) {
    zorv::PluginLockGuard lock(updaterLock_);
    UpdaterPath = path;
}

TrellanPlugin::UpdaterTermination TrellanPlugin::TerminateUpdaterProcess(DWORD processId) {
    // The privilege belongs to the process, not to this thread: a thread that
    // enabled it and put it back while another one's termination was under
    // way would take it away from that termination, or put it back enabled.
    if (!privilegeWindowLock_.try_lock()) {
        NoteWindowBusy();
        privilegeWindowLock_.lock();
    }
    const zorv::PluginLockGuard window(privilegeWindowLock_, std::adopt_lock);
    const PrivilegeRestore restore(AdjustPrivilege());
    NoteInsideWindow();
    const HRESULT result = TerminateProcessById(processId);
    return {restore.Status(), result};
}

TrellanPlugin::PrivilegeAdjustment TrellanPlugin::AdjustPrivilege() {
    // The thread's last error as the status, with the line of the call that
    // failed; nothing else may run between the call and this.
    const auto failed = [](const wchar_t* line) {
        return PrivilegeAdjustment{{zorv::ResultFromLastError(), line}, zorv::UniqueHandle(), TOKEN_PRIVILEGES{}};
    };
    zorv::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
        return failed(L"[AdjustPrivilege] failed to OpenProcessToken [0x%x]");
    LUID debugPrivilege{};
    if (!LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &debugPrivilege))
        return failed(L"[AdjustPrivilege] failed to LookupPrivilegeValue [0x%x]");
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = debugPrivilege;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    TOKEN_PRIVILEGES previous{};
    DWORD previousSize = 0;
    if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof(previous), &previous, &previousSize))
        return failed(L"[AdjustPrivilege] failed to AdjustTokenPrivilege [0x%x]");
    // Success with ERROR_NOT_ALL_ASSIGNED: the token does not hold the
    // privilege, so nothing changed and nothing is to be put back. No call
    // failed, so there is no line; the termination is tried all the same.
    if (GetLastError() == ERROR_NOT_ALL_ASSIGNED)
        return {{zorv::ResultFromWin32(ERROR_NOT_ALL_ASSIGNED), nullptr}, zorv::UniqueHandle(), TOKEN_PRIVILEGES{}};
    return {{S_OK, nullptr}, std::move(token), previous};
}

}  // namespace trellan
