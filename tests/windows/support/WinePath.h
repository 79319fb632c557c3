#pragma once
// Paths that the build passes to a test as Unix paths, as a Windows program
// under Wine sees them. Scripts convert with Wine's own winepath, through
// scripts/wine-run.sh.
#include <string>

// The Unix path as a Windows path: Wine maps the Unix root to drive Z:.
std::wstring WindowsPath(std::wstring unixPath);
