// Stands in for a running updater process (installed as TavroUpdate.exe under
// several letter cases): it waits to be terminated, and ends by itself after a
// minute so that a failed test leaves nothing running.
#include <windows.h>

// Tells a self-exit apart from TerminateProcess's exit code 0.
constexpr int kSelfExitCode = 3;

int main() {
    Sleep(60 * 1000);
    return kSelfExitCode;
}
