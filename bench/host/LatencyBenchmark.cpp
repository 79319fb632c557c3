// From the pass in which the driver sees every application settled to the
// host's notification, over many checks on the stand-in updater.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "BenchRegistry.h"
#include "PluginUnderTest.h"
#include "Sections.h"
#include "StandInChecks.h"
#include "StandInUpdater.h"
#include "Timing.h"

using namespace trellan;

namespace {

// One scripted check. applications must equal the number of app entries in text, since AddCheck
// divides the status lines by it to find the passes.
struct Scenario {
    const char* label;
    std::size_t applications;
    const char* text;
};

const Scenario kScenarios[] = {
    {"1 app: 1 4", 1,
     "idle_timeout_ms 120000\n"
     "app VELTRANE 4.1.0.0 4.2.0.0\nstates 1 4\n"},
    {"2 apps: 1 4 / 1 14", 2,
     "idle_timeout_ms 120000\n"
     "app VELTRANE 4.1.0.0 4.2.0.0\nstates 1 4\n"
     "app LUMORA 2.0.0.0\nstates 1 14\n"},
    {"3 apps: 1 1 4 / 1 14 / 14", 3,
     "idle_timeout_ms 120000\n"
     "app VELTRANE 4.1.0.0 4.2.0.0\nstates 1 1 4\n"
     "app LUMORA 2.0.0.0\nstates 1 14\n"
     "app HELPER 3.0.0.0\nstates 14\n"},
};

// These two only give the expected period in the printed table; nothing here pauses by them. The
// table heading in RunLatencyBenchmark spells out the same 250 and 10 and has to change with them.
constexpr double kPollPauseMs = 250;
constexpr double kPerApplicationPauseMs = 10;

// States at which an application counts as done; in the scenarios each list of states ends in 4 or
// 14.
bool IsSettled(int state) { return state == 4 || state == 14 || state == 16; }

// One scenario's intervals in seconds, a sample per accepted check. passPeriod gets none from a
// check that settles in its first pass, so it can be shorter than the others.
struct Timings {
    std::vector<double> fromFirstSettledLine;  // notification - first status line of the settling pass
    std::vector<double> fromLastSettledLine;   // notification - last status line of the settling pass
    std::vector<double> passPeriod;            // first line of the settling pass - first line of the pass before
    std::vector<double> wholeCheck;            // notification - DoUpdateCheck request
};

// Every pass logs one status line per application, in order (no application is dropped).
std::string AddCheck(const CheckRecord& check, std::size_t applications, Timings* timings) {
    const auto& lines = check.statusLines;
    // With an incomplete pass, such as 5 lines for 2 applications, lines can no longer be matched
    // to applications by position, so the record is refused.
    if (lines.empty() || lines.size() % applications != 0) return "status lines do not make whole passes";
    const std::size_t passes = lines.size() / applications;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        const std::size_t first = pass * applications;
        bool settled = true;
        for (std::size_t app = 0; app < applications; ++app) settled = settled && IsSettled(lines[first + app].state);
        if (!settled) continue;
        // The settled pass has to be the last one; a later pass would mean that polling went on,
        // and the intervals would not measure the end of the check.
        if (pass + 1 != passes) return "passes after the settling pass";
        timings->fromFirstSettledLine.push_back(check.notified - lines[first].time);
        timings->fromLastSettledLine.push_back(check.notified - lines[first + applications - 1].time);
        if (pass > 0) timings->passPeriod.push_back(lines[first].time - lines[first - applications].time);
        timings->wholeCheck.push_back(check.notified - check.requested);
        return std::string();
    }
    return "no pass with every application settled";
}

void PrintRow(const char* label, const char* what, const std::vector<double>& seconds) {
    const bench::Summary summary = bench::Summarize(seconds);
    // Summaries are in seconds, hence the factor 1e3 for the millisecond columns.
    std::printf("| %s | %s | %zu | %.1f | %.1f | %.1f |\n", label, what, summary.samples, summary.median * 1e3,
                summary.worst * 1e3, summary.best * 1e3);
}

// One row per scenario for the table of bounds.
std::vector<std::string> MeasureScenarios(TrellanPlugin* plugin, BenchHost& host, StandInUpdater& updater, int checks) {
    const double asked = bench::Now();
    const HeldStandInServer server;
    std::printf("Starting and holding the server for the checks below: %.1f ms.\n\n", (bench::Now() - asked) * 1e3);
    std::printf("| scenario | interval | checks | median ms | worst ms | best ms |\n|---|---|---|---|---|---|\n");
    if (FAILED(server.Result()))
        throw std::runtime_error("cannot hold the stand-in server: " + HresultText(server.Result()));
    std::vector<std::string> bounds;
    for (const Scenario& scenario : kScenarios) {
        // The held server reads the scenario again for each check's updater object.
        updater.Play(scenario.text);
        Timings timings;
        for (int check = 0; check < checks; ++check) {
            const CheckRecord record = RunCheck(plugin, host);
            if (!record.completed) throw std::runtime_error(std::string(scenario.label) + ": " + record.problem);
            const std::string problem = AddCheck(record, scenario.applications, &timings);
            if (!problem.empty()) throw std::runtime_error(std::string(scenario.label) + ": " + problem);
        }
        PrintRow(scenario.label, "first settled line -> notification", timings.fromFirstSettledLine);
        PrintRow(scenario.label, "last settled line -> notification", timings.fromLastSettledLine);
        PrintRow(scenario.label, "poll period (pass before -> settling pass)", timings.passPeriod);
        PrintRow(scenario.label, "DoUpdateCheck -> notification", timings.wholeCheck);
        std::fflush(stdout);
        const double bound = kPollPauseMs + kPerApplicationPauseMs * static_cast<double>(scenario.applications);
        const bench::Summary period = bench::Summarize(timings.passPeriod);
        const bench::Summary seen = bench::Summarize(timings.fromFirstSettledLine);
        char line[256];
        std::snprintf(line, sizeof(line), "| %s | %.0f | %.1f | %.1f | %.1f |", scenario.label, bound,
                      period.worst * 1e3, seen.worst * 1e3, (period.worst + seen.worst) * 1e3);
        bounds.push_back(line);
    }
    return bounds;
}

}  // namespace

void RunLatencyBenchmark(const Options& options) {
    std::printf("\n## 3. Check latency on the stand-in updater (%d checks per scenario)\n\n", options.latencyChecks);
    StandInUpdater updater;
    if (!updater.Ready()) throw std::runtime_error(updater.Problem());
    bench_registry::WriteNewerClients(3, 1, 0, bench_registry::NameOrder::LikeKeys);
    const MultithreadedApartment apartment;

    PluginPtr plugin = NewPlugin(AdvancingClock);
    BenchHost host;
    host.Attach(plugin.get(), true);

    // One check with no server running, for comparison: Wine starts the server on demand.
    updater.Play(kScenarios[0].text);
    const CheckRecord cold = RunCheck(plugin.get(), host);
    if (!cold.completed) throw std::runtime_error("cold check: " + cold.problem);
    if (updater.WaitForServerStop().empty()) throw std::runtime_error("the stand-in server did not stop");
    std::printf("Cold check (server not yet running, started by COM): request to notification %.1f ms.\n\n",
                (cold.notified - cold.requested) * 1e3);

    const std::vector<std::string> bounds = MeasureScenarios(plugin.get(), host, updater, options.latencyChecks);
    std::printf(
        "\nImplied worst case from a settle just after the driver read that application:"
        " worst poll period + worst (first settled line -> notification).\n\n");
    std::printf(
        "| scenario | 250 + 10 x apps ms | worst poll period ms | worst first line -> notification ms |"
        " worst implied ms |\n|---|---|---|---|---|\n");
    for (const std::string& row : bounds) std::printf("%s\n", row.c_str());
    std::printf("\nHost log lines: %zu, failures logged: %zu\n", host.LinesLogged(), host.FailureLines());
    plugin.reset();
    if (updater.WaitForServerStop().empty()) throw std::runtime_error("the stand-in server did not stop");
    bench_registry::Clear();
}
