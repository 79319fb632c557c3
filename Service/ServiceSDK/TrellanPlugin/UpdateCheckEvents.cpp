// What the plug-in does with the update check's reports: it notifies each
// application that asked, Lumora by a request to its plug-in, Veltrane by a post.
#include <string>

#include "Service/ServiceSDK/MessageFraming.h"
#include "Service/ServiceSDK/TextConversion.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRules.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/AppStates.h"

namespace trellan {

namespace {

// {6AD2878E-6F59-4F34-BEE4-3F5A994A006D}
constexpr GUID kLumoraPluginId = {0x6AD2878E, 0x6F59, 0x4F34, {0xBE, 0xE4, 0x3F, 0x5A, 0x99, 0x4A, 0x00, 0x6D}};

}  // namespace

bool TrellanPlugin::RunReport(const char* operation, const std::function<zorv::Result<void>()>& report) {
    try {
        const zorv::Result<void> reported = report();
        if (reported) return true;
        LogFailure({operation}, reported.Error());
    } catch (...) {
        LogFailure({operation}, zorv::DescribeCaughtException());
    }
    return false;
}

void TrellanPlugin::LogFailedCallOut(const char* operation, const wchar_t* callOut, HRESULT result) const {
    // A host without the callback has chosen not to receive the message.
    if (SUCCEEDED(result) || result == zorv::ZORV_E_NOT_HANDLED) return;
    Log(LogLevel::Failure, L"[%s] %s failed: 0x%08X", zorv::WidenThreadAnsi(operation).c_str(), callOut,
        static_cast<unsigned>(result));
}

void TrellanPlugin::PostCheckOutcome(const char* operation, const wchar_t* text) {
    zorv::TavroValueSet message;
    message.SetString("OnUpdateCheck", text);
    LogFailedCallOut(operation, L"post", PostToHost(zorv::framing::kNotificationDestination, message));
}

void TrellanPlugin::PostOutcomeToAskers(const char* operation, const wchar_t* text) {
    if (checks_.TakeAskers().Any())
        RunReport(operation, [this, operation, text] {
            PostCheckOutcome(operation, text);
            return zorv::Result<void>();
        });
}

zorv::Result<void> TrellanPlugin::NotifyOfCompletion(const ReplyShape& shape) {
    zorv::TavroValueSet message;
    std::uint32_t available = 0;
    const zorv::Result<bool> waiting = ReadUpdateAvailable(&available);
    if (!waiting) return waiting.Error();
    if (waiting.Value()) {
        const zorv::Result<ClientUpdates> updates = QueryUpdates();
        if (!updates) return updates.Error();
        shape.PutUpdateAvailable(&message, updates.Value());
        Log(LogLevel::Information, L"[OnUpdateCheckComplete] UpdateAvailable to %s", shape.LogName());
    } else {
        shape.PutTopic(&message, "UpdateCheck", L"UpdateCheckComplete");
        Log(LogLevel::Information, L"[OnUpdateCheckComplete] UpdateCheckComplete to %s", shape.LogName());
    }
    if (!shape.IsLumora()) {
        LogFailedCallOut("OnUpdateCheckComplete", L"post to VELTRANE",
                         PostToHost(zorv::framing::kNotificationDestination, message));
        return {};
    }
    // Lumora's plug-in takes the line as a command of its own.
    message.SetString("Cmd", L"OnUpdateCheck");
    zorv::TavroValueSet reply;
    LogFailedCallOut("OnUpdateCheckComplete", L"request to LUMORA", SendRequest(kLumoraPluginId, message, &reply));
    return {};
}

// Every application that asked during the check is told, each once and in its own shape.
void TrellanPlugin::OnUpdateCheckComplete(const std::wstring&) {
    const CheckBookkeeping::Askers askers = checks_.TakeAskers();
    bool reported = true;
    if (askers.veltrane)
        reported = RunReport("OnUpdateCheckComplete", [this] { return NotifyOfCompletion(ReplyShape::Veltrane()); }) &&
                   reported;
    if (askers.lumora)
        reported = RunReport("OnUpdateCheckComplete", [this] { return NotifyOfCompletion(ReplyShape::Lumora()); }) &&
                   reported;
    // When the outcome cannot be read, the asking applications still learn that the check has ended.
    if (!reported)
        RunReport("OnUpdateCheckComplete", [this] {
            PostCheckOutcome("OnUpdateCheckComplete", L"Error");
            return zorv::Result<void>();
        });
}

void TrellanPlugin::OnUpdateCheckProgress(std::uint32_t, const std::wstring&, const std::wstring&) {}

// The post reaches every application of the host, so one tells all who asked.
void TrellanPlugin::OnUpgradeComplete(const std::wstring&) {
    PostOutcomeToAskers("OnUpgradeComplete", L"UpgradeComplete");
}

void TrellanPlugin::OnUpdateCheckError(std::uint32_t, const std::wstring&, const std::wstring&) {
    PostOutcomeToAskers("OnUpdateCheckError", L"Error");
}

void TrellanPlugin::OnAppUpdateStatusInfo(const update_check::AppUpdateStatus& status) {
    RunReport("OnAppUpdateStatusInfo", [this, &status] {
        Log(LogLevel::Information, L"%s", (kAppStatusLogPrefix + std::to_wstring(status.state)).c_str());
        if (status.state != static_cast<std::int32_t>(update_check::app_state::kUpdateAvailable))
            return zorv::Result<void>();
        const std::wstring name = AppCatalogue.NameOf(status.appId);
        zorv::PluginLockGuard lock(statusLock_);
        AppStatusSet.SetString(zorv::NarrowToKey(name), status.nextVersion);
        return zorv::Result<void>();
    });
}

// The error notification that follows tells the askers; this line tells the
// host's log why their check failed.
void TrellanPlugin::OnServerCallStalled(const std::wstring& where, std::uint32_t waitedMs) {
    Log(LogLevel::Failure, L"[OnServerCallStalled] No answer for %u ms in %s: the check ends as failed", waitedMs,
        where.c_str());
}

}  // namespace trellan
