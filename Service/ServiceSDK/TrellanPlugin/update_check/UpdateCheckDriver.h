#pragma once
// The one update check of the process: begins a check on the updater's COM
// server, polls every application until the check settles or fails, and tells
// its listeners. Entered only through StartUpdateCheck.
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Service/ServiceSDK/PluginLock.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/ScopedCOMInitializer.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/ServerCalls.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/UpdateCheckDelegate.h"
#include "UpdaterInterfaces.h"

namespace trellan::update_check {

// How long a check may poll before it ends as a failed check (half an hour
// unless shortened). For tests; applies to checks that start later. Returns
// the ceiling it replaces.
DWORD SetPollingCeilingForTests(DWORD milliseconds);
// How long a check may go without any call into the updater's server
// returning before it is given up (docs/reliability.md gives the figure and
// why). For tests; applies to checks that start later. Returns the bound it
// replaces.
DWORD SetServerCallBoundForTests(DWORD milliseconds);

class UpdateCheckDriver final : private ServerCalls {
public:
    struct BeginResult {
        std::uint32_t failureKind;
        HRESULT result;
    };

    // Enters the calling thread into a single-threaded apartment.
    UpdateCheckDriver(const std::wstring& appToCheck, const std::weak_ptr<UpdateCheckDelegate>& listener);
    UpdateCheckDriver(const UpdateCheckDriver&) = delete;
    UpdateCheckDriver& operator=(const UpdateCheckDriver&) = delete;

    // Adds a joiner's listener.
    void AddListener(const std::weak_ptr<UpdateCheckDelegate>& listener) REQUIRES(driverLock_);

    // One run: begins the check (once more when the updater is busy) and polls
    // it to its end. Server failures end it normally; out of memory passes
    // through as an exception.
    void Run();
    // Records a failure that kept the run from starting (its watch could not
    // be started) or ended it by an exception.
    void SetEscapedFailure(HRESULT result);
    // Stops being the current driver, then tells each live listener the
    // outcome, unless the watch has given the check up and told them already.
    void ReportOutcome() EXCLUDES(driverLock_);
    // The watch over the run, on a thread of its own until runEnded is set:
    // when no call into the server has returned for boundMs, the check is
    // given up. It stops being the current driver, each live listener is told
    // as of a failed check, and the run, when its call returns at last, makes
    // no further call and tells no one.
    void WatchServerCalls(DWORD boundMs, HANDLE runEnded) EXCLUDES(driverLock_);

private:
    friend void StartUpdateCheck(const std::wstring& appId, const std::weak_ptr<UpdateCheckDelegate>& listener);

    // The failure kind is 3 when the updater's object cannot be made, 4 for
    // any later server call.
    BeginResult BeginUpdateCheckInternal();
    HRESULT CreateUpdaterWeb();
    // Creates the bundle when there is none, adds the applications, takes
    // them and asks the server to check them.
    HRESULT CheckBundle();
    bool PollOnce();
    HRESULT CollectAppStates(std::vector<std::uint32_t>* states);
    void SetCheckError(std::uint32_t kind, HRESULT result, std::optional<std::int32_t> exitCode,
                       const std::wstring& message);
    void RecordFailedApplication(IWebAppState* appState);
    // Calls report on each live listener, in list order, without the driver lock held.
    template <typename Report>
    void TellListeners(const Report& report) EXCLUDES(driverLock_);
    HRESULT Make(const wchar_t* name, const std::function<HRESULT()>& call) EXCLUDES(driverLock_) override;
    // The server hands out its objects as dispatch pointers; this turns one
    // into the interface wanted and gives it the proxy blanket.
    template <typename Interface>
    HRESULT QueryServerObject(const Microsoft::WRL::ComPtr<IDispatch>& dispatch, Interface** object);
    // The version text of a version object handed out as a dispatch pointer.
    HRESULT ReadVersionText(const Microsoft::WRL::ComPtr<IDispatch>& versionDispatch, std::wstring* text);
    // Where the run is with the server, for the watch.
    std::wstring WhereWithServer() const REQUIRES(driverLock_);

    // The class's rather than each driver's: a caller that joins finds the
    // current driver under it. Never held while a listener is called:
    // listeners call out to the host, and nothing under it does.
    static zorv::PluginMutex driverLock_;
    static UpdateCheckDriver* currentDriver_ GUARDED_BY(driverLock_);

    // Declared first, so that it is destroyed last: the server's objects below
    // are released while the thread is still in the apartment.
    base::win::ScopedCOMInitializer comScope;
    std::wstring appId;
    // A caller that joins the check adds to it from a thread of its own.
    std::vector<std::weak_ptr<UpdateCheckDelegate>> listeners GUARDED_BY(driverLock_);
    std::uint32_t retriesLeft = 1;
    Microsoft::WRL::ComPtr<IUpdaterWeb> updaterWeb;
    Microsoft::WRL::ComPtr<IAppBundleWeb> bundle;
    std::vector<Microsoft::WRL::ComPtr<IAppWeb>> apps;
    std::vector<Microsoft::WRL::ComPtr<IWebAppState>> appStates;
    std::uint32_t lastPercent = 0;
    bool settled = false;
    std::uint32_t failureKind = 0;
    // The watch reads it, to tell the listeners of a check it gives up.
    std::wstring versionText GUARDED_BY(driverLock_);
    std::wstring errorText;
    std::uint32_t installTicks = 0;

    // The run's place with the server, which the watch reads, and who has
    // told the listeners the outcome.
    const wchar_t* lastCall_ GUARDED_BY(driverLock_) = nullptr;  // the call under way, or the last one made
    bool inCall_ GUARDED_BY(driverLock_) = false;
    // A report to the listeners is under way: the host's time, not the server's.
    bool reporting_ GUARDED_BY(driverLock_) = false;
    ULONGLONG sinceTick_ GUARDED_BY(driverLock_) = 0;  // when the last call began or returned, or a report ended
    bool outcomeTaken_ GUARDED_BY(driverLock_) = false;  // by the end of the run or by the watch, whichever came first
};

}  // namespace trellan::update_check
