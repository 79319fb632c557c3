// GetUpdateInfo end to end through the message entry, against the registry
// calls it makes, made directly.
#include <cstdio>
#include <stdexcept>

#include "BenchHost.h"
#include "BenchRegistry.h"
#include "PluginUnderTest.h"
#include "RawRegistryQuery.h"
#include "Sections.h"
#include "Timing.h"

namespace {

constexpr std::size_t kClients = 50;
constexpr double kSampleSeconds = 0.1;

void MeasureRequest(const char* hostKind, bool withLog) {
    PluginPtr plugin = NewPlugin();
    BenchHost host;
    host.Attach(plugin.get(), withLog);
    const FramedRequest request(L"GetUpdateInfo", std::wstring(L"VELTRANE"));

    host_abi::ValueSet reply;
    const HRESULT result = request.Send(plugin.get(), &reply);
    const host_abi::Value* updates = host_abi::Find(reply, "S_OK");
    if (result != S_OK || updates == nullptr || updates->set.size() != kClients)
        throw std::runtime_error("GetUpdateInfo did not report every client");
    if (raw_registry::QueryClients() != kClients) throw std::runtime_error("the direct reads missed clients");

    const auto viaPlugin = [&] { request.Send(plugin.get()); };
    const auto direct = [] {
        raw_registry::ReadUpdateAvailable();
        raw_registry::QueryClients();
    };
    const bench::PairedSummary measured = bench::MeasurePairedFor(viaPlugin, direct, 20, 31, kSampleSeconds);
    const bench::Summary& a = measured.first;
    const bench::Summary& b = measured.second;
    std::printf("| %s | %zu x %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n", hostKind, a.samples,
                measured.callsPerSample, a.median * 1e3, a.worst * 1e3, b.median * 1e3, b.worst * 1e3,
                a.median / b.median, measured.ratios.median, measured.ratios.worst);
    std::fflush(stdout);
}

}  // namespace

void RunRequestBenchmark(const Options&) {
    std::printf("\n## 1. GetUpdateInfo for VELTRANE, %zu clients all newer, end to end\n\n", kClients);
    std::printf("Direct: the same registry calls made by the benchmark itself (%zu calls).\n\n",
                static_cast<std::size_t>(3 + 3 + kClients + kClients * 11));
    std::printf(
        "| host | samples x calls | plug-in median ms | plug-in worst ms | direct median ms | direct worst ms |"
        " ratio of medians | median paired ratio | worst paired ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    bench_registry::WriteNewerClients(kClients, 1, 0, bench_registry::NameOrder::LikeKeys);
    MeasureRequest("log callback (formats every line)", true);
    MeasureRequest("no log callback", false);
}
