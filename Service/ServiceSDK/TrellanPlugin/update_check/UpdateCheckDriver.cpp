#include "Service/ServiceSDK/TrellanPlugin/update_check/UpdateCheckDriver.h"

#include <process.h>

#include <algorithm>
#include <atomic>

#include "Service/ServiceSDK/PluginLock.h"
#include "Service/ServiceSDK/ResultError.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/AppStates.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/CheckResults.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/PollingPauses.h"
#include "Service/ServiceSDK/Win32Resources.h"

namespace trellan::update_check {

using Microsoft::WRL::ComPtr;

namespace {

constexpr DWORD kServerContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                 CLSCTX_REMOTE_SERVER;
static_assert(kServerContext == 0x17, "any kind of server the updater registers");

// An updater whose applications never settle would otherwise keep the check
// polling for ever, its listeners untold and every later check joined to it.
// A real check settles in minutes; half an hour is past any of them.
constexpr DWORD kPollingCeilingMs = 30 * 60 * 1000;
std::atomic<DWORD> gPollingCeilingMs{kPollingCeilingMs};
// The check then fails as a state read that timed out would.
constexpr HRESULT kPollingTimedOut = zorv::ResultFromWin32(ERROR_TIMEOUT);

// A call into the server on an established connection has no time limit of
// its own: an updater that stops answering would hold the check, its
// listeners and every later check that joins it until the updater recovers.
// The slowest call measured here is the activation of a server not yet
// running (1.1 s); on Windows it may wait for the updater's service to
// start, which the system allows 30 s. Twice that (docs/reliability.md).
constexpr DWORD kServerCallBoundMs = 60 * 1000;
std::atomic<DWORD> gServerCallBoundMs{kServerCallBoundMs};
// What the listeners of a check given up by its watch are told.
constexpr HRESULT kServerCallTimedOut = RPC_E_TIMEOUT;
// What a call returns that a given-up check no longer makes.
constexpr HRESULT kCheckGivenUp = RPC_E_CALL_CANCELED;

// Failure kinds.
constexpr std::uint32_t kUpdaterObjectFailed = 3;
constexpr std::uint32_t kServerCallFailed = 4;
constexpr std::uint32_t kApplicationFailed = 7;
constexpr std::uint32_t kApplicationFailedKind8 = 8;
constexpr std::uint32_t kApplicationFailedKind9 = 9;

// Error codes of a failed application that select a kind of their own, and the
// one that comes with the installer's result code.
constexpr HRESULT kErrorCodeOfKind8 = static_cast<HRESULT>(0x80040813u);
constexpr HRESULT kErrorCodeOfKind9 = static_cast<HRESULT>(0x8004081Fu);
constexpr HRESULT kErrorCodeWithInstallerResult = static_cast<HRESULT>(0x80040902u);

// Packet privacy with impersonation and dynamic cloaking. Under some COM
// runtimes (Wine) proxies do not support it; the calls work regardless, so the
// result is not examined.
void SetProxyBlanket(IUnknown* proxy) {
    CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_DEFAULT, COLE_DEFAULT_PRINCIPAL,
                      RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DYNAMIC_CLOAKING);
}

// The watch over a driver's run, on a thread of its own from construction to
// destruction. A thread of the C runtime, waited for by its handle, rather
// than a std::thread: the threads runtime under std::thread keeps records for
// threads it did not start that use it (docs/reliability.md).
class RunWatch {
public:
    RunWatch(UpdateCheckDriver& driver, DWORD boundMs) : driver_(driver), boundMs_(boundMs) {}
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;
    // Ends the watch and waits for it: a watch that is telling the listeners
    // that it has given the check up finishes first.
    ~RunWatch() {
        if (!thread_) return;
        SetEvent(runEnded_.get());
        WaitForSingleObject(thread_.get(), INFINITE);
    }

    // Starts the watch's thread.
    HRESULT Start() {
        runEnded_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!runEnded_) return zorv::ResultFromLastError();
        thread_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &RunWatch::Watch, this, 0, nullptr)));
        if (!thread_) return zorv::ResultFromLastError();
        return S_OK;
    }

private:
    static unsigned __stdcall Watch(void* argument) {
        auto* self = static_cast<RunWatch*>(argument);
        self->driver_.WatchServerCalls(self->boundMs_, self->runEnded_.get());
        return 0;
    }

    UpdateCheckDriver& driver_;
    const DWORD boundMs_;
    zorv::UniqueHandle runEnded_;
    zorv::UniqueHandle thread_;
};

}  // namespace

zorv::PluginMutex UpdateCheckDriver::driverLock_;
UpdateCheckDriver* UpdateCheckDriver::currentDriver_ = nullptr;

DWORD SetPollingCeilingForTests(DWORD milliseconds) { return gPollingCeilingMs.exchange(milliseconds); }
DWORD SetServerCallBoundForTests(DWORD milliseconds) { return gServerCallBoundMs.exchange(milliseconds); }

void StartUpdateCheck(const std::wstring& appId, const std::weak_ptr<UpdateCheckDelegate>& listener) {
    std::unique_ptr<UpdateCheckDriver> driver;
    {
        zorv::PluginLockGuard hold(UpdateCheckDriver::driverLock_);
        if (UpdateCheckDriver::currentDriver_ != nullptr) {
            UpdateCheckDriver::currentDriver_->AddListener(listener);
            return;
        }
        driver = std::make_unique<UpdateCheckDriver>(appId, listener);
        UpdateCheckDriver::currentDriver_ = driver.get();
    }
    try {
        RunWatch watch(*driver, gServerCallBoundMs.load());
        const HRESULT watching = watch.Start();
        if (SUCCEEDED(watching)) {
            driver->Run();
        } else {
            driver->SetEscapedFailure(watching);
        }
    } catch (...) {
        driver->SetEscapedFailure(zorv::DescribeCaughtException().result);
    }
    driver->ReportOutcome();
}

UpdateCheckDriver::UpdateCheckDriver(const std::wstring& appToCheck, const std::weak_ptr<UpdateCheckDelegate>& listener)
    : appId(appToCheck), listeners{listener}, sinceTick_(GetTickCount64()) {}

void UpdateCheckDriver::AddListener(const std::weak_ptr<UpdateCheckDelegate>& listener) {
    listeners.push_back(listener);
}

void UpdateCheckDriver::Run() {
    BeginResult begun = BeginUpdateCheckInternal();
    while (begun.result == kUpdaterBusy && retriesLeft != 0) {
        --retriesLeft;
        begun = BeginUpdateCheckInternal();
    }
    if (FAILED(begun.result)) {
        SetCheckError(begun.failureKind, begun.result, std::nullopt, std::wstring());
        return;
    }
    const ULONGLONG pollingEnds = GetTickCount64() + gPollingCeilingMs.load();
    while (!PollOnce()) {
        if (GetTickCount64() >= pollingEnds) {
            SetCheckError(kServerCallFailed, kPollingTimedOut, std::nullopt, std::wstring());
            break;
        }
    }
    bundle.Reset();
    updaterWeb.Reset();
}

void UpdateCheckDriver::SetEscapedFailure(HRESULT result) {
    try {
        SetCheckError(kServerCallFailed, result, std::nullopt, std::wstring());
    } catch (...) {
        // Not even the text could be made. SetCheckError has already recorded the
        // failure and its kind, which is what the listeners must learn.
    }
}

namespace {

template <typename Report>
void TellEach(const std::vector<std::weak_ptr<UpdateCheckDelegate>>& snapshot, const Report& report) {
    for (const auto& weakListener : snapshot) {
        if (const auto listener = weakListener.lock()) {
            report(*listener);
        }
    }
}

}  // namespace

template <typename Report>
void UpdateCheckDriver::TellListeners(const Report& report) {
    std::vector<std::weak_ptr<UpdateCheckDelegate>> snapshot;
    {
        zorv::PluginLockGuard hold(driverLock_);
        // A check given up has no listeners any more.
        if (outcomeTaken_) return;
        snapshot = listeners;
        reporting_ = true;
    }
    struct ReportEnds {
        UpdateCheckDriver& driver;
        ~ReportEnds() {
            zorv::PluginLockGuard hold(driverLock_);
            driver.reporting_ = false;
            driver.sinceTick_ = GetTickCount64();
        }
    } reportEnds{*this};
    TellEach(snapshot, report);
}

void UpdateCheckDriver::ReportOutcome() {
    std::vector<std::weak_ptr<UpdateCheckDelegate>> snapshot;
    std::wstring version;
    {
        zorv::PluginLockGuard hold(driverLock_);
        if (outcomeTaken_) return;
        outcomeTaken_ = true;
        currentDriver_ = nullptr;
        // From here on no caller can join, so the list is complete.
        snapshot = listeners;
        // The watch has ended: nothing reads it any more.
        version = std::move(versionText);
    }
    TellEach(snapshot, [&](UpdateCheckDelegate& listener) {
        try {
            if (settled) {
                listener.OnUpdateCheckComplete(version);
            } else {
                listener.OnUpdateCheckError(failureKind, errorText, version);
            }
        } catch (...) {
            // One listener's failure must not keep the outcome from the others.
        }
    });
}

void UpdateCheckDriver::WatchServerCalls(DWORD boundMs, HANDLE runEnded) {
    try {
        // Made before anything is taken, so that nothing after can fail.
        const std::wstring givenUpText = CheckErrorText(kServerCallFailed, kServerCallTimedOut, std::nullopt, L"");
        std::vector<std::weak_ptr<UpdateCheckDelegate>> snapshot;
        std::wstring version;
        std::wstring where;
        ULONGLONG waited = 0;
        for (;;) {
            DWORD wait = boundMs;
            {
                zorv::PluginLockGuard hold(driverLock_);
                if (outcomeTaken_) return;
                waited = GetTickCount64() - sinceTick_;
                if (!reporting_ && waited >= boundMs) {
                    snapshot = listeners;
                    version = versionText;
                    where = WhereWithServer();
                    outcomeTaken_ = true;
                    currentDriver_ = nullptr;
                    break;
                }
                if (!reporting_) wait = static_cast<DWORD>(boundMs - waited);
            }
            if (WaitForSingleObject(runEnded, wait) != WAIT_TIMEOUT) return;
        }
        const auto waitedMs = static_cast<std::uint32_t>(std::min<ULONGLONG>(waited, UINT32_MAX));
        TellEach(snapshot, [&](UpdateCheckDelegate& listener) {
            try {
                listener.OnServerCallStalled(where, waitedMs);
            } catch (...) {
                // The listener must still learn that the check has ended.
            }
            try {
                listener.OnUpdateCheckError(kServerCallFailed, givenUpText, version);
            } catch (...) {
                // One listener's failure must not keep the outcome from the others.
            }
        });
    } catch (...) {
        // Out of memory before the check was given up: it goes on unwatched.
    }
}

std::wstring UpdateCheckDriver::WhereWithServer() const {
    if (lastCall_ == nullptr) return L"the updater's server before the first call";
    if (inCall_) return lastCall_;
    return std::wstring(L"the updater's server after ") + lastCall_;
}

HRESULT UpdateCheckDriver::Make(const wchar_t* name, const std::function<HRESULT()>& call) {
    {
        zorv::PluginLockGuard hold(driverLock_);
        if (outcomeTaken_) return kCheckGivenUp;
        lastCall_ = name;
        inCall_ = true;
        sinceTick_ = GetTickCount64();
    }
    const HRESULT result = call();
    zorv::PluginLockGuard hold(driverLock_);
    inCall_ = false;
    sinceTick_ = GetTickCount64();
    return result;
}

template <typename Interface>
HRESULT UpdateCheckDriver::QueryServerObject(const ComPtr<IDispatch>& dispatch, Interface** object) {
    if (!dispatch) {
        return E_POINTER;
    }
    ZORV_RETURN_IF_FAILED(
        Make(L"IDispatch::QueryInterface", [&] { return dispatch->QueryInterface(IID_PPV_ARGS(object)); }));
    SetProxyBlanket(*object);
    return S_OK;
}

HRESULT UpdateCheckDriver::ReadVersionText(const ComPtr<IDispatch>& versionDispatch, std::wstring* text) {
    ComPtr<IWebVersion> version;
    ZORV_RETURN_IF_FAILED(QueryServerObject(versionDispatch, version.GetAddressOf()));
    zorv::UniqueBstr textRead;
    if (SUCCEEDED(Make(L"IWebVersion::get_version", [&] { return version->get_version(textRead.put()); }))) {
        *text = zorv::BstrText(textRead);
    }
    return S_OK;
}

UpdateCheckDriver::BeginResult UpdateCheckDriver::BeginUpdateCheckInternal() {
    if (!updaterWeb) {
        const HRESULT created = CreateUpdaterWeb();
        if (FAILED(created)) return {kUpdaterObjectFailed, created};
    }
    const HRESULT checking = CheckBundle();
    return {FAILED(checking) ? kServerCallFailed : 0, checking};
}

HRESULT UpdateCheckDriver::CreateUpdaterWeb() {
    ComPtr<IClassFactory> factory;
    ZORV_RETURN_IF_FAILED(Make(L"CoGetClassObject", [&] {
        return CoGetClassObject(CLSID_UpdaterWebClass, kServerContext, nullptr, IID_PPV_ARGS(&factory));
    }));
    SetProxyBlanket(factory.Get());
    ZORV_RETURN_IF_FAILED(Make(L"IClassFactory::CreateInstance",
                               [&] { return factory->CreateInstance(nullptr, IID_PPV_ARGS(&updaterWeb)); }));
    SetProxyBlanket(updaterWeb.Get());
    return S_OK;
}

HRESULT UpdateCheckDriver::CheckBundle() {
    if (!bundle) {
        ComPtr<IDispatch> bundleDispatch;
        ZORV_RETURN_IF_FAILED(Make(L"IUpdaterWeb::createAppBundleWeb",
                                   [&] { return updaterWeb->createAppBundleWeb(bundleDispatch.GetAddressOf()); }));
        ComPtr<IAppBundleWeb> newBundle;
        ZORV_RETURN_IF_FAILED(QueryServerObject(bundleDispatch, newBundle.GetAddressOf()));
        bundleDispatch.Reset();
        ZORV_RETURN_IF_FAILED(Make(L"IAppBundleWeb::initialize", [&] { return newBundle->initialize(); }));
        bundle = std::move(newBundle);
    }

    // A second beginning after a busy updater adds the same applications to
    // the new bundle and checks it: its applications replace the first
    // attempt's, which were never asked to check.
    if (!appId.empty()) {
        const zorv::UniqueBstr id = zorv::MakeBstr(appId);
        if (!id) return E_OUTOFMEMORY;
        ZORV_RETURN_IF_FAILED(
            Make(L"IAppBundleWeb::createInstalledApp", [&] { return bundle->createInstalledApp(id.get()); }));
    } else {
        ZORV_RETURN_IF_FAILED(
            Make(L"IAppBundleWeb::createAllInstalledApps", [&] { return bundle->createAllInstalledApps(); }));
    }

    ComPtr<IAppBundleWeb> checkedBundle = std::move(bundle);
    LONG count = 0;
    if (FAILED(Make(L"IAppBundleWeb::get_length", [&] { return checkedBundle->get_length(&count); })) || count < 0) {
        count = 0;
    }
    apps.resize(static_cast<std::size_t>(count));
    for (LONG index = 0; index < count; ++index) {
        ComPtr<IDispatch> appDispatch;
        ComPtr<IAppWeb> app;
        HRESULT result = Make(L"IAppBundleWeb::get_appWeb",
                              [&] { return checkedBundle->get_appWeb(index, appDispatch.GetAddressOf()); });
        if (SUCCEEDED(result)) {
            result = QueryServerObject(appDispatch, app.GetAddressOf());
        }
        if (FAILED(result)) {
            // Keep only the applications obtained, so that no empty position is ever polled.
            apps.resize(static_cast<std::size_t>(index));
            return result;
        }
        apps[static_cast<std::size_t>(index)] = std::move(app);
    }

    const HRESULT checking = Make(L"IAppBundleWeb::checkForUpdate", [&] { return checkedBundle->checkForUpdate(); });
    ZORV_RETURN_IF_FAILED(checking);
    bundle = std::move(checkedBundle);
    return checking;
}

bool UpdateCheckDriver::PollOnce() {
    appStates.resize(apps.size());
    std::vector<std::uint32_t> states(apps.size(), app_state::kUnread);

    const HRESULT collected = CollectAppStates(&states);
    if (FAILED(collected)) {
        SetCheckError(kServerCallFailed, collected, std::nullopt, std::wstring());
        return true;
    }

    const std::size_t readCount = std::min(states.size(), appStates.size());
    for (std::size_t position = 0; position < readCount; ++position) {
        if (states[position] == app_state::kFailed) {
            RecordFailedApplication(appStates[position].Get());
            return true;
        }
    }

    if (std::all_of(states.begin(), states.end(), app_state::IsSettled)) {
        // No application at all is no success.
        settled = !states.empty();
        errorText.clear();
        failureKind = 0;
        return true;
    }

    ProgressReading progress;
    if (!ComputeProgress(states, appStates, &installTicks, &progress, *this)) {
        return true;
    }

    bool report = progress.percent != lastPercent;
    std::wstring version;
    {
        zorv::PluginLockGuard hold(driverLock_);
        if (versionText.empty() && !progress.versionText.empty()) {
            versionText = progress.versionText;
            report = true;
        }
        if (report) version = versionText;
    }
    if (report) {
        lastPercent = progress.percent;
        if (progress.position < apps.size()) {
            zorv::UniqueBstr id;
            Make(L"IAppWeb::get_appId", [&] { return apps[progress.position]->get_appId(id.put()); });
            const std::wstring progressAppId = zorv::BstrText(id);
            TellListeners([&](UpdateCheckDelegate& listener) {
                listener.OnUpdateCheckProgress(lastPercent, progressAppId, version);
            });
        }
    }

    Sleep(kPollPauseMs);
    return false;
}

HRESULT UpdateCheckDriver::CollectAppStates(std::vector<std::uint32_t>* states) {
    std::size_t position = 0;
    for (auto app = apps.begin(); app != apps.end(); ++position) {
        AppUpdateStatus status;

        zorv::UniqueBstr id;
        ZORV_RETURN_IF_FAILED(Make(L"IAppWeb::get_appId", [&] { return (*app)->get_appId(id.put()); }));
        status.appId = zorv::BstrText(id);

        ComPtr<IDispatch> currentVersion;
        ZORV_RETURN_IF_FAILED(Make(L"IAppWeb::get_currentVersionWeb",
                                   [&] { return (*app)->get_currentVersionWeb(currentVersion.GetAddressOf()); }));
        ZORV_RETURN_IF_FAILED(ReadVersionText(currentVersion, &status.currentVersion));
        currentVersion.Reset();

        ComPtr<IDispatch> stateDispatch;
        ZORV_RETURN_IF_FAILED(
            Make(L"IAppWeb::get_currentState", [&] { return (*app)->get_currentState(stateDispatch.GetAddressOf()); }));
        ZORV_RETURN_IF_FAILED(QueryServerObject(stateDispatch, appStates[position].ReleaseAndGetAddressOf()));
        LONG state = 0;
        ZORV_RETURN_IF_FAILED(
            Make(L"IWebAppState::get_stateValue", [&] { return appStates[position]->get_stateValue(&state); }));
        (*states)[position] = static_cast<std::uint32_t>(state);
        status.state = state;

        if ((*states)[position] == app_state::kUpdateAvailable) {
            ComPtr<IDispatch> nextVersion;
            if (SUCCEEDED(Make(L"IAppWeb::get_nextVersionWeb",
                               [&] { return (*app)->get_nextVersionWeb(nextVersion.GetAddressOf()); }))) {
                ReadVersionText(nextVersion, &status.nextVersion);
            }
        }

        TellListeners([&status](UpdateCheckDelegate& listener) { listener.OnAppUpdateStatusInfo(status); });

        if ((*states)[position] == app_state::kDropped) {
            app = apps.erase(app);
        } else {
            ++app;
        }
        Sleep(kPerApplicationPauseMs);
    }
    return S_OK;
}

void UpdateCheckDriver::RecordFailedApplication(IWebAppState* appState) {
    std::uint32_t kind = kApplicationFailed;
    LONG code = 0;
    const HRESULT readResult = Make(L"IWebAppState::get_errorCode", [&] { return appState->get_errorCode(&code); });
    const HRESULT errorCode = FAILED(readResult) ? readResult : static_cast<HRESULT>(code);

    std::optional<std::int32_t> exitCode;
    if (errorCode == kErrorCodeOfKind8) {
        kind = kApplicationFailedKind8;
    } else if (errorCode == kErrorCodeOfKind9) {
        kind = kApplicationFailedKind9;
    } else if (errorCode == kErrorCodeWithInstallerResult) {
        LONG installerResult = 0;
        if (SUCCEEDED(Make(L"IWebAppState::get_installerResultCode",
                           [&] { return appState->get_installerResultCode(&installerResult); }))) {
            exitCode = installerResult;
        }
    }

    zorv::UniqueBstr message;
    const bool haveMessage = SUCCEEDED(
        Make(L"IWebAppState::get_completionMessage", [&] { return appState->get_completionMessage(message.put()); }));
    SetCheckError(kind, errorCode, exitCode, haveMessage ? zorv::BstrText(message) : std::wstring());
}

void UpdateCheckDriver::SetCheckError(std::uint32_t kind, HRESULT result, std::optional<std::int32_t> exitCode,
                                      const std::wstring& message) {
    settled = false;
    failureKind = kind;
    errorText = CheckErrorText(kind, result, exitCode, message);
}

}  // namespace trellan::update_check
