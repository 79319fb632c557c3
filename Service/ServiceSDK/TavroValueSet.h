#pragma once
// An ordered set of narrow keys to typed values, and its flat byte form: the
// payload of every message that crosses the host boundary.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Service/ServiceSDK/ValueSetKey.h"
#include "Service/ServiceSDK/WideText.h"

namespace zorv {

enum class ValueType : std::uint8_t {
    None = 0,
    Byte = 1,
    Blob = 4,
    Int32 = 5,
    WString = 16,
    ValueSet = 32,
};

class TavroValueSet {
private:
    // The storage for the data of every value (and long key) that a read
    // stores out of line; values read into it borrow their slices.
    struct ReadBlock {
        std::uint8_t* next;
        std::size_t remaining;
    };

public:
    // Nesting deeper than this fails the read instead of exhausting the stack.
    static constexpr int kMaxNestingDepth = 64;
    // The byte form stores a key's length in one byte.
    static constexpr std::size_t kMaxKeyLength = 255;

    class ZorvValue {
    public:
        ZorvValue() noexcept;                         // None, no data
        explicit ZorvValue(std::uint8_t byte);        // Byte
        explicit ZorvValue(std::int32_t number);      // Int32, little-endian
        explicit ZorvValue(wstring16_view text);      // WString, cut at the first zero unit
        // A plain block of bytes under one of the block tags (1 to 7).
        static ZorvValue FromBlock(ValueType tag, const void* bytes, std::uint32_t count);
        // A ValueSet value holding a new empty set.
        static ZorvValue NewValueSet();

        ZorvValue(ZorvValue&& other) noexcept;
        ZorvValue& operator=(ZorvValue&& other) noexcept;
        ZorvValue(const ZorvValue&) = delete;
        ZorvValue& operator=(const ZorvValue&) = delete;
        virtual ~ZorvValue();

        ValueType GetType() const noexcept { return type_; }
        // Data length in bytes; for a nested set, its serialized size as last computed.
        std::uint32_t GetSize() const noexcept { return size_; }
        // The owned bytes (for WString followed by one zero unit); null for None and ValueSet.
        const std::uint8_t* GetData() const noexcept;
        // The nested set of a ValueSet value, else null.
        TavroValueSet* GetValueSet() const noexcept;
        // The text of a WString value up to its first zero unit, else empty.
        wstring16 GetText() const;

        // Tag, 4-byte little-endian length, data. Fails for None, an invalid tag,
        // too little room or a nested set that cannot be written.
        bool Serialize(std::uint8_t* buffer, std::size_t remaining) const;
        // Reads one value; on success *consumed is 5 + the declared data length.
        bool Deserialize(const std::uint8_t* buffer, std::size_t remaining, std::size_t* consumed, int depth = 0);

    private:
        friend class TavroValueSet;
        // Frees what the value owns; Release also leaves it a None.
        void FreeData() noexcept;
        void Release() noexcept;
        // Inline when small enough, else a slice of the reading set's block when
        // one is given and has room, else a heap buffer of its own.
        std::uint8_t* AllocateData(std::uint32_t bytes, ReadBlock* block = nullptr);
        // A borrowed value whose block was copied from oldBase to newBase points at the copy.
        void RebaseBorrowed(const std::uint8_t* oldBase, std::uint8_t* newBase) noexcept;
        bool Read(const std::uint8_t* buffer, std::size_t remaining, std::size_t* consumed, int depth,
                  ReadBlock* block);
        // Fills a value that holds nothing from its tag and its data, whose
        // length the caller has checked against the input. The nested set is
        // read apart from the other tags, so that the reading of those is not
        // recursive and can be inlined into the set's reader.
        bool ReadData(std::uint8_t tag, const std::uint8_t* data, std::uint32_t length, int depth, ReadBlock* block);
        bool ReadFlatData(std::uint8_t tag, const std::uint8_t* data, std::uint32_t length, ReadBlock* block);
        bool ReadNestedSet(const std::uint8_t* data, std::uint32_t length, int depth);
        // Data length as it will be written; for a nested set measured afresh
        // (and recorded in size_, capped at 32 bits) together with its own nested sets.
        std::uint64_t RefreshSize() const;
        // Serialize once RefreshSize has brought every nested size up to date.
        bool WriteMeasured(std::uint8_t* buffer, std::size_t remaining) const;

        static constexpr std::uint32_t kInlineBytes = 8;
        ValueType type_ = ValueType::None;
        // The data is a slice of the owning set's read block, freed with that block.
        bool borrowed_ = false;
        mutable std::uint32_t size_ = 0;  // a nested set's size is refreshed when written
        std::uint32_t capacity_ = 0;      // bytes allocated for data
        union {
            std::uint8_t* heap;
            TavroValueSet* set;
            std::uint8_t inlineBytes[kInlineBytes];
        } data_{};
    };

    struct Entry {
        ValueSetKey key;
        ZorvValue value;
    };

    TavroValueSet() = default;
    TavroValueSet(const TavroValueSet&) = delete;
    TavroValueSet& operator=(const TavroValueSet&) = delete;
    // A set whose read data lies in its inline buffer takes that data along and
    // points the moved entries at the copy.
    TavroValueSet(TavroValueSet&& other) noexcept;
    TavroValueSet& operator=(TavroValueSet&& other) noexcept;
    ~TavroValueSet();

    // Stores the value under the key, replacing (and destroying) an earlier one.
    void SetValue(std::string_view key, ZorvValue value);
    void SetString(std::string_view key, wstring16_view text);
    void SetBlob(std::string_view key, const void* bytes, std::int32_t count);
    // Replaces whatever the key held with a new empty nested set; the parent owns it.
    TavroValueSet* AddValueSet(std::string_view key);

    // Null when absent. Valid until this set is next changed.
    const ZorvValue* GetValue(std::string_view key) const;
    // The WString text under the key; empty when absent or of another type.
    wstring16 GetString(std::string_view key) const;
    bool Contains(std::string_view key) const;
    void Clear() noexcept;
    // Deep copy of every entry of the other set through the byte form; entries
    // that cannot be written or read are skipped.
    void CopyFrom(const TavroValueSet& other);

    std::size_t Count() const noexcept { return entries_.size(); }
    bool Empty() const noexcept { return entries_.empty(); }
    // Entries in key order (unsigned byte order, a prefix before its extensions).
    const std::vector<Entry>& Entries() const noexcept { return entries_; }

    // Bytes that Serialize writes. Never allocates.
    std::uint32_t GetSerializedSize() const;
    // *length holds the capacity on entry and the needed size on return. Returns
    // false and writes nothing when the capacity is short; false when an entry
    // cannot be written (a None value, an invalid tag, a key over 255 bytes).
    // Never allocates.
    bool Serialize(std::uint8_t* buffer, std::uint32_t* length) const;
    // Empties the set, then reads it. A length below 1 gives an empty set. On
    // failure the set is left empty.
    bool Deserialize(const std::uint8_t* buffer, std::int32_t length);

private:
    friend class ZorvValue;
    // Full size in 64 bits, so a set past 4 GiB cannot wrap; records every nested size.
    std::uint64_t Measure() const;
    // Writes the entries; nested sizes must be fresh from Measure.
    bool SerializeAt(std::uint8_t* buffer, std::size_t capacity) const;
    bool DeserializeAt(const std::uint8_t* buffer, std::size_t length, int depth);
    std::vector<Entry>::iterator LowerBound(std::string_view key);
    std::vector<Entry>::const_iterator Find(std::string_view key) const;
    // A key read from the input: inline when short, else copied into the read block.
    static void StoreReadKey(ValueSetKey* target, std::string_view key, ReadBlock* block);
    // After reading unsorted bytes or repeated keys: key order, the last of equal keys kept.
    void SortKeepingLastOfEqualKeys();
    // Moves the entries and the read data of the other set into this empty one.
    void TakeEntriesOf(TavroValueSet& other) noexcept;

    // Out-of-line bytes of a read that fit in the set itself (a request's
    // texts), which saves the read an allocation.
    static constexpr std::size_t kInlineReadBytes = 64;

    std::vector<Entry> entries_;  // kept sorted by key, each key once
    // Data of the values and the long keys read by the last Deserialize: in
    // inlineReadData_ when it fits, else in readData_. Every borrowed key and
    // value of this level lies in it; entries borrow until the set is cleared,
    // read again or destroyed.
    std::unique_ptr<std::uint8_t[]> readData_;
    std::size_t inlineReadBytes_ = 0;  // bytes of inlineReadData_ in use
    std::uint8_t inlineReadData_[kInlineReadBytes];
};

}  // namespace zorv
