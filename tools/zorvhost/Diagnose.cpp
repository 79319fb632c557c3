#include "Diagnose.h"

#include <windows.h>

#include "ClientsDiagnosis.h"
#include "ComServerDiagnosis.h"
#include "DiagnosisReport.h"
#include "ExitCodes.h"
#include "PluginIdentity.h"
#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "UpdateKeyDiagnosis.h"

namespace zorvhost {

namespace {

// The service runs with full rights; a prompt without them may be refused
// keys or the updater's server that the service is not.
void DiagnoseElevation(DiagnosisReport* report) {
    zorv::UniqueHandle token;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool known = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) &&
                       GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size);
    if (known && elevation.TokenIsElevated) {
        report->Add({Verdict::Ok,
                     "zorvhost",
                     "zorvhost",
                     "runs elevated, a 64-bit process reading the registry by the paths the plug-in reads",
                     "",
                     {BoolField("elevated", true)}});
        return;
    }
    report->Add({Verdict::Warning,
                 "zorvhost",
                 "zorvhost",
                 known ? "runs without elevation: keys or the updater's server may refuse it what they grant the "
                         "service, and it then reports errors that the plug-in does not meet"
                       : "cannot tell whether it runs elevated",
                 "run it from an elevated command prompt or PowerShell",
                 {BoolField("elevated", false)}});
}

}  // namespace

int RunDiagnose(const DiagnoseOptions& options) {
    DiagnosisReport report(options.json, options.all);
    DiagnoseElevation(&report);
    const UpdateKeyState updateKey = DiagnoseUpdateKey(&report);
    DiagnoseClients(&report, updateKey);
    DiagnoseComServer(&report, options.connect);
    bool pluginLoaded = true;
    if (options.pluginPath) {
        const bool keysPresent = winreg::RegKey::Exists(trellan::update_registry::kUpdateKeyPath) &&
                                 winreg::RegKey::Exists(trellan::update_registry::kClientsKeyPath);
        pluginLoaded = DiagnosePlugin(&report, options.pluginPath, keysPresent);
    }
    const int exitCode = !pluginLoaded ? kExitLoadFailed : report.Problems() ? kExitProblemsFound : kExitOk;
    report.Print(exitCode);
    return exitCode;
}

}  // namespace zorvhost
