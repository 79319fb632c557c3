#pragma once
// Paths that the build passes to a test as Unix paths, as a Windows program
// under Wine sees them. Every conversion is Wine's own: kernel32's
// wine_get_dos_file_name here, and winepath, which calls it, in scripts.
#include <string>

// The Windows path of an absolute Unix path. Fails the calling process (with
// the path in the message) outside Wine or for a path that Wine cannot map,
// since no test can go on without it.
std::wstring WindowsPath(const std::wstring& unixPath);
