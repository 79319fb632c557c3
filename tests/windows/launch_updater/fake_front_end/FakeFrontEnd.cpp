// Stands in for the updater's front-end (installed as TavroUpdater.exe):
// records beside itself how it was started, as the lines argc, argv[1] and
// the whole command line, then exits.
#include <windows.h>

#include <string>

#include "ModuleFolder.h"
#include "RecordFile.h"

int wmain(int argc, wchar_t** argv) {
    const std::wstring firstArgument = argc > 1 ? argv[1] : L"";
    const bool written = launch_test::WriteRecord(OwnProgramPath() + launch_test::kFrontEndRecordSuffix,
                                                  {std::to_wstring(argc), firstArgument, GetCommandLineW()});
    return written ? 0 : 1;
}
