#pragma once
// The measurements of the host benchmark, each printed as Markdown tables.
#include <string>

struct Options {
    int latencyChecks = 50;
    int memoryRequests = 100000;
    int memoryChecks = 1000;
    std::string scaleCsv;  // where the scale table is written as CSV; empty for none
};

void RunRequestBenchmark(const Options& options);
void RunScaleBenchmark(const Options& options);
void RunLatencyBenchmark(const Options& options);
void RunMemoryBenchmark(const Options& options);
void RunCodecBenchmark(const Options& options);
