// Value-set codec benchmarks: TavroValueSet's writer and reader against a plain
// memcpy of the same bytes (the limit) and against msgpack-c packing and
// unpacking a map of the same keys and values (the sets and the mapping are in
// CodecCorpus.h).
//
// The peers in their fast forms, which the ratios are taken against:
// - MsgpackPack: the C++ packer, msgpack::packer<msgpack::sbuffer>, whose writes
//   are inline; MsgpackPackC is the C API packer (one callback per write).
// - MsgpackUnpack: msgpack_unpack into one msgpack_zone, cleared after each read
//   as a service reading many messages would; MsgpackUnpackZonePerRead makes and
//   destroys a zone per read.
// The C API forms are kept so that earlier figures can be compared.
//
// What each side materialises: msgpack_unpack builds msgpack_object trees whose
// str and bin objects point into the input, so the result lives only as long as
// the input and the zone. Deserialize copies every key and value into storage
// that the set owns, and the set outlives the input.
//
// Heap allocations of TavroValueSet are counted by AllocationCounter, which
// replaces the global operator new. msgpack-c allocates with malloc, which it
// does not see.
#include <benchmark/benchmark.h>
#include <msgpack.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AllocationCounter.h"
#include "CodecCorpus.h"
#include "Service/ServiceSDK/TavroValueSet.h"

using namespace zorv;

namespace {

using namespace codec_corpus;

// An sbuffer whose storage is allocated once, so that packing measures encoding only.
class PreallocatedBuffer {
public:
    explicit PreallocatedBuffer(std::size_t capacity) {
        msgpack_sbuffer_init(&buffer_);
        buffer_.data = static_cast<char*>(std::malloc(capacity));
        buffer_.alloc = buffer_.data != nullptr ? capacity : 0;
    }
    ~PreallocatedBuffer() { msgpack_sbuffer_destroy(&buffer_); }
    PreallocatedBuffer(const PreallocatedBuffer&) = delete;
    PreallocatedBuffer& operator=(const PreallocatedBuffer&) = delete;

    msgpack_sbuffer* get() { return &buffer_; }

private:
    msgpack_sbuffer buffer_;
};

const Corpus& CorpusFor(const benchmark::State& state) { return CorpusOf(static_cast<Shape>(state.range(0))); }

// Names the set, and records the size of the encoding handled and the bytes processed.
void Describe(benchmark::State& state, const Corpus& corpus, std::size_t encodedBytes) {
    static const char* const names[] = {"request", "keyed_status", "flat_10000"};
    state.SetLabel(std::string(names[state.range(0)]) + ", " + std::to_string(corpus.entries) + " entries");
    state.counters["bytes_per_set"] = static_cast<double>(encodedBytes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encodedBytes));
}

void ReportAllocations(benchmark::State& state, const Corpus& corpus, std::uint64_t allocations) {
    const double sets = static_cast<double>(state.iterations());
    state.counters["allocs_per_set"] = static_cast<double>(allocations) / sets;
    state.counters["allocs_per_entry"] = static_cast<double>(allocations) / sets / static_cast<double>(corpus.entries);
}

void BM_TavroSerialize(benchmark::State& state) {
    const Corpus& corpus = CorpusFor(state);
    Bytes buffer(corpus.tavroBytes.size());
    const std::uint64_t before = AllocationCount();
    for (auto _ : state) {
        std::uint32_t length = corpus.set.GetSerializedSize();
        benchmark::DoNotOptimize(length);
        const bool written = corpus.set.Serialize(buffer.data(), &length);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    const std::uint64_t allocations = AllocationCount() - before;
    if (buffer != corpus.tavroBytes) {
        state.SkipWithError("Serialize wrote different bytes");
    }
    ReportAllocations(state, corpus, allocations);
    Describe(state, corpus, corpus.tavroBytes.size());
}

// A fresh set per read, as a request or reply is: its destruction is part of the cost.
void BM_TavroDeserialize(benchmark::State& state) {
    const Corpus& corpus = CorpusFor(state);
    const std::uint8_t* bytes = corpus.tavroBytes.data();
    const auto length = static_cast<std::int32_t>(corpus.tavroBytes.size());
    {
        TavroValueSet check;
        if (!check.Deserialize(bytes, length) || SerializeToBytes(check) != corpus.tavroBytes) {
            state.SkipWithError("Deserialize does not round-trip");
            return;
        }
    }
    const std::uint64_t before = AllocationCount();
    for (auto _ : state) {
        TavroValueSet set;
        const bool read = set.Deserialize(bytes, length);
        benchmark::DoNotOptimize(read);
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, corpus, AllocationCount() - before);
    Describe(state, corpus, corpus.tavroBytes.size());
}

void BM_Memcpy(benchmark::State& state) {
    const Corpus& corpus = CorpusFor(state);
    Bytes target(corpus.tavroBytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), corpus.tavroBytes.data(), corpus.tavroBytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    Describe(state, corpus, corpus.tavroBytes.size());
}

void BM_MsgpackPackC(benchmark::State& state) {
    const Corpus& corpus = CorpusFor(state);
    PreallocatedBuffer buffer(corpus.msgpackBytes.size());
    msgpack_packer packer;
    msgpack_packer_init(&packer, buffer.get(), msgpack_sbuffer_write);
    CApiPacker cApiPacker(&packer);
    for (auto _ : state) {
        buffer.get()->size = 0;
        PackSet(cApiPacker, corpus.set);
        benchmark::DoNotOptimize(buffer.get()->data);
        benchmark::ClobberMemory();
    }
    const msgpack_sbuffer& packed = *buffer.get();
    if (packed.alloc != corpus.msgpackBytes.size() || packed.size != corpus.msgpackBytes.size() ||
        std::memcmp(packed.data, corpus.msgpackBytes.data(), packed.size) != 0) {
        state.SkipWithError("msgpack packed different bytes or grew its buffer");
    }
    Describe(state, corpus, corpus.msgpackBytes.size());
}

// The C++ packer into an sbuffer with room for the whole encoding, emptied per set.
void BM_MsgpackPack(benchmark::State& state) {
    const Corpus& corpus = CorpusFor(state);
    msgpack::sbuffer buffer(corpus.msgpackBytes.size());
    const char* storage = buffer.data();
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    for (auto _ : state) {
        buffer.clear();
        PackSet(packer, corpus.set);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    if (buffer.data() != storage || buffer.size() != corpus.msgpackBytes.size() ||
        std::memcmp(buffer.data(), corpus.msgpackBytes.data(), buffer.size()) != 0) {
        state.SkipWithError("msgpack packed different bytes or moved its buffer");
    }
    Describe(state, corpus, corpus.msgpackBytes.size());
}

bool UnpacksWholeMap(const Corpus& corpus) {
    msgpack_zone zone;
    msgpack_zone_init(&zone, MSGPACK_ZONE_CHUNK_SIZE);
    msgpack_object object;
    std::size_t offset = 0;
    const std::size_t length = corpus.msgpackBytes.size();
    const bool whole = msgpack_unpack(reinterpret_cast<const char*>(corpus.msgpackBytes.data()), length, &offset, &zone,
                                      &object) == MSGPACK_UNPACK_SUCCESS &&
                       offset == length && object.type == MSGPACK_OBJECT_MAP &&
                       object.via.map.size == corpus.set.Count();
    msgpack_zone_destroy(&zone);
    return whole;
}

enum class ZoneUse { kReusedAndCleared, kOnePerRead };

// msgpack_unpack into zones of the default chunk size. The resulting objects
// point into the input for str and bin data (no copy).
void RunMsgpackUnpack(benchmark::State& state, ZoneUse use) {
    const Corpus& corpus = CorpusFor(state);
    const auto* data = reinterpret_cast<const char*>(corpus.msgpackBytes.data());
    const std::size_t length = corpus.msgpackBytes.size();
    if (!UnpacksWholeMap(corpus)) {
        state.SkipWithError("msgpack_unpack did not read the whole map");
        return;
    }
    msgpack_zone reused;
    msgpack_zone_init(&reused, MSGPACK_ZONE_CHUNK_SIZE);
    for (auto _ : state) {
        msgpack_zone ownZone;
        msgpack_zone* zone = &reused;
        if (use == ZoneUse::kOnePerRead) {
            msgpack_zone_init(&ownZone, MSGPACK_ZONE_CHUNK_SIZE);
            zone = &ownZone;
        }
        msgpack_object object;
        std::size_t offset = 0;
        const msgpack_unpack_return result = msgpack_unpack(data, length, &offset, zone, &object);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(object);
        benchmark::ClobberMemory();
        if (use == ZoneUse::kOnePerRead) {
            msgpack_zone_destroy(&ownZone);
        } else {
            msgpack_zone_clear(&reused);
        }
    }
    msgpack_zone_destroy(&reused);
    Describe(state, corpus, length);
}

// One zone, cleared after each read: after the first read the zone keeps its
// chunk, so a read allocates nothing.
void BM_MsgpackUnpack(benchmark::State& state) { RunMsgpackUnpack(state, ZoneUse::kReusedAndCleared); }

// A zone made and destroyed per read.
void BM_MsgpackUnpackZonePerRead(benchmark::State& state) { RunMsgpackUnpack(state, ZoneUse::kOnePerRead); }

void Shapes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("set")->Arg(kRequest)->Arg(kKeyedStatus)->Arg(kFlat);
}

BENCHMARK(BM_TavroSerialize)->Apply(Shapes);
BENCHMARK(BM_TavroDeserialize)->Apply(Shapes);
BENCHMARK(BM_Memcpy)->Apply(Shapes);
BENCHMARK(BM_MsgpackPack)->Apply(Shapes);
BENCHMARK(BM_MsgpackPackC)->Apply(Shapes);
BENCHMARK(BM_MsgpackUnpack)->Apply(Shapes);
BENCHMARK(BM_MsgpackUnpackZonePerRead)->Apply(Shapes);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::AddCustomContext("codec_build", TRELLAN_BENCH_BUILD);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
