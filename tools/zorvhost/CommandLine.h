#pragma once
// zorvhost's command line: zorvhost [watch] [options] PLUGIN.dll [Key[:type]=Value ...],
// or zorvhost diagnose [--json] [--connect] [--all] [PLUGIN.dll]; options may
// stand anywhere before "--".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ValueSetBytes.h"

namespace zorvhost {

// What a time stamp on a watch-mode item counts: the time since zorvhost
// started, or the local clock time.
enum class TimeStamps { Elapsed, LocalClock };

struct Options {
    std::uint32_t hostType = 1;
    std::optional<std::chrono::seconds> wait;
    std::optional<int> waitFor;
    std::optional<std::chrono::seconds> repeat;
    std::optional<TimeStamps> timeStamps;  // given with --time
    bool raw = false;
    bool json = false;
    bool watch = false;
    bool diagnose = false;
    bool connect = false;  // diagnose --connect
    bool all = false;      // diagnose --all
    bool help = false;
    bool version = false;
    const wchar_t* pluginPath = nullptr;  // optional with diagnose
    host_abi::ValueSet request;
    bool hasRequest = false;
};

// The one-line form printed after a usage error, and diagnose's.
extern const char kUsageLine[];
extern const char kDiagnoseUsageLine[];
// The --help text.
extern const char kHelp[];

// Reads the command line into *options; returns an error text, empty when the
// command line is usable. Stops at -h, --help and --version.
std::string ParseCommandLine(int argc, wchar_t** argv, Options* options);

}  // namespace zorvhost
