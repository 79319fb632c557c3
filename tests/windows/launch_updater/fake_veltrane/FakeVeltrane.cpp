// Stands in for the host application (installed as Veltrane.exe beside the
// test program): records beside itself its own path and command line, then
// stays running for a while, so a test can also see that no such process was
// started, and ends by itself.
#include <windows.h>

#include "ModuleFolder.h"
#include "RecordFile.h"

int main() {
    const bool written = launch_test::WriteRecord(OwnProgramPath() + launch_test::kHostAppRecordSuffix,
                                                  {OwnProgramPath(), GetCommandLineW()});
    Sleep(30 * 1000);
    return written ? 0 : 1;
}
