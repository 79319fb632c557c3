// QueryClientUpdates from 10 to 10,000 client keys: the cost per client.
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "BenchRegistry.h"
#include "PluginUnderTest.h"
#include "RawRegistryQuery.h"
#include "Sections.h"
#include "Timing.h"

using namespace zorv;

namespace {

constexpr std::size_t kClientCounts[] = {10, 100, 1000, 10000};
constexpr double kSampleSeconds = 0.05;

const char* OrderName(bench_registry::NameOrder order) {
    return order == bench_registry::NameOrder::LikeKeys ? "names like keys" : "names against keys";
}

}  // namespace

void RunScaleBenchmark(const Options& options) {
    std::printf("\n## 2. QueryClientUpdates by number of clients (all newer)\n\n");
    std::printf(
        "| display names | clients | samples x calls | plug-in median ms/call | plug-in us/client median |"
        " plug-in us/client worst | direct us/client median | ratio of medians |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::ofstream csv;
    if (!options.scaleCsv.empty()) {
        csv.open(options.scaleCsv, std::ios::trunc);
        csv << "order,clients,plugin_us_per_client_median,plugin_us_per_client_worst,"
               "direct_us_per_client_median,direct_us_per_client_worst,ratio_of_medians\n";
    }
    for (const auto order : {bench_registry::NameOrder::LikeKeys, bench_registry::NameOrder::AgainstKeys}) {
        for (const std::size_t clients : kClientCounts) {
            bench_registry::WriteNewerClients(clients, 1, 0, order);
            PluginPtr plugin = NewPlugin();
            TavroValueSet updates;
            std::wstring list;
            const auto viaPlugin = [&] {
                if (!plugin->QueryClientUpdates(&updates, &list)) throw std::runtime_error("QueryClientUpdates failed");
            };
            viaPlugin();
            if (updates.Count() != clients) throw std::runtime_error("QueryClientUpdates missed clients");

            const auto direct = [] { raw_registry::QueryClients(); };
            const bench::PairedSummary measured = bench::MeasurePairedFor(viaPlugin, direct, 1,
                                                                          clients >= 10000 ? 5 : 11, kSampleSeconds);
            const bench::Summary& a = measured.first;
            const bench::Summary& b = measured.second;
            const double perClient = 1e6 / static_cast<double>(clients);
            std::printf("| %s | %zu | %zu x %d | %.3f | %.2f | %.2f | %.2f | %.3f |\n", OrderName(order), clients,
                        a.samples, measured.callsPerSample, a.median * 1e3, a.median * perClient, a.worst * perClient,
                        b.median * perClient, a.median / b.median);
            std::fflush(stdout);
            if (csv.is_open())
                csv << (order == bench_registry::NameOrder::LikeKeys ? "like_keys" : "against_keys") << ',' << clients
                    << ',' << a.median * perClient << ',' << a.worst * perClient << ',' << b.median * perClient << ','
                    << b.worst * perClient << ',' << a.median / b.median << '\n';
        }
    }
    bench_registry::Clear();
}
