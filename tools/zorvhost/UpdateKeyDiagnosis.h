#pragma once
// The updater's Update key as the plug-in reads it: the key itself,
// LastChecked, UpdateAvailable, path and version; the front-end that
// LaunchUpdater would start from them, and whether the updater's process runs.
#include <windows.h>

#include <cstdint>

#include "DiagnosisReport.h"
#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"

namespace zorvhost {

// What the commands take from the Update key.
struct UpdateKeyState {
    bool present = false;
    // LastChecked as the plug-in takes it when it is loaded: 0 when it cannot read it.
    std::uint32_t lastChecked = 0;
    // UpdateAvailable as the commands read it.
    winreg::RegResult<DWORD> available{0, ERROR_FILE_NOT_FOUND};
};

UpdateKeyState DiagnoseUpdateKey(DiagnosisReport* report);

// Whether GetUpdateInfo reads the clients for the application, by the
// plug-in's rule, given UpdateAvailable as the commands read it.
bool ReadsClientsFor(const winreg::RegResult<DWORD>& available, const wchar_t* app);

// Why GetUpdateInfo does or does not read the clients for the application:
// "UpdateAvailable is 0", "0x1 or 0x4 set", ...
std::string ClientsReadReason(const winreg::RegResult<DWORD>& available, const wchar_t* app);
// The same after "yes" or "no": "no (UpdateAvailable is 0)".
std::string ClientsReadFor(const winreg::RegResult<DWORD>& available, const wchar_t* app);

}  // namespace zorvhost
