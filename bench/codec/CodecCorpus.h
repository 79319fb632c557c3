#pragma once
// The value sets that the codec is measured with, in the byte form and in
// msgpack, shared by the benchmark and the instruction counter.
//
// msgpack mapping: keys as str, WString values as bin holding the same UTF-16LE
// bytes (no transcoding, so both codecs carry identical content), Byte as an
// unsigned integer, Int32 as a signed integer, a nested set as a nested map.
// The C header first: after the C++ one, its version functions clash.
#include <msgpack.h>
#include <msgpack.hpp>

#include <cstddef>
#include <cstdint>

#include "CodecTestSupport.h"
#include "Service/ServiceSDK/TavroValueSet.h"

namespace codec_corpus {

// A request (2 entries), the reply to a check that found updates for 50
// applications (53 entries, one nested set) and 10,000 flat entries.
enum Shape { kRequest, kKeyedStatus, kFlat };

struct Corpus {
    zorv::TavroValueSet set;
    Bytes tavroBytes;
    Bytes msgpackBytes;
    std::size_t entries = 0;  // nested entries included
};

// Built once per shape.
const Corpus& CorpusOf(Shape shape);

std::int32_t LittleEndianInt32(const std::uint8_t* data);

// msgpack-c's C API behind the member names of the C++ packer, so that one
// PackSet walks the set for both.
class CApiPacker {
public:
    explicit CApiPacker(msgpack_packer* packer) : packer_(packer) {}
    void pack_map(std::uint32_t count) { msgpack_pack_map(packer_, count); }
    void pack_str(std::uint32_t length) { msgpack_pack_str(packer_, length); }
    void pack_str_body(const char* bytes, std::uint32_t length) { msgpack_pack_str_body(packer_, bytes, length); }
    void pack_uint8(std::uint8_t number) { msgpack_pack_uint8(packer_, number); }
    void pack_int32(std::int32_t number) { msgpack_pack_int32(packer_, number); }
    void pack_bin(std::uint32_t length) { msgpack_pack_bin(packer_, length); }
    void pack_bin_body(const char* bytes, std::uint32_t length) { msgpack_pack_bin_body(packer_, bytes, length); }

private:
    msgpack_packer* packer_;
};

template <class Packer>
void PackSet(Packer& packer, const zorv::TavroValueSet& set) {
    packer.pack_map(static_cast<std::uint32_t>(set.Count()));
    for (const zorv::TavroValueSet::Entry& entry : set.Entries()) {
        const auto keyLength = static_cast<std::uint32_t>(entry.key.size());
        packer.pack_str(keyLength);
        packer.pack_str_body(entry.key.data(), keyLength);
        const zorv::TavroValueSet::ZorvValue& value = entry.value;
        const std::uint8_t* data = value.GetData();
        switch (value.GetType()) {
            case zorv::ValueType::Byte:
                packer.pack_uint8(data[0]);
                break;
            case zorv::ValueType::Int32:
                packer.pack_int32(LittleEndianInt32(data));
                break;
            case zorv::ValueType::ValueSet:
                PackSet(packer, *value.GetValueSet());
                break;
            default:
                packer.pack_bin(value.GetSize());
                packer.pack_bin_body(reinterpret_cast<const char*>(data), value.GetSize());
                break;
        }
    }
}

}  // namespace codec_corpus
