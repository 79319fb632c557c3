#pragma once
// Small helpers shared by the native codec tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Service/ServiceSDK/TavroValueSet.h"

using Bytes = std::vector<std::uint8_t>;

inline Bytes SerializeToBytes(const zorv::TavroValueSet& set) {
    Bytes bytes(set.GetSerializedSize());
    std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
    if (!set.Serialize(bytes.data(), &length)) {
        bytes.clear();
    }
    return bytes;
}

inline void AppendLittleEndian32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// One entry in the byte form with a declared data length that may differ from
// the data actually appended, to build malformed input.
inline void AppendEntry(Bytes& bytes, std::string_view key, std::uint8_t tag, std::uint32_t declaredLength,
                        const Bytes& data) {
    bytes.push_back(static_cast<std::uint8_t>(key.size()));
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.push_back(tag);
    AppendLittleEndian32(bytes, declaredLength);
    bytes.insert(bytes.end(), data.begin(), data.end());
}

inline void AppendEntry(Bytes& bytes, std::string_view key, std::uint8_t tag, const Bytes& data) {
    AppendEntry(bytes, key, tag, static_cast<std::uint32_t>(data.size()), data);
}

// Entries of the set and of all its nested sets.
inline std::size_t CountEntriesDeep(const zorv::TavroValueSet& set) {
    std::size_t count = set.Count();
    for (const zorv::TavroValueSet::Entry& entry : set.Entries()) {
        if (const zorv::TavroValueSet* nested = entry.value.GetValueSet()) {
            count += CountEntriesDeep(*nested);
        }
    }
    return count;
}

// The set itself and all its nested sets.
inline std::size_t CountSetsDeep(const zorv::TavroValueSet& set) {
    std::size_t count = 1;
    for (const zorv::TavroValueSet::Entry& entry : set.Entries()) {
        if (const zorv::TavroValueSet* nested = entry.value.GetValueSet()) {
            count += CountSetsDeep(*nested);
        }
    }
    return count;
}

inline std::vector<std::string> KeysOf(const zorv::TavroValueSet& set) {
    std::vector<std::string> keys;
    for (const zorv::TavroValueSet::Entry& entry : set.Entries()) {
        keys.emplace_back(entry.key);
    }
    return keys;
}
