#include "Timing.h"

#include <windows.h>

#include <algorithm>

namespace bench {

namespace {

double CounterFrequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart);
}

double TimeCalls(const std::function<void()>& body, int calls) {
    const double start = Now();
    for (int call = 0; call < calls; ++call) body();
    return (Now() - start) / calls;
}

}  // namespace

double Now() {
    // The counter's frequency is fixed while the system runs, so one query serves all calls.
    static const double frequency = CounterFrequency();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / frequency;
}

Summary Summarize(std::vector<double> samples) {
    Summary summary;
    summary.samples = samples.size();
    if (samples.empty()) return summary;
    std::sort(samples.begin(), samples.end());
    // Five samples give middle 2, the third value; four give 2 as well, and the values at 1 and 2
    // are averaged.
    const std::size_t middle = samples.size() / 2;
    summary.median = samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
    summary.best = samples.front();
    summary.worst = samples.back();
    return summary;
}

PairedSamples MeasurePaired(const std::function<void()>& first, const std::function<void()>& second, const Plan& plan) {
    for (int call = 0; call < plan.warmupCalls; ++call) {
        first();
        second();
    }
    PairedSamples result;
    for (int sample = 0; sample < plan.samples; ++sample) {
        double a = 0;
        double b = 0;
        if (sample % 2 == 0) {
            a = TimeCalls(first, plan.callsPerSample);
            b = TimeCalls(second, plan.callsPerSample);
        } else {
            b = TimeCalls(second, plan.callsPerSample);
            a = TimeCalls(first, plan.callsPerSample);
        }
        result.first.push_back(a);
        result.second.push_back(b);
        result.ratios.push_back(a / b);
    }
    return result;
}

int CallsForSampleTime(const std::function<void()>& body, double targetSeconds) {
    const double once = TimeCalls(body, 1);
    // A call shorter than one counter tick can measure as 0, which must not become a divisor.
    if (once <= 0) return 1000;
    // A 0.003 s call and a 0.01 s target give 3 calls; a call longer than the target still gives
    // 1.
    return std::max(1, static_cast<int>(targetSeconds / once));
}

PairedSummary MeasurePairedFor(const std::function<void()>& first, const std::function<void()>& second, int warmupCalls,
                               int samples, double sampleSeconds) {
    Plan plan;
    plan.warmupCalls = warmupCalls;
    plan.samples = samples;
    plan.callsPerSample = CallsForSampleTime(first, sampleSeconds);
    const PairedSamples paired = MeasurePaired(first, second, plan);
    PairedSummary summary;
    summary.callsPerSample = plan.callsPerSample;
    summary.first = Summarize(paired.first);
    summary.second = Summarize(paired.second);
    summary.ratios = Summarize(paired.ratios);
    return summary;
}

}  // namespace bench
