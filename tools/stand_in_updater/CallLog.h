#pragma once

#include <string>

namespace standin {

// The registry key whose values name the scenario file and the call log.
extern const wchar_t kSettingsKey[];

// The call log path from the registry, or empty when none is set.
std::wstring ConfiguredCallLogPath();

// Appends one line (UTF-8, CR LF) to the log; lines of concurrent callers never interleave.
// Does nothing when the path is empty; a log that cannot be written is skipped.
void AppendLogLine(const std::wstring& path, const std::string& line);

}  // namespace standin
