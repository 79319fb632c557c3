#pragma once
// The measuring harness: the performance counter as a clock, samples of a
// batch of calls after a warm-up, and their median and worst.
#include <cstddef>
#include <functional>
#include <vector>

namespace bench {

// Seconds since an arbitrary start, from QueryPerformanceCounter.
double Now();

struct Summary {
    double median = 0;
    double worst = 0;
    double best = 0;
    std::size_t samples = 0;
};
Summary Summarize(std::vector<double> samples);

struct Plan {
    int warmupCalls = 1;
    int samples = 11;
    int callsPerSample = 1;
};

// Per-call seconds of each sample of two bodies measured in turns (A B, B A,
// A B, ...), so that a slow phase of a shared machine falls on both alike.
struct PairedSamples {
    std::vector<double> first;
    std::vector<double> second;
    // first / second of the samples taken next to each other.
    std::vector<double> ratios;
};
PairedSamples MeasurePaired(const std::function<void()>& first, const std::function<void()>& second, const Plan& plan);

// Calls per sample so that one sample lasts about targetSeconds, from one timed call.
int CallsForSampleTime(const std::function<void()>& body, double targetSeconds);

// MeasurePaired with each batch sized so that a sample of the first body lasts
// about sampleSeconds, and the summaries of its samples.
struct PairedSummary {
    int callsPerSample = 0;
    Summary first;
    Summary second;
    Summary ratios;
};
PairedSummary MeasurePairedFor(const std::function<void()>& first, const std::function<void()>& second, int warmupCalls,
                               int samples, double sampleSeconds);

}  // namespace bench
