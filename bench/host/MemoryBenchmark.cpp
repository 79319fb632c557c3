// What one host process holds after long runs of requests and of checks.
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "BenchRegistry.h"
#include "PluginUnderTest.h"
#include "ProcessCounters.h"
#include "Sections.h"
#include "StandInChecks.h"
#include "StandInUpdater.h"
#include "Timing.h"

namespace {

constexpr int kWarmupRequests = 1000;
constexpr int kWarmupChecks = 5;
// The measured checks are split into this many equal rounds, each followed by a pause and a
// printed reading. With 500 checks a round has 500 / 5 = 100.
constexpr int kCheckSnapshots = 5;
// In RunChecks the pauses between rounds fall inside the timed stretch: five of them add 5 s,
// which over 500 checks raises the printed time per check by 10 ms.
constexpr DWORD kQuietBeforeSnapshotMs = 1000;

struct RequestMix {
    const char* label;
    FramedRequest request;
    // Applied to the first reply of a mix, before its warm-up. The replies to the warm-up and
    // measured requests are not decoded or compared.
    std::function<bool(const host_abi::ValueSet&)> expected;
};

void PrintHeader() {
    std::printf(
        "| run | at | PrivateUsage | GetProcessHandleCount | private committed bytes | heap bytes in use |"
        " heap blocks | open handles |\n|---|---|---|---|---|---|---|---|\n");
}

void PrintCounters(const std::string& run, const char* at, const ProcessCounters& counters) {
    std::printf("| %s | %s | %lld | %lld | %llu | %llu | %llu | %u |\n", run.c_str(), at,
                static_cast<long long>(counters.privateUsage), static_cast<long long>(counters.handleCount),
                static_cast<unsigned long long>(counters.privateCommitted),
                static_cast<unsigned long long>(counters.heapBusyBytes),
                static_cast<unsigned long long>(counters.heapBusyBlocks), counters.openHandles);
    std::fflush(stdout);
}

// Growth is end minus start, so a shrinking count shows with a minus sign. A counter whose call
// failed at both ends is -1 twice and prints as +0, so read this row together with the start and
// end rows.
void PrintGrowth(const std::string& run, const ProcessCounters& start, const ProcessCounters& end) {
    // Both values become signed before the subtraction because several counters are unsigned: a
    // fall from 10 to 7 must give -3, not a huge wrapped number.
    const auto delta = [](auto from, auto to) { return static_cast<long long>(to) - static_cast<long long>(from); };
    std::printf("| %s | growth | %+lld | %+lld | %+lld | %+lld | %+lld | %+lld |\n", run.c_str(),
                delta(start.privateUsage, end.privateUsage), delta(start.handleCount, end.handleCount),
                delta(start.privateCommitted, end.privateCommitted), delta(start.heapBusyBytes, end.heapBusyBytes),
                delta(start.heapBusyBlocks, end.heapBusyBlocks), delta(start.openHandles, end.openHandles));
    std::fflush(stdout);
}

// Walks the types found at the end, so a type that is new since the start prints as 0 -> n, while
// one whose handles have all closed is not listed. The text interrupts the table, hence the fresh
// header for the rows that follow.
void PrintHandleTypeGrowth(const std::string& run, const std::map<std::wstring, std::uint32_t>& start,
                           const std::map<std::wstring, std::uint32_t>& end) {
    std::printf("\nOpen handles by type, %s:", run.c_str());
    for (const auto& [type, count] : end) {
        const auto before = start.find(type);
        const std::uint32_t was = before != start.end() ? before->second : 0;
        std::printf(" %ls %u -> %u;", type.c_str(), was, count);
    }
    std::printf("\n\n");
    PrintHeader();
}

void RunRequestMixes(int requests) {
    bench_registry::WriteNewerClients(3, 5, kStoredLastChecked, bench_registry::NameOrder::LikeKeys);
    bench_registry::WriteMissingFrontEnd();
    PluginPtr plugin = NewPlugin(RecentCheckClock);
    BenchHost host;
    host.Attach(plugin.get(), true);

    std::vector<RequestMix> mixes;
    mixes.push_back({"GetUpdateInfo VELTRANE", FramedRequest(L"GetUpdateInfo", std::wstring(L"VELTRANE")),
                     [](const host_abi::ValueSet& reply) { return host_abi::Find(reply, "S_OK") != nullptr; }});
    mixes.push_back(
        {"GetUpdateInfo Lumora", FramedRequest(L"GetUpdateInfo", std::wstring(L"Lumora")),
         [](const host_abi::ValueSet& reply) { return TextAt(reply, "TrellanPlugin").rfind(L"S_OK,", 0) == 0; }});
    mixes.push_back(
        {"DoUpdateCheck VELTRANE, stored result", FramedRequest(L"DoUpdateCheck", std::wstring(L"VELTRANE")),
         [](const host_abi::ValueSet& reply) { return TextAt(reply, "UpdateCheck") == L"UpdateAvailable"; }});
    mixes.push_back(
        {"LaunchUpdater, no App", FramedRequest(L"LaunchUpdater", std::nullopt), [](const host_abi::ValueSet& reply) {
             return TextAt(reply, "LaunchUpdater") == L"Please specify the App name.";
         }});
    mixes.push_back({"LaunchUpdater VELTRANE, no front-end", FramedRequest(L"LaunchUpdater", std::wstring(L"VELTRANE")),
                     [](const host_abi::ValueSet& reply) {
                         return TextAt(reply, "LaunchUpdater") == L"TavroUpdater.exe not exist!";
                     }});

    for (const RequestMix& mix : mixes) {
        host_abi::ValueSet reply;
        mix.request.Send(plugin.get(), &reply);
        if (!mix.expected(reply)) throw std::runtime_error(std::string(mix.label) + ": unexpected reply");
        for (int request = 0; request < kWarmupRequests; ++request) mix.request.Send(plugin.get());
        const std::string run = std::string(mix.label) + " x " + std::to_string(requests);
        const ProcessCounters start = ReadProcessCounters();
        PrintCounters(run, "start", start);
        const double began = bench::Now();
        for (int request = 0; request < requests; ++request) mix.request.Send(plugin.get());
        const double seconds = bench::Now() - began;
        const ProcessCounters end = ReadProcessCounters();
        PrintCounters(run, "end", end);
        PrintGrowth(run, start, end);
        std::printf("| %s | %.1f us per request | | | | | | |\n", run.c_str(), seconds / requests * 1e6);
    }
    if (host.FailureLines() != 0)
        std::printf("\nFailure lines logged: %zu, last: %ls\n", host.FailureLines(), host.LastFailure().c_str());
}

void RunChecks(int checks) {
    StandInUpdater updater;
    if (!updater.Ready()) throw std::runtime_error(updater.Problem());
    bench_registry::WriteNewerClients(3, 1, 0, bench_registry::NameOrder::LikeKeys);
    updater.Play("idle_timeout_ms 120000\napp VELTRANE 4.1.0.0 4.2.0.0\nstates 4\n");
    const MultithreadedApartment apartment;
    {
        PluginPtr plugin = NewPlugin(AdvancingClock);
        BenchHost host;
        host.Attach(plugin.get(), true);
        const HeldStandInServer server;
        if (FAILED(server.Result()))
            throw std::runtime_error("cannot hold the stand-in server: " + HresultText(server.Result()));

        const auto runChecks = [&](int count) {
            for (int check = 0; check < count; ++check) {
                const CheckRecord record = RunCheck(plugin.get(), host);
                if (!record.completed) throw std::runtime_error("check: " + record.problem);
            }
        };
        runChecks(kWarmupChecks);
        Sleep(kQuietBeforeSnapshotMs);
        const std::string run = "checks x " + std::to_string(checks);
        const auto typesAtStart = OpenHandlesByType();
        const ProcessCounters start = ReadProcessCounters();
        PrintCounters(run, "start", start);
        const double began = bench::Now();
        for (int snapshot = 1; snapshot <= kCheckSnapshots; ++snapshot) {
            runChecks(checks / kCheckSnapshots);
            Sleep(kQuietBeforeSnapshotMs);
            PrintCounters(run, snapshot == kCheckSnapshots ? "end" : "after another fifth", ReadProcessCounters());
        }
        const double seconds = bench::Now() - began;
        PrintGrowth(run, start, ReadProcessCounters());
        std::printf("| %s | %.1f ms per check (with the pauses between checks) | | | | | | |\n", run.c_str(),
                    seconds / checks * 1e3);
        PrintHandleTypeGrowth(run, typesAtStart, OpenHandlesByType());
        if (host.FailureLines() != 0)
            std::printf("\nFailure lines logged: %zu, last: %ls\n", host.FailureLines(), host.LastFailure().c_str());
    }
    if (updater.WaitForServerStop().empty()) throw std::runtime_error("the stand-in server did not stop");
}

}  // namespace

void RunMemoryBenchmark(const Options& options) {
    std::printf("\n## 4. Memory and handles in one host process\n\n");
    PrintHeader();
    const ProcessCounters before = ReadProcessCounters();
    PrintCounters("process", "before the runs", before);
    RunRequestMixes(options.memoryRequests);
    RunChecks(options.memoryChecks);
    Sleep(kQuietBeforeSnapshotMs);
    // Both runs have returned, so their plug-in pointers have been released. What this row shows
    // above the first one is what the process still holds without them.
    PrintCounters("process", "after the runs, plug-ins released", ReadProcessCounters());
    bench_registry::Clear();
}
