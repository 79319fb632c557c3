#pragma once
// The update-check plug-in: its identity and commands for the host, and the
// receiver of the update check's reports.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Service/ServiceSDK/BaseZorvPlugin.h"
#include "Service/ServiceSDK/PluginLock.h"
#include "Service/ServiceSDK/TavroValueSet.h"
#include "Service/ServiceSDK/TrellanPlugin/PluginFiles.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/UpdateCheckDelegate.h"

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

    // The commands.
    long GetUpdateInfo(zorv::IZorvLibrary* sender, zorv::TavroValueSet* request, zorv::TavroValueSet* reply);
    long DoUpdateCheck(zorv::IZorvLibrary* sender, zorv::TavroValueSet* request, zorv::TavroValueSet* reply);
    long LaunchUpdater(zorv::IZorvLibrary* sender, zorv::TavroValueSet* request, zorv::TavroValueSet* reply);

    // The clients with a newer version: the update set (name → next version),
    // the update list ("name,version,..."), and whether one is critical. A
    // client whose name cannot be a value-set key is left out of both, with a
    // log line. The lines of the query are logged once it has let go of
    // clientQueryLock_.
    bool QueryClientUpdates(zorv::TavroValueSet* updateSet, std::wstring* updateList);
    // The version number of a dotted text; logs each part that cannot be converted.
    std::uint64_t ParseVersion(const std::wstring& text) const;

    // Finds the front-end and stores its path in UpdaterPath.
    bool IsUpdaterExist();
    HRESULT AdjustPrivilege();

    // Records the caller as waiting for the outcome of the next report; true
    // when no check thread of this object is waiting for one yet, so that one
    // must be started. DoUpdateCheck records its caller here; a test that
    // delivers a report by itself records one the same way.
    bool AddCheckAsker(bool lumora);
    // Reports of the update check, on the check thread.
    void OnUpdateCheckComplete(const std::wstring& version) override;
    void OnUpdateCheckProgress(std::uint32_t percent, const std::wstring& appId, const std::wstring& version) override;
    void OnUpgradeComplete(const std::wstring& version) override;
    void OnUpdateCheckError(std::uint32_t kind, const std::wstring& errorText, const std::wstring& version) override;
    void OnAppUpdateStatusInfo(const update_check::AppUpdateStatus& status) override;

    // What the commands share, as a test or a support tool sees it.
    std::uint32_t LastCheckedTime() const { return LastChecked.load(); }
    std::map<std::wstring, std::wstring> CatalogueSnapshot() const;
    std::wstring UpdaterPathText() const;
    std::wstring AppStatusText(const char* key) const;

private:
    // The applications that were answered "BeginUpdateCheck" and have not yet
    // been told the outcome of the check.
    struct CheckAskers {
        bool veltrane = false;
        bool lumora = false;
        bool Any() const { return veltrane || lumora; }
    };
    struct FrontEndSearch {
        bool found;
        std::wstring path;  // what UpdaterPath holds after the search
    };
    // A level-2 line with one text argument, held back until no lock is held.
    struct DeferredLogLine {
        const wchar_t* format;
        std::wstring argument;
    };
    static std::uint64_t ConvertVersion(const std::wstring& text, std::vector<DeferredLogLine>* failures);
    void LogDeferred(const std::vector<DeferredLogLine>& lines) const;
    // QueryClientUpdates with clientQueryLock_ held; adds its log lines to *lines.
    bool ReadClientUpdates(zorv::TavroValueSet* updateSet, std::wstring* updateList,
                           std::vector<DeferredLogLine>* lines);

    static unsigned __stdcall UpdateCheckThreadProc(void* plugin);
    // The askers that the outcome which has just come is for; a request from
    // now on starts a new check thread.
    CheckAskers TakeCheckAskers();
    // A check thread that could not start, or ended without an outcome: the
    // askers stay recorded for the next check.
    void CheckThreadEndedUntold();
    bool StartCheckThread();
    void CheckThreadFinished();
    FrontEndSearch FindFrontEnd();
    void StoreUpdaterPath(const std::wstring& path);
    void LoadFromRegistry();
    void AddToCatalogue(const std::wstring& id, const std::wstring& name);
    // {"S_OK" = the update set, "UpdateCheck" = "UpdateAvailable", "IsCritical"}.
    void PutUpdateAvailableStatus(zorv::TavroValueSet* status);
    // "UpdateCheck,UpdateAvailable," followed by the update list.
    std::wstring UpdateAvailableLine();
    // Runs a report of the check so that a failure is logged, not thrown into
    // the driver; false when it failed.
    bool RunReport(const char* operation, const std::function<void()>& report);
    // The check-complete notification: a post for Veltrane, a request to Lumora's plug-in.
    void NotifyVeltraneOfCompletion();
    void NotifyLumoraOfCompletion();
    // {"OnUpdateCheck" = text} to the host's applications.
    void PostCheckOutcome(const wchar_t* text);
    // The same, when anyone asked.
    void PostOutcomeToAskers(const char* operation, const wchar_t* text);

    // No lock of the plug-in is held while it calls the host (log, request or
    // post): hosts take their own locks in their callbacks and call back in.

    PluginFileSet PluginFiles;
    // clientQueryLock_ serialises QueryClientUpdates between the host's threads
    // and the check thread, and guards AppCatalogue, which it fills. Nothing
    // under it calls the host.
    mutable zorv::PluginMutex clientQueryLock_;
    std::map<std::wstring, std::wstring> AppCatalogue;
    // updaterLock_ guards UpdaterPath. Nothing under it calls the host.
    mutable zorv::PluginMutex updaterLock_;
    std::wstring UpdaterPath;
    // statusLock_ guards AppStatusSet (emptied by DoUpdateCheck, filled by the
    // check thread). Nothing under it calls the host.
    mutable zorv::PluginMutex statusLock_;
    zorv::TavroValueSet AppStatusSet;
    std::atomic<std::uint32_t> LastChecked{0};
    // checkLock_ guards askers_ and checkThreadWaiting_. Nothing under it calls the host.
    zorv::PluginMutex checkLock_;
    CheckAskers askers_;
    // Set while a check thread of this object has not yet had its outcome;
    // askers who come meanwhile are told with that outcome.
    bool checkThreadWaiting_ = false;
    const SecondsClock clock_;
    // lifetimeLock_ guards releasedByHost_ and runningCheckThreads_: whichever of
    // the host's last release and the last check thread comes second frees the
    // object. Nothing under it calls the host.
    zorv::PluginMutex lifetimeLock_;
    bool releasedByHost_ = false;
    unsigned runningCheckThreads_ = 0;
    unsigned pendingDeleteFlags_ = 0;
};

}  // namespace trellan
