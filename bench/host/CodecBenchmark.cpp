// The value-set codec as the Windows build compiles it: Serialize and
// Deserialize of the sets the native codec benchmarks use, so that builds
// with different code generation (control-flow guard on or off) can be
// compared where that code generation exists.
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "CodecTestSets.h"
#include "CodecTestSupport.h"
#include "Sections.h"
#include "Timing.h"

using namespace zorv;

namespace {

constexpr double kSampleSeconds = 0.1;

struct Shape {
    const char* name;
    TavroValueSet (*make)();
    // Operations per timed call: the harness calls each body through a
    // std::function, and in a guard build that call is itself dispatched
    // through the guard; repeating the operation inside keeps that one call
    // small against the request's few tens of nanoseconds.
    int repeats;
};

const Shape kShapes[] = {
    {"request", codec_test_sets::Request, 1000},
    {"keyed status", codec_test_sets::KeyedStatus, 100},
    {"flat", codec_test_sets::Flat, 1},
};

void MeasureShape(const Shape& shape) {
    const TavroValueSet source = shape.make();
    const Bytes expected = SerializeToBytes(source);
    const auto length = static_cast<std::int32_t>(expected.size());
    {
        TavroValueSet check;
        if (!check.Deserialize(expected.data(), length) || SerializeToBytes(check) != expected)
            throw std::runtime_error("Deserialize does not round-trip");
    }

    Bytes buffer(expected.size());
    // As the framing calls it: the size, then the write into a buffer made beforehand.
    const auto serialize = [&] {
        for (int repeat = 0; repeat < shape.repeats; ++repeat) {
            std::uint32_t written = source.GetSerializedSize();
            if (!source.Serialize(buffer.data(), &written)) throw std::runtime_error("Serialize failed");
        }
    };
    // A fresh set per read, as a request or reply is: its destruction is part of the cost.
    const auto deserialize = [&] {
        for (int repeat = 0; repeat < shape.repeats; ++repeat) {
            TavroValueSet set;
            if (!set.Deserialize(expected.data(), length)) throw std::runtime_error("Deserialize failed");
        }
    };
    serialize();
    if (buffer != expected) throw std::runtime_error("Serialize wrote different bytes");

    const bench::PairedSummary measured = bench::MeasurePairedFor(deserialize, serialize, 20, 31, kSampleSeconds);
    const bench::Summary& read = measured.first;
    const bench::Summary& write = measured.second;
    const double perOperation = 1e9 / shape.repeats;
    std::printf("| %s | %zu | %zu B | %zu x %d x %d | %.1f | %.1f | %.1f | %.1f |\n", shape.name,
                CountEntriesDeep(source), expected.size(), read.samples, measured.callsPerSample, shape.repeats,
                read.median * perOperation, read.worst * perOperation, write.median * perOperation,
                write.worst * perOperation);
    std::fflush(stdout);
}

}  // namespace

void RunCodecBenchmark(const Options&) {
    std::printf("\n## 6. The value-set codec: Deserialize and Serialize\n\n");
    std::printf(
        "Deserialize into a new set, destroyed per read; GetSerializedSize + Serialize into a buffer made "
        "beforehand. The two are timed in turns.\n\n");
    std::printf(
        "| set | entries | bytes | samples x calls x operations | Deserialize median ns |"
        " Deserialize worst ns | Serialize median ns | Serialize worst ns |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Shape& shape : kShapes) MeasureShape(shape);
}
