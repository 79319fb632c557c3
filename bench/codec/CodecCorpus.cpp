/*
 * Builds the three measured sets with both of their encodings and hands them out by shape. The
 * first request encodes all three, whichever shape it asks for; later ones get references into the
 * same static array.
 */
#include "CodecCorpus.h"

#include <utility>

#include "CodecTestSets.h"

using namespace zorv;

namespace codec_corpus {

std::int32_t LittleEndianInt32(const std::uint8_t* data) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                     static_cast<std::uint32_t>(data[2]) << 16 |
                                     static_cast<std::uint32_t>(data[3]) << 24);
}

namespace {

Bytes Packed(const TavroValueSet& set) {
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer packer;
    msgpack_packer_init(&packer, &buffer, msgpack_sbuffer_write);
    CApiPacker cApiPacker(&packer);
    PackSet(cApiPacker, set);
    Bytes bytes(buffer.data, buffer.data + buffer.size);
    msgpack_sbuffer_destroy(&buffer);
    return bytes;
}

Corpus MakeCorpus(TavroValueSet set) {
    Corpus corpus;
    corpus.tavroBytes = SerializeToBytes(set);
    corpus.msgpackBytes = Packed(set);
    corpus.entries = CountEntriesDeep(set);
    // Moved last: both encodings and the entry count are taken from set first.
    corpus.set = std::move(set);
    return corpus;
}

}  // namespace

const Corpus& CorpusOf(Shape shape) {
    // The order must follow Shape, whose value is the index: kRequest 0, kKeyedStatus 1, kFlat 2.
    static const Corpus corpora[] = {MakeCorpus(codec_test_sets::Request()), MakeCorpus(codec_test_sets::KeyedStatus()),
                                     MakeCorpus(codec_test_sets::Flat())};
    return corpora[shape];
}

}  // namespace codec_corpus
