// The update-available status, as the check's replies and notifications carry it.
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"

namespace trellan {

void TrellanPlugin::PutUpdateAvailableStatus(zorv::TavroValueSet* status) {
    zorv::TavroValueSet updates;
    std::wstring list;
    // The query runs before anything is written, so one that throws leaves status untouched.
    const bool critical = QueryClientUpdates(&updates, &list);
    status->AddValueSet("S_OK")->CopyFrom(updates);
    status->SetString("UpdateCheck", L"UpdateAvailable");
    status->SetValue("IsCritical", zorv::TavroValueSet::ZorvValue(static_cast<std::uint8_t>(critical ? 1 : 0)));
}

std::wstring TrellanPlugin::UpdateAvailableLine() {
    zorv::TavroValueSet updates;
    std::wstring list;
    // The critical flag is dropped, as the line has no field for it. With an empty list the line
    // still ends in the comma.
    QueryClientUpdates(&updates, &list);
    return L"UpdateCheck,UpdateAvailable," + list;
}

}  // namespace trellan
