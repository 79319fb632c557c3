// Benchmarks of the plug-in in a host process: a request end to end, the
// client query by number of clients, the latency of a check's notification,
// what a long-running host holds and the value-set codec as this build
// compiles it. Usage:
//   TrellanHostBenchmark [--only request|scale|latency|memory|codec]... [--scale-csv PATH]
//                        [--latency-checks N] [--memory-requests N] [--memory-checks N]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>

#include "Sections.h"

namespace {

const char* WineVersion() {
    using WineVersionFn = const char* (*)();
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto version = reinterpret_cast<WineVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    return version != nullptr ? version() : "none (Windows)";
}

int Usage() {
    std::fprintf(stderr,
                 "usage: TrellanHostBenchmark [--only request|scale|latency|memory|codec]... [--scale-csv PATH]\n"
                 "       [--latency-checks N] [--memory-requests N] [--memory-checks N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::set<std::string> sections;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (index + 1 >= argc) return Usage();
        const char* value = argv[++index];
        if (argument == "--only") {
            sections.insert(value);
        } else if (argument == "--scale-csv") {
            options.scaleCsv = value;
        } else if (argument == "--latency-checks") {
            options.latencyChecks = std::atoi(value);
        } else if (argument == "--memory-requests") {
            options.memoryRequests = std::atoi(value);
        } else if (argument == "--memory-checks") {
            options.memoryChecks = std::atoi(value);
        } else {
            return Usage();
        }
    }
    const auto wanted = [&](const char* section) { return sections.empty() || sections.count(section) != 0; };

    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::printf("# TrellanHostBenchmark\n\nWine: %s; processors: %lu\n", WineVersion(),
                static_cast<unsigned long>(system.dwNumberOfProcessors));
    std::fflush(stdout);
    try {
        if (wanted("request")) RunRequestBenchmark(options);
        if (wanted("scale")) RunScaleBenchmark(options);
        if (wanted("latency")) RunLatencyBenchmark(options);
        if (wanted("memory")) RunMemoryBenchmark(options);
        if (wanted("codec")) RunCodecBenchmark(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
