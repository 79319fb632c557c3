#include "CodecCorpus.h"

#include <cstdio>
#include <string>
#include <utility>

namespace codec_corpus {
namespace {

using Value = TavroValueSet::ZorvValue;

wstring16 Widen(const std::string& text) { return wstring16(text.begin(), text.end()); }

std::string Numbered(const char* prefix, int number, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%0*d", prefix, digits, number);
    return text;
}

TavroValueSet Request() {
    TavroValueSet set;
    set.SetString("Cmd", W16("GetUpdateInfo"));
    set.SetString("App", W16("VELTRANE"));
    return set;
}

// The reply to a check that found updates for 50 applications.
TavroValueSet KeyedStatus() {
    TavroValueSet set;
    TavroValueSet* updates = set.AddValueSet("S_OK");
    for (int index = 1; index <= 50; ++index) {
        const std::string version = "4." + std::to_string(index % 7) + "." + std::to_string(index) + ".0";
        updates->SetString(Numbered("TrellanApp", index, 2), Widen(version));
    }
    set.SetString("UpdateCheck", W16("UpdateAvailable"));
    set.SetValue("IsCritical", Value(std::uint8_t{1}));
    return set;
}

// 10,000 entries, a third each WString, Int32 and Byte.
TavroValueSet Flat() {
    TavroValueSet set;
    for (int index = 1; index <= 10000; ++index) {
        const std::string key = Numbered("key", index, 5);
        switch (index % 3) {
            case 0:
                set.SetString(key, Widen("Version 4.2." + std::to_string(index)));
                break;
            case 1:
                set.SetValue(key, Value(std::int32_t{index * 7919}));
                break;
            default:
                set.SetValue(key, Value(static_cast<std::uint8_t>(index)));
                break;
        }
    }
    return set;
}

}  // namespace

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
    corpus.set = std::move(set);
    return corpus;
}

}  // namespace

const Corpus& CorpusOf(Shape shape) {
    static const Corpus corpora[] = {MakeCorpus(Request()), MakeCorpus(KeyedStatus()), MakeCorpus(Flat())};
    return corpora[shape];
}

}  // namespace codec_corpus
