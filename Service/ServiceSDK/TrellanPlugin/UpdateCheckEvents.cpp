// What the plug-in does with the update check's reports: it notifies each
// application that asked, Lumora by a request to its plug-in, Veltrane by a post.
#include <exception>
#include <new>
#include <string>

#include "Service/ServiceSDK/MessageFraming.h"
#include "Service/ServiceSDK/TextConversion.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/AppStates.h"

namespace trellan {

namespace {

// {6AD2878E-6F59-4F34-BEE4-3F5A994A006D}
constexpr GUID kLumoraPluginId = {0x6AD2878E, 0x6F59, 0x4F34, {0xBE, 0xE4, 0x3F, 0x5A, 0x99, 0x4A, 0x00, 0x6D}};

}  // namespace

bool TrellanPlugin::RunReport(const char* operation, const std::function<void()>& report) {
    try {
        report();
        return true;
    } catch (const std::bad_alloc&) {
        Log(2, L"%s", zorv::WidenThreadAnsi(std::string("[") + operation + "] Exception = out of memory").c_str());
    } catch (const std::exception& error) {
        Log(2, L"%s", zorv::WidenThreadAnsi(std::string("[") + operation + "] Exception = " + error.what()).c_str());
    }
    return false;
}

void TrellanPlugin::PostCheckOutcome(const wchar_t* text) {
    zorv::TavroValueSet message;
    message.SetString("OnUpdateCheck", text);
    PostToHost(zorv::framing::kNotificationDestination, message);
}

void TrellanPlugin::PostOutcomeToAskers(const char* operation, const wchar_t* text) {
    if (TakeCheckAskers().Any()) RunReport(operation, [this, text] { PostCheckOutcome(text); });
}

void TrellanPlugin::NotifyVeltraneOfCompletion() {
    std::uint32_t available = 0;
    zorv::TavroValueSet status;
    if (ReadUpdateAvailable(&available)) {
        PutUpdateAvailableStatus(&status);
        Log(4, L"[OnUpdateCheckComplete] UpdateAvailable to VELTRANE");
    } else {
        status.SetString("UpdateCheck", L"UpdateCheckComplete");
        Log(4, L"[OnUpdateCheckComplete] UpdateCheckComplete to VELTRANE");
    }
    PostToHost(zorv::framing::kNotificationDestination, status);
}

void TrellanPlugin::NotifyLumoraOfCompletion() {
    std::uint32_t available = 0;
    zorv::TavroValueSet request;
    zorv::TavroValueSet reply;
    request.SetString("Cmd", L"OnUpdateCheck");
    if (ReadUpdateAvailable(&available)) {
        request.SetString("TrellanPlugin", UpdateAvailableLine());
        Log(4, L"[OnUpdateCheckComplete] UpdateAvailable to LUMORA");
    } else {
        request.SetString("TrellanPlugin", L"UpdateCheck,UpdateCheckComplete");
        Log(4, L"[OnUpdateCheckComplete] UpdateCheckComplete to LUMORA");
    }
    SendRequest(kLumoraPluginId, request, &reply);
}

// Every application that asked during the check is told, each once and in its own shape.
void TrellanPlugin::OnUpdateCheckComplete(const std::wstring&) {
    const CheckAskers askers = TakeCheckAskers();
    bool reported = true;
    if (askers.veltrane)
        reported = RunReport("OnUpdateCheckComplete", [this] { NotifyVeltraneOfCompletion(); }) && reported;
    if (askers.lumora)
        reported = RunReport("OnUpdateCheckComplete", [this] { NotifyLumoraOfCompletion(); }) && reported;
    // When the outcome cannot be read, the asking applications still learn that the check has ended.
    if (!reported) RunReport("OnUpdateCheckComplete", [this] { PostCheckOutcome(L"Error"); });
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
        Log(4, L"%s", (L"[OnAppUpdateStatusInfo] " + std::to_wstring(status.state)).c_str());
        if (status.state != static_cast<std::int32_t>(update_check::app_state::kUpdateAvailable)) return;
        std::wstring name;
        {
            zorv::PluginLockGuard lock(clientQueryLock_);
            const auto entry = AppCatalogue.find(status.appId);
            name = entry != AppCatalogue.end() ? entry->second : status.appId;
        }
        zorv::PluginLockGuard lock(statusLock_);
        AppStatusSet.SetString(zorv::NarrowToKey(name), status.nextVersion);
    });
}

}  // namespace trellan
