// GetUpdateInfo: whether updates are known to be waiting, from the updater's stored state.
#include <string>

#include "Service/ServiceSDK/TrellanPlugin/AppNames.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"

namespace trellan {

long TrellanPlugin::GetUpdateInfo(zorv::IZorvLibrary*, zorv::TavroValueSet* request, zorv::TavroValueSet* reply) {
    if (request == nullptr) {
        Log(4, L"GetUpdateInfo : no request");
        return 1;
    }
    const std::wstring app = request->GetString("App");
    const bool lumora = IsLumora(app);

    std::uint32_t available = 0;
    if (ReadUpdateAvailable(&available)) {
        Log(4, L"GetUpdateInfo : UpdateAvailable = %d", available);
        // Bit 0x1 marks updates for Veltrane, 0x2 for Lumora, 0x4 for both.
        const bool forThisApp = IsVeltrane(app) ? (available & 5) != 0 : !lumora || (available & 6) != 0;
        if (forThisApp) {
            zorv::TavroValueSet updates;
            std::wstring list;
            const bool critical = QueryClientUpdates(&updates, &list);
            if (lumora && !list.empty()) {
                const std::wstring line = L"S_OK," + list;
                reply->SetString("TrellanPlugin", line);
                Log(4, L"[GetUpdateInfo] %s to LUMORA", line.c_str());
                return 0;
            }
            if (!lumora && !updates.Empty()) {
                reply->AddValueSet("S_OK")->CopyFrom(updates);
                reply->SetValue("UpdateAvailable",
                                zorv::TavroValueSet::ZorvValue(static_cast<std::int32_t>(available)));
                reply->SetValue("IsCritical",
                                zorv::TavroValueSet::ZorvValue(static_cast<std::uint8_t>(critical ? 1 : 0)));
                Log(4, L"[GetUpdateInfo] UpdateAvailable to VELTRANE");
                return 0;
            }
        }
    }

    const std::uint32_t lastChecked = LastChecked.load();
    if (lumora) {
        reply->SetString("TrellanPlugin", L"No update," + std::to_wstring(lastChecked));
        Log(4, L"[GetUpdateInfo] No update to LUMORA");
    } else {
        reply->SetValue("No update", zorv::TavroValueSet::ZorvValue(static_cast<std::int32_t>(lastChecked)));
        Log(4, L"[GetUpdateInfo] No update to VELTRANE");
    }
    return 0;
}

}  // namespace trellan
