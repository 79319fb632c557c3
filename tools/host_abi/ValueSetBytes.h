#pragma once
// A value set as a host writes and reads it: entries of a narrow key, a type
// tag and data, in the flat byte form that follows a message's header. Each
// entry is the key's length (one byte), the key, the tag (one byte), the
// data's length (4 bytes, little-endian) and the data; a nested set's data is
// its own entries in the same form. Nothing comes before, between or after
// the entries, and an empty set is no bytes at all. Portable: no Win32 here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host_abi {

// The tags with a name; 2, 3, 6 and 7 are carried as plain blocks too.
constexpr std::uint8_t kTagByte = 1;
constexpr std::uint8_t kTagBlob = 4;
constexpr std::uint8_t kTagInt32 = 5;
constexpr std::uint8_t kTagWString = 16;
constexpr std::uint8_t kTagValueSet = 32;

constexpr std::size_t kMaxKeyLength = 255;

struct Entry;
// Entries in the order they are written or were read. Put keeps a set the way
// the plug-in keeps its own: in key order (unsigned bytes, a prefix first),
// each key once.
using ValueSet = std::vector<Entry>;

struct Value {
    std::uint8_t tag = 0;
    std::vector<std::uint8_t> data;  // every tag but kTagValueSet; texts as UTF-16LE without a zero unit
    ValueSet set;                    // kTagValueSet
};

struct Entry {
    std::string key;
    Value value;
};

Value ByteValue(std::uint8_t byte);
Value Int32Value(std::int32_t number);
Value BlobValue(const std::uint8_t* bytes, std::size_t count);
Value SetValue(ValueSet set);
// Any 16-bit unit type: wchar_t on Windows, char16_t elsewhere.
template <typename Unit>
Value TextValue(std::basic_string_view<Unit> text) {
    static_assert(sizeof(Unit) == 2, "value-set texts are UTF-16");
    Value value{kTagWString, {}, {}};
    value.data.reserve(text.size() * 2);
    for (Unit unit : text) {
        const auto bits = static_cast<std::uint16_t>(unit);
        value.data.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        value.data.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return value;
}

// The whole UTF-16 units of a text value's data (an odd last byte is left out).
template <typename Unit>
std::basic_string<Unit> TextOf(const Value& value) {
    static_assert(sizeof(Unit) == 2, "value-set texts are UTF-16");
    std::basic_string<Unit> text;
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        text.push_back(static_cast<Unit>(value.data[i] | (value.data[i + 1] << 8)));
    }
    return text;
}

// Stores the value under the key in key order, replacing an earlier value.
void Put(ValueSet* set, std::string key, Value value);
// The entry's value, or null.
const Value* Find(const ValueSet& set, std::string_view key);

// Appends the set's entries in their order. False when an entry cannot be
// written (a key over 255 bytes, tag 0 or another tag the form has no place
// for, data over 4 GiB); *bytes then holds what came before it.
bool WriteValueSet(const ValueSet& set, std::vector<std::uint8_t>* bytes);

// Reads length bytes as a set; a later entry under a key already read
// replaces the earlier one. False, with *set empty, when the bytes do not
// read as a set: a key or data that runs past the end, tag 0 or an unknown
// tag, nesting deeper than kMaxNestingDepth, or more bytes than a signed
// 32-bit length counts (the plug-in's own reader takes no more).
constexpr int kMaxNestingDepth = 64;
bool ReadValueSet(const std::uint8_t* bytes, std::size_t length, ValueSet* set);

}  // namespace host_abi
