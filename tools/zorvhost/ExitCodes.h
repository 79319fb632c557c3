#pragma once
// zorvhost's exit codes, as --help and docs/zorvhost.md list them.

namespace zorvhost {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitLoadFailed = 3;
constexpr int kExitCallbackFault = 4;
// diagnose: at least one finding is a problem.
constexpr int kExitProblemsFound = 5;

}  // namespace zorvhost
