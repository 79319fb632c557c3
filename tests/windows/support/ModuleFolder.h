#pragma once
// Where the running test program lies: the files that the build puts beside
// it (the plug-in, the stand-in programs) are found from there, as the host
// finds the plug-in beside itself.
#include <string>

// The program's own path.
std::wstring OwnProgramPath();
// The program's folder, ending in a backslash.
std::wstring ModuleFolder();
