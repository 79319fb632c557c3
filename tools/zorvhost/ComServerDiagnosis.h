#pragma once
// The updater's COM server as the update check reaches it: the class's
// registration, the program its LocalServer32 starts, the marshalling of the
// interfaces that the check calls, and on request a connection made as the
// check makes it, released at once.
#include "DiagnosisReport.h"

namespace zorvhost {

void DiagnoseComServer(DiagnosisReport* report, bool connect);

}  // namespace zorvhost
