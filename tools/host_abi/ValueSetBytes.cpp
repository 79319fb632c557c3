#include "ValueSetBytes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace host_abi {

namespace {

constexpr std::size_t kValueHeaderSize = 5;  // tag and data length

bool IsBlockTag(std::uint8_t tag) { return tag >= 1 && tag <= 7; }

void AppendLittleEndian32(std::uint32_t number, std::vector<std::uint8_t>* bytes) {
    for (int shift = 0; shift < 32; shift += 8) bytes->push_back(static_cast<std::uint8_t>(number >> shift));
}

std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) {
    // The bytes 2C 01 00 00 give 0x2C + (1 << 8) = 300. The top byte is cast before its shift
    // because 0x80 or more shifted by 24 does not fit a signed int.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

bool WriteValue(const Value& value, std::vector<std::uint8_t>* bytes) {
    bytes->push_back(value.tag);
    if (value.tag == kTagValueSet) {
        // The nested set's length is known once it is written: reserve its place.
        const std::size_t lengthAt = bytes->size();
        // The place is remembered as an index, since appending the nested entries can move the
        // vector's storage.
        AppendLittleEndian32(0, bytes);
        if (!WriteValueSet(value.set, bytes)) return false;
        // Leaves out the four length bytes themselves. With the place at 10 and one nested entry
        // of a one-letter key and one data byte (1 + 1 + 5 + 1), the vector ends at 18 + 4 = 22,
        // so 22 - 10 - 4 = 8 is written.
        const std::size_t written = bytes->size() - lengthAt - 4;
        if (written > std::numeric_limits<std::uint32_t>::max()) return false;
        for (int i = 0; i < 4; ++i) (*bytes)[lengthAt + i] = static_cast<std::uint8_t>(written >> (8 * i));
        return true;
    }
    if (!IsBlockTag(value.tag) && value.tag != kTagWString) return false;
    if (value.data.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    AppendLittleEndian32(static_cast<std::uint32_t>(value.data.size()), bytes);
    bytes->insert(bytes->end(), value.data.begin(), value.data.end());
    return true;
}

bool ReadEntries(const std::uint8_t* bytes, std::size_t length, int depth, ValueSet* set) {
    std::size_t at = 0;
    while (at < length) {
        const std::size_t keyLength = bytes[at];
        if (length - at < 1 + keyLength + kValueHeaderSize) return false;
        std::string key(reinterpret_cast<const char*>(bytes + at + 1), keyLength);
        const std::uint8_t* header = bytes + at + 1 + keyLength;
        const std::size_t dataLength = ReadLittleEndian32(header + 1);
        const std::size_t dataAt = at + 1 + keyLength + kValueHeaderSize;
        if (length - dataAt < dataLength) return false;
        const std::uint8_t* data = bytes + dataAt;

        Value value;
        value.tag = header[0];
        if (value.tag == kTagValueSet) {
            if (depth >= kMaxNestingDepth || !ReadEntries(data, dataLength, depth + 1, &value.set)) return false;
        } else if (IsBlockTag(value.tag) || value.tag == kTagWString) {
            // Built from the range rather than assigned: GCC 12 at -O3 warns
            // falsely (-Wnonnull) inside vector::assign on an empty vector.
            value.data = std::vector<std::uint8_t>(data, data + dataLength);
        } else {
            return false;
        }
        Put(set, std::move(key), std::move(value));
        at = dataAt + dataLength;
    }
    return true;
}

}  // namespace

Value ByteValue(std::uint8_t byte) { return Value{kTagByte, {byte}, {}}; }

Value Int32Value(std::int32_t number) {
    Value value{kTagInt32, {}, {}};
    AppendLittleEndian32(static_cast<std::uint32_t>(number), &value.data);
    return value;
}

Value BlobValue(const std::uint8_t* bytes, std::size_t count) {
    return Value{kTagBlob, std::vector<std::uint8_t>(bytes, bytes + count), {}};
}

Value SetValue(ValueSet set) { return Value{kTagValueSet, {}, std::move(set)}; }

void Put(ValueSet* set, std::string key, Value value) {
    // std::string compares its bytes as unsigned, a prefix before its extensions.
    const auto at = std::lower_bound(set->begin(), set->end(), key,
                                     [](const Entry& entry, const std::string& k) { return entry.key < k; });
    if (at != set->end() && at->key == key) {
        at->value = std::move(value);
    } else {
        set->insert(at, Entry{std::move(key), std::move(value)});
    }
}

// Scans from the front, so it also works on a set that was filled without Put. The pointer leads
// into the set and is good only until the set changes.
const Value* Find(const ValueSet& set, std::string_view key) {
    const auto at = std::find_if(set.begin(), set.end(), [&](const Entry& entry) { return entry.key == key; });
    return at != set.end() ? &at->value : nullptr;
}

bool WriteValueSet(const ValueSet& set, std::vector<std::uint8_t>* bytes) {
    for (const Entry& entry : set) {
        if (entry.key.size() > kMaxKeyLength) return false;
        bytes->push_back(static_cast<std::uint8_t>(entry.key.size()));
        bytes->insert(bytes->end(), entry.key.begin(), entry.key.end());
        if (!WriteValue(entry.value, bytes)) return false;
    }
    return true;
}

bool ReadValueSet(const std::uint8_t* bytes, std::size_t length, ValueSet* set) {
    set->clear();
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    if (ReadEntries(bytes, length, 0, set)) return true;
    // Drops the entries read before the bad one, so a caller never sees half a set.
    set->clear();
    return false;
}

}  // namespace host_abi
