#pragma once
// The updater's clients as the plug-in's client query reads them: each
// client's values, its versions parsed as the plug-in parses them, whether it
// counts as an update and why not; the critical flag, and what GetUpdateInfo
// would answer each application.
#include "DiagnosisReport.h"
#include "UpdateKeyDiagnosis.h"

namespace zorvhost {

void DiagnoseClients(DiagnosisReport* report, const UpdateKeyState& updateKey);

}  // namespace zorvhost
