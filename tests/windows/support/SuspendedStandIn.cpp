#include "SuspendedStandIn.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Service/ServiceSDK/Win32Resources.h"
#include "TestBounds.h"
#include "TestText.h"
#include "WaitUntil.h"
#include "WinePath.h"

namespace {

// The shell's files, where both sides reach them.
constexpr char kScriptPattern[] = "/tmp/trellan-signal-stand-in-%u.sh";
constexpr char kDoneSuffix[] = ".done";

// $1: STOP or CONT; $2: the file that lists the ids signalled, written last.
// A stopped process is waited for until the kernel shows it stopped (T).
const char kScript[] =
    "ids=\n"
    "for p in $(pgrep -f 'TavroUpdaterStandIn[.]exe'); do\n"
    "  tr '\\0' '\\n' < /proc/$p/environ 2>/dev/null | grep -qxF \"WINEPREFIX=$WINEPREFIX\" || continue\n"
    "  kill -$1 $p || continue\n"
    "  if [ \"$1\" = STOP ]; then\n"
    "    while [ \"$(sed 's/^.*) //' /proc/$p/stat | cut -c1)\" != T ]; do sleep 0.05; done\n"
    "  fi\n"
    "  ids=\"$ids $p\"\n"
    "done\n"
    "echo $ids > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"\n";

std::string ScriptUnixPath() {
    char path[MAX_PATH];
    wsprintfA(path, kScriptPattern, static_cast<unsigned>(GetCurrentProcessId()));
    return path;
}

// Sends the signal and returns the ids signalled, as the shell lists them;
// empty when it did not finish.
std::string Signal(const char* signal, std::string& problem) {
    const std::string unixScript = ScriptUnixPath();
    const std::wstring script = WindowsPath(FromUtf8(unixScript));
    const std::wstring done = script + FromUtf8(kDoneSuffix);
    std::ofstream(std::filesystem::path(script), std::ios::binary | std::ios::trunc) << kScript;
    DeleteFileW(done.c_str());
    std::string commandLine = "/bin/sh " + unixScript + " " + signal + " " + unixScript + kDoneSuffix;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        problem = "cannot start /bin/sh: error " + std::to_string(GetLastError());
        return std::string();
    }
    // Wine hands out no handle to wait on for a Linux process.
    const zorv::UniqueHandle process(started.hProcess);
    const zorv::UniqueHandle thread(started.hThread);
    std::string ids;
    if (!WaitUntil([&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, kSignalBoundMs)) {
        problem = std::string("the shell did not finish sending SIG") + signal;
    } else {
        std::getline(std::ifstream(std::filesystem::path(done)), ids);
    }
    DeleteFileW(done.c_str());
    DeleteFileW(script.c_str());
    return ids;
}

}  // namespace

SuspendedStandIn::SuspendedStandIn() {
    const std::string ids = Signal("STOP", problem_);
    std::istringstream words(ids);
    std::string first;
    std::string second;
    words >> first >> second;
    suspended_ = !first.empty() && second.empty();
    if (problem_.empty() && !suspended_) problem_ = "processes stopped: '" + ids + "'";
}

SuspendedStandIn::~SuspendedStandIn() { Resume(); }

void SuspendedStandIn::Resume() {
    std::string ignored;
    Signal("CONT", ignored);
    suspended_ = false;
}
