// GetUpdateInfo: whether updates are known to be waiting, from the updater's stored state.
#include <string>

#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRules.h"

namespace trellan {

zorv::CommandResult TrellanPlugin::GetUpdateInfo(zorv::IZorvLibrary*, zorv::TavroValueSet* request,
                                                 zorv::TavroValueSet* reply) {
    if (request == nullptr) {
        Log(LogLevel::Information, L"GetUpdateInfo : no request");
        return S_FALSE;
    }
    const std::wstring app = request->GetString("App");
    const ReplyShape shape = ReplyShape::ForRequest(request);

    std::uint32_t available = 0;
    const zorv::Result<bool> waiting = ReadUpdateAvailable(&available);
    if (!waiting) return waiting.Error();
    if (waiting.Value()) {
        Log(LogLevel::Information, L"GetUpdateInfo : UpdateAvailable = %d", available);
        if (ReadsClientsFor(available, app)) {
            const zorv::Result<ClientUpdates> read = QueryUpdates();
            if (!read) return read.Error();
            const ClientUpdates& updates = read.Value();
            if (!updates.set.Empty()) {
                const std::wstring logged = shape.PutUpdateInfo(reply, updates, available);
                Log(LogLevel::Information, L"[GetUpdateInfo] %s to %s", logged.c_str(), shape.LogName());
                return S_OK;
            }
        }
    }

    shape.PutNoUpdate(reply, LastChecked.load());
    Log(LogLevel::Information, L"[GetUpdateInfo] No update to %s", shape.LogName());
    return S_OK;
}

}  // namespace trellan
