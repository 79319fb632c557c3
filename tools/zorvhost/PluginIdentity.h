#pragma once
// The plug-in DLL given to `zorvhost diagnose`: loaded, and created when that
// changes nothing, to report its identity and version; no command is sent.
#include "DiagnosisReport.h"

namespace zorvhost {

// False when the DLL cannot be loaded or made no plug-in (the finding says why).
bool DiagnosePlugin(DiagnosisReport* report, const wchar_t* path, bool updaterKeysPresent);

}  // namespace zorvhost
