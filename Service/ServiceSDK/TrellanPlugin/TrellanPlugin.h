#pragma once
// The update-check plug-in: its identity and commands for the host, and the
// listener of the update check's reports.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Service/ServiceSDK/BaseZorvPlugin.h"
#include "Service/ServiceSDK/PluginLock.h"
#include "Service/ServiceSDK/TavroValueSet.h"
#include "Service/ServiceSDK/TrellanPlugin/CheckBookkeeping.h"
#include "Service/ServiceSDK/TrellanPlugin/ClientCatalogue.h"
#include "Service/ServiceSDK/TrellanPlugin/PluginFiles.h"
#include "Service/ServiceSDK/TrellanPlugin/ReplyShape.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/UpdateCheckDelegate.h"
#include "Service/ServiceSDK/Win32Resources.h"

namespace trellan {

class TrellanPlugin final : public zorv::BaseZorvPlugin, public update_check::UpdateCheckDelegate {
public:
    // Seconds since 1970-01-01 UTC, low 32 bits.
    using SecondsClock = std::uint32_t (*)();
    static std::uint32_t SystemClock();

    // Loads LastChecked and the application catalogue from the updater's keys;
    // when the registry refuses, the plug-in starts with 0 and an empty catalogue.
    explicit TrellanPlugin(std::uint32_t hostType, SecondsClock clock = SystemClock);
    ~TrellanPlugin() override;

    std::int32_t STDMETHODCALLTYPE Reserved1() override;
    std::int32_t STDMETHODCALLTYPE Reserved2() override;
    std::int32_t STDMETHODCALLTYPE Reserved3() override;
    std::int32_t STDMETHODCALLTYPE Reserved4() override;
    HRESULT STDMETHODCALLTYPE GetReservedList(wchar_t* buffer, std::uint64_t* size) override;
    HRESULT STDMETHODCALLTYPE GetFileList(wchar_t* buffer, std::uint64_t* size) override;
    std::int32_t STDMETHODCALLTYPE Reserved5() override;
    std::int32_t STDMETHODCALLTYPE Reserved6() override;
    std::int32_t STDMETHODCALLTYPE Reserved7() override;
    std::int32_t STDMETHODCALLTYPE Reserved8() override;
    std::int32_t STDMETHODCALLTYPE Reserved9() override;
    std::int32_t STDMETHODCALLTYPE Reserved10() override;
    // Detaches from the host at once; the storage is freed when the last
    // running check thread has finished with the object.
    void* STDMETHODCALLTYPE DeletingDestructor(unsigned int flags) override;

    // The commands. GetUpdateInfo and DoUpdateCheck fail when the registry
    // refuses the updater's keys; LaunchUpdater answers every failure it
    // meets in its reply.
    zorv::CommandResult GetUpdateInfo(zorv::IZorvLibrary* sender, zorv::TavroValueSet* request,
                                      zorv::TavroValueSet* reply);
    zorv::CommandResult DoUpdateCheck(zorv::IZorvLibrary* sender, zorv::TavroValueSet* request,
                                      zorv::TavroValueSet* reply);
    HRESULT LaunchUpdater(zorv::IZorvLibrary* sender, zorv::TavroValueSet* request, zorv::TavroValueSet* reply);

    // The clients with a newer version: the update set (name → next version),
    // the update list ("name,version,..."), and whether one is critical. A
    // client whose name cannot be a value-set key is left out of both, with a
    // log line. The lines of the query are logged once the catalogue has let
    // go of its lock. Fails when the registry refuses the clients' keys.
    zorv::Result<bool> QueryClientUpdates(zorv::TavroValueSet* updateSet, std::wstring* updateList);
    // The version number of a dotted text; logs each part that cannot be converted.
    std::uint64_t ParseVersion(const std::wstring& text) const;

    // Reports of the update check, on the check thread.
    void OnUpdateCheckComplete(const std::wstring& version) override;
    void OnUpdateCheckProgress(std::uint32_t percent, const std::wstring& appId, const std::wstring& version) override;
    void OnUpgradeComplete(const std::wstring& version) override;
    void OnUpdateCheckError(std::uint32_t kind, const std::wstring& errorText, const std::wstring& version) override;
    void OnAppUpdateStatusInfo(const update_check::AppUpdateStatus& status) override;
    void OnServerCallStalled(const std::wstring& where, std::uint32_t waitedMs) override;

    // What the commands share, as a test or a support tool sees it.
    std::uint32_t LastCheckedTime() const { return LastChecked.load(); }
    std::map<std::wstring, std::wstring> CatalogueSnapshot() const { return AppCatalogue.Snapshot(); }
    std::wstring UpdaterPathText() const EXCLUDES(updaterLock_);
    std::wstring AppStatusText(const char* key) const EXCLUDES(statusLock_);

private:
    // Tests call private members (recording an asker, the front-end probe,
    // the privilege adjustment) through this class, which they define; the
    // plug-in's interface stays the host's.
    friend class TrellanPluginTestSeam;

    struct FrontEndSearch {
        bool found;
        std::wstring path;  // what UpdaterPath holds after the search
    };
    // How enabling the debug privilege went. code: S_OK when it is enabled
    // now, HRESULT_FROM_WIN32(ERROR_NOT_ALL_ASSIGNED) when the token does not
    // hold it, else the code of the call that failed, whose log line (a
    // format for the code) is failureLine.
    struct PrivilegeStatus {
        HRESULT code;
        const wchar_t* failureLine;  // null when no call failed
    };
    // What AdjustPrivilege did. When it enabled the privilege, token is open
    // with the adjust right and previous is the privilege's state before, as
    // AdjustTokenPrivileges handed it back; PrivilegeRestore puts that back.
    struct PrivilegeAdjustment {
        PrivilegeStatus status;
        zorv::UniqueHandle token;
        TOKEN_PRIVILEGES previous;
    };
    // What ending one updater process came to, logged once the privilege
    // window is closed.
    struct UpdaterTermination {
        PrivilegeStatus privilege;
        HRESULT result;  // of opening and ending the process
    };
    void LogDeferred(const std::vector<DeferredLogLine>& lines) const;
    // QueryClientUpdates as one value.
    zorv::Result<ClientUpdates> QueryUpdates();

    static unsigned __stdcall UpdateCheckThreadProc(void* plugin);
    bool StartCheckThread();
    void CheckThreadFinished();
    // Finds the front-end and stores its path in UpdaterPath.
    bool IsUpdaterExist();
    FrontEndSearch FindFrontEnd();
    void StoreUpdaterPath(const std::wstring& path) EXCLUDES(updaterLock_);
    class PrivilegeRestore;
    // Enables SeDebugPrivilege in the process's token; logs nothing.
    [[nodiscard]] static PrivilegeAdjustment AdjustPrivilege() REQUIRES(privilegeWindowLock_);
    // Ends the process with the debug privilege enabled, and puts the
    // privilege back as it was; logs nothing.
    static UpdaterTermination TerminateUpdaterProcess(DWORD processId);
    // Starts Veltrane.exe from the host program's folder, hidden; logs why not.
    void StartHostAppBesideHost();
    zorv::Result<void> LoadFromRegistry();
    // Runs a report of the check so that a failure (or out of memory) is
    // logged, not thrown into the driver; false when it failed.
    bool RunReport(const char* operation, const std::function<zorv::Result<void>()>& report);
    // The check-complete notification in the asker's shape: a post for
    // Veltrane, a request to Lumora's plug-in.
    zorv::Result<void> NotifyOfCompletion(const ReplyShape& shape);
    // {"OnUpdateCheck" = text} to the host's applications.
    void PostCheckOutcome(const char* operation, const wchar_t* text);
    // The same, when anyone asked.
    void PostOutcomeToAskers(const char* operation, const wchar_t* text);
    // Logs a post or request that the host's callback failed; nothing else would see it.
    void LogFailedCallOut(const char* operation, const wchar_t* callOut, HRESULT result) const;

    // No lock of the plug-in is held while it calls the host (log, request or
    // post): hosts take their own locks in their callbacks and call back in.

    PluginFileSet PluginFiles;
    ClientCatalogue AppCatalogue;
    // Nothing under it calls the host.
    mutable zorv::PluginMutex updaterLock_;
    std::wstring UpdaterPath GUARDED_BY(updaterLock_);
    // privilegeWindowLock_ guards the process token's SeDebugPrivilege from
    // its enabling to its putting back, around each termination: the token is
    // the process's, so the lock is too, shared by every plug-in object.
    // Nothing under it calls the host.
    static zorv::PluginMutex privilegeWindowLock_;
    // AppStatusSet is emptied by DoUpdateCheck and filled by the check thread.
    // Nothing under it calls the host.
    mutable zorv::PluginMutex statusLock_;
    zorv::TavroValueSet AppStatusSet GUARDED_BY(statusLock_);
    std::atomic<std::uint32_t> LastChecked{0};
    CheckBookkeeping checks_;
    const SecondsClock clock_;
};

#if TRELLAN_TEST_BUILD
// The test build's seam into the privilege window of LaunchUpdater: Busy runs
// on a thread that finds another thread inside the window, before it waits
// for it; Inside runs inside the window, once the privilege is enabled and
// before the termination. The shipped build has no such seam.
class PrivilegeWindowObserver {
public:
    virtual void Busy() = 0;
    virtual void Inside() = 0;

protected:
    ~PrivilegeWindowObserver() = default;
};

// The observer of every privilege window from now on; null for none.
void SetPrivilegeWindowObserver(PrivilegeWindowObserver* observer) noexcept;
#endif

}  // namespace trellan
