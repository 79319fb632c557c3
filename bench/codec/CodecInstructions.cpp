// Runs one codec operation on one of the benchmark's sets a given number of
// times, for callgrind to count instructions where wall time is too noisy:
// scripts/count-codec-instructions.sh runs it twice (N and 2N times) with
// collection limited to RunOperation, so that the difference is N operations
// without the setup.
//   TavroCodecInstructions tavro-read|tavro-write|msgpack-unpack|msgpack-pack request|status|flat COUNT
// Each operation is the one the benchmark times under the same name: a fresh
// set read and destroyed; GetSerializedSize + Serialize; msgpack_unpack into a
// zone cleared after each read; the C++ packer into an sbuffer with room.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CodecCorpus.h"

using namespace zorv;

namespace {

using namespace codec_corpus;

enum class Operation { kTavroRead, kTavroWrite, kMsgpackUnpack, kMsgpackPack };

bool RunOperation(Operation operation, const Corpus& corpus, long count) {
    bool ok = true;
    switch (operation) {
        case Operation::kTavroRead:
            for (long run = 0; run < count; ++run) {
                TavroValueSet set;
                ok &= set.Deserialize(corpus.tavroBytes.data(), static_cast<std::int32_t>(corpus.tavroBytes.size()));
            }
            break;
        case Operation::kTavroWrite: {
            Bytes buffer(corpus.tavroBytes.size());
            for (long run = 0; run < count; ++run) {
                std::uint32_t length = corpus.set.GetSerializedSize();
                ok &= corpus.set.Serialize(buffer.data(), &length);
            }
            ok &= buffer == corpus.tavroBytes;
            break;
        }
        case Operation::kMsgpackUnpack: {
            msgpack_zone zone;
            msgpack_zone_init(&zone, MSGPACK_ZONE_CHUNK_SIZE);
            for (long run = 0; run < count; ++run) {
                msgpack_object object;
                std::size_t offset = 0;
                ok &= msgpack_unpack(reinterpret_cast<const char*>(corpus.msgpackBytes.data()),
                                     corpus.msgpackBytes.size(), &offset, &zone, &object) == MSGPACK_UNPACK_SUCCESS;
                msgpack_zone_clear(&zone);
            }
            msgpack_zone_destroy(&zone);
            break;
        }
        case Operation::kMsgpackPack: {
            msgpack::sbuffer buffer(corpus.msgpackBytes.size());
            msgpack::packer<msgpack::sbuffer> packer(buffer);
            for (long run = 0; run < count; ++run) {
                buffer.clear();
                PackSet(packer, corpus.set);
            }
            ok &= buffer.size() == corpus.msgpackBytes.size() &&
                  std::memcmp(buffer.data(), corpus.msgpackBytes.data(), buffer.size()) == 0;
            break;
        }
    }
    return ok;
}

// Called through a volatile pointer, so that RunOperation stays a function of
// its own for callgrind to collect.
bool (*volatile runOperation)(Operation, const Corpus&, long) = RunOperation;

bool ParseOperation(const std::string& name, Operation* operation) {
    const struct {
        const char* name;
        Operation operation;
    } names[] = {{"tavro-read", Operation::kTavroRead},
                 {"tavro-write", Operation::kTavroWrite},
                 {"msgpack-unpack", Operation::kMsgpackUnpack},
                 {"msgpack-pack", Operation::kMsgpackPack}};
    for (const auto& entry : names) {
        if (name == entry.name) {
            *operation = entry.operation;
            return true;
        }
    }
    return false;
}

bool ParseShape(const std::string& name, Shape* shape) {
    const struct {
        const char* name;
        Shape shape;
    } names[] = {{"request", kRequest}, {"status", kKeyedStatus}, {"flat", kFlat}};
    for (const auto& entry : names) {
        if (name == entry.name) {
            *shape = entry.shape;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Operation operation{};
    Shape shape{};
    const long count = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    if (argc != 4 || !ParseOperation(argv[1], &operation) || !ParseShape(argv[2], &shape) || count <= 0) {
        std::fprintf(stderr, "usage: %s tavro-read|tavro-write|msgpack-unpack|msgpack-pack request|status|flat COUNT\n",
                     argv[0]);
        return 2;
    }
    const Corpus& corpus = CorpusOf(shape);
    if (!runOperation(operation, corpus, count)) {
        std::fprintf(stderr, "the operation failed or produced other bytes\n");
        return 1;
    }
    return 0;
}
