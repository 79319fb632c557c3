#include "Service/ServiceSDK/TavroValueSet.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "Service/ServiceSDK/SmallCopy.h"

namespace zorv {

namespace {

// Tag byte and 4-byte data length in front of every value's data.
constexpr std::size_t kValueHeaderSize = 5;
constexpr std::uint32_t kMaxUint32 = std::numeric_limits<std::uint32_t>::max();

// The bytes 10 27 00 00 (hex) give 0x2710, which is 10000. Each byte is widened to unsigned before
// its shift, as a top byte of 0x80 or more would not fit a signed int.
inline std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) noexcept {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void WriteLittleEndian32(std::uint8_t* bytes, std::uint32_t value) noexcept {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
    bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

// Sizes are summed in 64 bits and capped here rather than cut, so that a set past 4 GiB reports
// the largest size instead of a small wrong one.
std::uint32_t CapTo32Bits(std::uint64_t size) noexcept {
    return size > kMaxUint32 ? kMaxUint32 : static_cast<std::uint32_t>(size);
}

inline bool IsBlockTag(std::uint8_t tag) noexcept { return tag >= 1 && tag <= 7; }

// Bytes a value of this tag and data length keeps out of line (0 when inline or
// nested, as a nested set holds its own data).
std::size_t OutOfLineBytes(std::uint8_t tag, std::uint32_t dataLength, std::uint32_t inlineBytes) noexcept {
    // Has to agree with AllocateData, which decides by the same limit and also counts the two zero
    // bytes after a text. With inlineBytes at 16, a text of 14 data bytes needs 16 and counts 0,
    // while one of 15 needs 17 and counts 17.
    std::size_t bytes = 0;
    if (IsBlockTag(tag)) {
        bytes = dataLength;
    } else if (tag == static_cast<std::uint8_t>(ValueType::WString)) {
        bytes = static_cast<std::size_t>(dataLength) + 2;
    }
    return bytes > inlineBytes ? bytes : 0;
}

std::size_t OutOfLineKeyBytes(std::size_t keyLength) noexcept {
    return keyLength > ValueSetKey::kInlineBytes ? keyLength : 0;
}

// What one pass over the input finds out before anything is allocated; nested sets count as one
// entry and add no bytes of their own.
struct EntryTally {
    std::size_t entries = 0;
    std::size_t outOfLineBytes = 0;
};

// Entries at this level whose key and data fit, stopping at the first that does
// not, and the data and keys they keep out of line: enough to reserve the entry
// vector and allocate the read block once (the read itself rejects the rest).
EntryTally TallyEntries(const std::uint8_t* buffer, std::size_t length, std::uint32_t inlineBytes) noexcept {
    EntryTally tally;
    std::size_t position = 0;
    while (position < length) {
        const std::size_t keyLength = buffer[position];
        // For a key of 3 bytes the header is 1 + 3 + 5 = 9 bytes: the tag lies at offset 4 and the
        // data length at offsets 5 to 8.
        const std::size_t headerSize = 1 + keyLength + kValueHeaderSize;
        if (headerSize > length - position) {
            break;
        }
        const std::uint8_t tag = buffer[position + headerSize - kValueHeaderSize];
        const std::uint32_t dataLength = ReadLittleEndian32(buffer + position + headerSize - 4);
        // The header is known to fit by now, so the subtraction cannot wrap; adding dataLength to
        // the position before checking it could overflow where size_t has 32 bits.
        if (dataLength > length - position - headerSize) {
            break;
        }
        position += headerSize + dataLength;
        ++tally.entries;
        tally.outOfLineBytes += OutOfLineBytes(tag, dataLength, inlineBytes) + OutOfLineKeyBytes(keyLength);
    }
    return tally;
}

// Eight bytes as one number whose order is theirs as unsigned bytes (the first
// byte most significant). Compilers turn the shifts into one load and a swap.
inline std::uint64_t LoadBigEndian64(const char* text) noexcept {
    // Read as unsigned char, since a plain char of 0x80 or more may be negative and would fill the
    // higher bytes with ones when widened.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    return static_cast<std::uint64_t>(bytes[0]) << 56 | static_cast<std::uint64_t>(bytes[1]) << 48 |
           static_cast<std::uint64_t>(bytes[2]) << 40 | static_cast<std::uint64_t>(bytes[3]) << 32 |
           static_cast<std::uint64_t>(bytes[4]) << 24 | static_cast<std::uint64_t>(bytes[5]) << 16 |
           static_cast<std::uint64_t>(bytes[6]) << 8 | static_cast<std::uint64_t>(bytes[7]);
}

// Key order (unsigned bytes, a prefix first), inline: keys are short, and a read
// compares each key with the one before it, where a call to memcmp costs more.
// Keys often share a long prefix (numbered names), so they are compared eight
// bytes at a time; the last word overlaps the one before it, whose bytes are
// already known to be equal.
inline bool KeyPrecedes(std::string_view left, std::string_view right) noexcept {
    const std::size_t common = std::min(left.size(), right.size());
    if (common >= 8) {
        // With 20 common bytes the words start at 0, 8 and 12; with exactly 8 there is a single
        // word at 0.
        const std::size_t lastWord = common - 8;
        for (std::size_t index = 0;; index += 8) {
            const std::size_t at = std::min(index, lastWord);
            const std::uint64_t leftWord = LoadBigEndian64(left.data() + at);
            const std::uint64_t rightWord = LoadBigEndian64(right.data() + at);
            if (leftWord != rightWord) {
                return leftWord < rightWord;
            }
            if (at == lastWord) {
                break;
            }
        }
    } else {
        for (std::size_t index = 0; index < common; ++index) {
            if (left[index] != right[index]) {
                // The cast keeps the order the same as in the eight-byte path, where 0x80 sorts
                // after 0x7F whether or not char is signed.
                return static_cast<unsigned char>(left[index]) < static_cast<unsigned char>(right[index]);
            }
        }
    }
    // The common part is equal here, so "ab" precedes "abc", and equal keys do not precede each
    // other. The duplicate check in DeserializeAt depends on the latter.
    return left.size() < right.size();
}

inline std::string_view KeyBytes(const std::uint8_t* bytes, std::size_t length) noexcept {
    return std::string_view(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

// ---- ZorvValue ----

TavroValueSet::ZorvValue::ZorvValue() noexcept = default;

TavroValueSet::ZorvValue::ZorvValue(std::uint8_t byte) {
    AllocateData(1)[0] = byte;
    type_ = ValueType::Byte;
    size_ = 1;
}

TavroValueSet::ZorvValue::ZorvValue(std::int32_t number) {
    WriteLittleEndian32(AllocateData(4), static_cast<std::uint32_t>(number));
    type_ = ValueType::Int32;
    size_ = 4;
}

// Keeps the text up to its first zero unit. The two zero bytes stored after it are part of the
// capacity but not of size_: "ab" is held as 61 00 62 00 00 00 (hex), with a size of 4.
TavroValueSet::ZorvValue::ZorvValue(wstring16_view text) {
    const std::size_t end = text.find(wchar16(0));
    if (end != wstring16_view::npos) {
        text = text.substr(0, end);
    }
    // The limit leaves room for the closing zero unit: 2147483646 units make 4294967292 bytes, and
    // 2 more still fit 32 bits.
    if (text.size() > (kMaxUint32 - 2) / 2) {
        throw std::length_error("text too long for a value");
    }
    const auto bytes = static_cast<std::uint32_t>(text.size() * 2);
    std::uint8_t* data = AllocateData(bytes + 2);
    for (std::size_t unit = 0; unit < text.size(); ++unit) {
        data[2 * unit] = static_cast<std::uint8_t>(text[unit]);
        data[2 * unit + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(text[unit]) >> 8);
    }
    data[bytes] = 0;
    data[bytes + 1] = 0;
    type_ = ValueType::WString;
    size_ = bytes;
}

TavroValueSet::ZorvValue TavroValueSet::ZorvValue::FromBlock(ValueType tag, const void* bytes, std::uint32_t count) {
    if (!IsBlockTag(static_cast<std::uint8_t>(tag))) {
        throw std::invalid_argument("not a block tag");
    }
    if (bytes == nullptr && count != 0) {
        throw std::invalid_argument("no bytes for a block");
    }
    ZorvValue value;
    std::uint8_t* data = value.AllocateData(count);
    if (count != 0) {
        std::memcpy(data, bytes, count);
    }
    value.type_ = tag;
    value.size_ = count;
    return value;
}

TavroValueSet::ZorvValue TavroValueSet::ZorvValue::NewValueSet() {
    ZorvValue value;
    // The type is set only after the allocation has succeeded; otherwise the destructor would
    // delete a pointer that was never assigned if new throws.
    value.data_.set = new TavroValueSet();
    value.type_ = ValueType::ValueSet;
    return value;
}

TavroValueSet::ZorvValue::ZorvValue(ZorvValue&& other) noexcept
    : type_(other.type_),
      borrowed_(other.borrowed_),
      size_(other.size_),
      capacity_(other.capacity_),
      data_(other.data_) {
    other.type_ = ValueType::None;
    other.borrowed_ = false;
    other.size_ = 0;
    other.capacity_ = 0;
    other.data_.heap = nullptr;
}

TavroValueSet::ZorvValue& TavroValueSet::ZorvValue::operator=(ZorvValue&& other) noexcept {
    if (this != &other) {
        // Frees the old data before the members are overwritten; without the self check above,
        // assigning a value to itself would destroy it.
        Release();
        type_ = other.type_;
        borrowed_ = other.borrowed_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        data_ = other.data_;
        other.type_ = ValueType::None;
        other.borrowed_ = false;
        other.size_ = 0;
        other.capacity_ = 0;
        other.data_.heap = nullptr;
    }
    return *this;
}

TavroValueSet::ZorvValue::~ZorvValue() { FreeData(); }

inline void TavroValueSet::ZorvValue::FreeData() noexcept {
    // Leaves the members as they are, so it may only be followed by the end of the value or by the
    // resets in Release. The type decides first, as a nested set is held by pointer whatever the
    // capacity says.
    if (type_ == ValueType::ValueSet) {
        delete data_.set;
    } else if (capacity_ > kInlineBytes && !borrowed_) {
        delete[] data_.heap;
    }
}

void TavroValueSet::ZorvValue::Release() noexcept {
    FreeData();
    type_ = ValueType::None;
    borrowed_ = false;
    size_ = 0;
    capacity_ = 0;
    data_.heap = nullptr;
}

// Expects an empty value, as it overwrites data_ without freeing it. Bytes go inline if they fit,
// then into the read block if it has room, else into an allocation of the value's own. capacity_
// later tells inline from heap, and borrowed_ tells whose the heap bytes are.
inline std::uint8_t* TavroValueSet::ZorvValue::AllocateData(std::uint32_t bytes, ReadBlock* block) {
    if (bytes <= kInlineBytes) {
        capacity_ = bytes;
        return data_.inlineBytes;
    }
    if (block != nullptr && block->remaining >= bytes) {
        data_.heap = block->next;
        block->next += bytes;
        block->remaining -= bytes;
        borrowed_ = true;
    } else {
        // capacity_ is still unset while new may throw, so the destructor finds nothing to free.
        data_.heap = new std::uint8_t[bytes];
    }
    capacity_ = bytes;
    return data_.heap;
}

void TavroValueSet::ZorvValue::RebaseBorrowed(const std::uint8_t* oldBase, std::uint8_t* newBase) noexcept {
    // Keeps the offset: data 40 bytes into the old block is found 40 bytes into the new one.
    // Values that own their data, or hold it inline, are left alone.
    if (borrowed_) {
        data_.heap = newBase + (data_.heap - oldBase);
    }
}

const std::uint8_t* TavroValueSet::ZorvValue::GetData() const noexcept {
    if (type_ == ValueType::None || type_ == ValueType::ValueSet) {
        return nullptr;
    }
    // Inline data lies in the value itself, so the pointer goes stale when the value moves, for
    // example when a later insert shifts or regrows the entries. An empty block gives a pointer
    // that is not null.
    return capacity_ <= kInlineBytes ? data_.inlineBytes : data_.heap;
}

TavroValueSet* TavroValueSet::ZorvValue::GetValueSet() const noexcept {
    return type_ == ValueType::ValueSet ? data_.set : nullptr;
}

wstring16 TavroValueSet::ZorvValue::GetText() const {
    wstring16 text;
    if (type_ != ValueType::WString) {
        return text;
    }
    const std::uint8_t* data = GetData();
    // An odd length ends in a half unit; the zero bytes after the data complete it.
    const std::size_t units = (static_cast<std::size_t>(size_) + 1) / 2;
    std::size_t length = 0;
    // Data that was read in may hold a zero unit earlier, which ends the text here. The three
    // bytes 41 00 42 (hex) make two units and give "AB".
    while (length < units && (data[2 * length] != 0 || data[2 * length + 1] != 0)) {
        ++length;
    }
    text.resize(length);
    for (std::size_t unit = 0; unit < length; ++unit) {
        text[unit] = static_cast<wchar16>(data[2 * unit] | data[2 * unit + 1] << 8);
    }
    return text;
}

// A nested set can be changed through its pointer without this value noticing, so its size is
// measured anew. The result is the full size, while size_ keeps the capped one. As this const
// method writes size_, threads that measure or write the same set at once need a lock around it.
std::uint64_t TavroValueSet::ZorvValue::RefreshSize() const {
    if (type_ != ValueType::ValueSet) {
        return size_;
    }
    const std::uint64_t measured = data_.set->Measure();
    size_ = CapTo32Bits(measured);
    return measured;
}

bool TavroValueSet::ZorvValue::Serialize(std::uint8_t* buffer, std::size_t remaining) const {
    RefreshSize();
    return WriteMeasured(buffer, remaining);
}

// Needs a size_ that RefreshSize has just brought up to date. On failure the header may already
// have been written, so the buffer's content is then of no use.
bool TavroValueSet::ZorvValue::WriteMeasured(std::uint8_t* buffer, std::size_t remaining) const {
    if (buffer == nullptr || remaining < kValueHeaderSize) {
        return false;
    }
    buffer[0] = static_cast<std::uint8_t>(type_);
    WriteLittleEndian32(buffer + 1, size_);
    const std::size_t room = remaining - kValueHeaderSize;
    const auto tag = static_cast<std::uint8_t>(type_);
    if (IsBlockTag(tag) || type_ == ValueType::WString) {
        if (size_ > room) {
            return false;
        }
        CopySmall(buffer + kValueHeaderSize, GetData(), size_);
        return true;
    }
    if (type_ == ValueType::ValueSet) {
        // A nested set past 4 GiB was capped in size_ and runs out of room here.
        return size_ <= room && data_.set->SerializeAt(buffer + kValueHeaderSize, size_);
    }
    // An empty value has no written form, so a set that holds one cannot be serialized.
    return false;
}

bool TavroValueSet::ZorvValue::Deserialize(const std::uint8_t* buffer, std::size_t remaining, std::size_t* consumed,
                                           int depth) {
    return Read(buffer, remaining, consumed, depth, nullptr);
}

bool TavroValueSet::ZorvValue::Read(const std::uint8_t* buffer, std::size_t remaining, std::size_t* consumed, int depth,
                                    ReadBlock* block) {
    Release();
    if (buffer == nullptr || remaining < kValueHeaderSize) {
        return false;
    }
    const std::uint32_t length = ReadLittleEndian32(buffer + 1);
    if (length > remaining - kValueHeaderSize) {
        return false;
    }
    if (!ReadData(buffer[0], buffer + kValueHeaderSize, length, depth, block)) {
        return false;
    }
    if (consumed != nullptr) {
        *consumed = kValueHeaderSize + length;
    }
    return true;
}

inline bool TavroValueSet::ZorvValue::ReadData(std::uint8_t tag, const std::uint8_t* data, std::uint32_t length,
                                               int depth, ReadBlock* block) {
    return tag == static_cast<std::uint8_t>(ValueType::ValueSet) ? ReadNestedSet(data, length, depth)
                                                                 : ReadFlatData(tag, data, length, block);
}

inline bool TavroValueSet::ZorvValue::ReadFlatData(std::uint8_t tag, const std::uint8_t* data, std::uint32_t length,
                                                   ReadBlock* block) {
    // A text is stored with a zero unit after it.
    const bool text = tag == static_cast<std::uint8_t>(ValueType::WString);
    // An unknown tag fails the read, and through DeserializeAt that of the whole set. For a text
    // the length must leave room for the 2 zero bytes, or length + 2 would wrap.
    if (!(IsBlockTag(tag) || (text && length <= kMaxUint32 - 2))) {
        return false;
    }
    std::uint8_t* copy = AllocateData(text ? length + 2 : length, block);
    CopySmall(copy, data, length);
    if (text) {
        copy[length] = 0;
        copy[length + 1] = 0;
    }
    type_ = static_cast<ValueType>(tag);
    size_ = length;
    return true;
}

bool TavroValueSet::ZorvValue::ReadNestedSet(const std::uint8_t* data, std::uint32_t length, int depth) {
    // Each level of nesting is a level of recursion, so this bounds the stack that an input can
    // use up. The outermost set is read at depth 0.
    if (depth >= kMaxNestingDepth) {
        return false;
    }
    // Owned here until the read has succeeded, so a failure or an exception frees the half-read
    // set. It allocates its own read block, which is why the parent's tally leaves its bytes out.
    auto nested = std::make_unique<TavroValueSet>();
    if (!nested->DeserializeAt(data, length, depth + 1)) {
        return false;
    }
    data_.set = nested.release();
    type_ = ValueType::ValueSet;
    size_ = length;
    return true;
}

// ---- TavroValueSet ----

// Here rather than in the header, so that destroying the entries can use the
// values' inline destruction.
TavroValueSet::~TavroValueSet() = default;

TavroValueSet::TavroValueSet(TavroValueSet&& other) noexcept { TakeEntriesOf(other); }

TavroValueSet& TavroValueSet::operator=(TavroValueSet&& other) noexcept {
    if (this != &other) {
        Clear();
        TakeEntriesOf(other);
    }
    return *this;
}

// Expects this set to be empty, as inlineReadBytes_ is assigned only when the other set uses its
// inline block.
void TavroValueSet::TakeEntriesOf(TavroValueSet& other) noexcept {
    entries_ = std::move(other.entries_);
    readData_ = std::move(other.readData_);
    // A block on the heap keeps its address when its owner changes. The inline block is part of
    // the set object, so its bytes are copied and each borrowed pointer is moved over to the copy.
    if (other.inlineReadBytes_ != 0) {
        inlineReadBytes_ = other.inlineReadBytes_;
        std::memcpy(inlineReadData_, other.inlineReadData_, inlineReadBytes_);
        const auto* oldBase = other.inlineReadData_;
        for (Entry& entry : entries_) {
            entry.key.RebaseBorrowed(reinterpret_cast<const char*>(oldBase),
                                     reinterpret_cast<const char*>(inlineReadData_));
            entry.value.RebaseBorrowed(oldBase, inlineReadData_);
        }
    }
    other.Clear();
}

namespace {

bool EntryKeyPrecedes(const TavroValueSet::Entry& entry, std::string_view key) noexcept {
    return KeyPrecedes(entry.key, key);
}

}  // namespace

// The binary search needs the entries sorted by KeyPrecedes with no key twice; SetValue and
// DeserializeAt keep them so.
std::vector<TavroValueSet::Entry>::iterator TavroValueSet::LowerBound(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key, EntryKeyPrecedes);
}

std::vector<TavroValueSet::Entry>::const_iterator TavroValueSet::Find(std::string_view key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key, EntryKeyPrecedes);
    return it != entries_.end() && std::string_view(it->key) == key ? it : entries_.end();
}

void TavroValueSet::SetValue(std::string_view key, ZorvValue value) {
    const auto it = LowerBound(key);
    if (it != entries_.end() && std::string_view(it->key) == key) {
        // The old value is set aside and freed on return, when the new one is already in place.
        // Pointers to its data or its nested set end there.
        ZorvValue replaced = std::move(it->value);
        it->value = std::move(value);
        return;
    }
    // The key is copied before the insert: it may view into this set's own storage.
    ValueSetKey ownedKey(key);
    entries_.insert(it, Entry{std::move(ownedKey), std::move(value)});
}

void TavroValueSet::SetString(std::string_view key, wstring16_view text) { SetValue(key, ZorvValue(text)); }

void TavroValueSet::SetBlob(std::string_view key, const void* bytes, std::int32_t count) {
    if (count < 0) {
        throw std::invalid_argument("negative blob size");
    }
    SetValue(key, ZorvValue::FromBlock(ValueType::Blob, bytes, static_cast<std::uint32_t>(count)));
}

TavroValueSet* TavroValueSet::AddValueSet(std::string_view key) {
    // The nested set has its own allocation, so the returned pointer survives later inserts that
    // move the entry. It ends when the key is set again or this set is cleared or destroyed.
    ZorvValue value = ZorvValue::NewValueSet();
    TavroValueSet* nested = value.GetValueSet();
    SetValue(key, std::move(value));
    return nested;
}

const TavroValueSet::ZorvValue* TavroValueSet::GetValue(std::string_view key) const {
    const auto it = Find(key);
    return it != entries_.end() ? &it->value : nullptr;
}

wstring16 TavroValueSet::GetString(std::string_view key) const {
    const ZorvValue* value = GetValue(key);
    return value != nullptr ? value->GetText() : wstring16();
}

bool TavroValueSet::Contains(std::string_view key) const { return Find(key) != entries_.end(); }

void TavroValueSet::Clear() noexcept {
    entries_.clear();
    readData_.reset();
    inlineReadBytes_ = 0;
}

// Merges: keys found in both sets take the other's value, and the rest stay. Each value is written
// to a scratch buffer and read back, which copies nested sets in depth and leaves the copy with
// data of its own, borrowed from neither set.
void TavroValueSet::CopyFrom(const TavroValueSet& other) {
    if (&other == this) {
        return;
    }
    std::unique_ptr<std::uint8_t[]> scratch;
    std::size_t scratchSize = 0;
    for (const Entry& entry : other.entries_) {
        const std::uint64_t dataSize = entry.value.RefreshSize();
        // The 4-byte length field cannot hold such a size, so the entry is left out, as are those
        // below that cannot be written or read back.
        if (dataSize > kMaxUint32) {
            continue;
        }
        const std::size_t bytes = kValueHeaderSize + static_cast<std::size_t>(dataSize);
        if (bytes > scratchSize) {
            scratch.reset(new std::uint8_t[bytes]);
            scratchSize = bytes;
        }
        ZorvValue copy;
        std::size_t consumed = 0;
        if (entry.value.WriteMeasured(scratch.get(), bytes) && copy.Deserialize(scratch.get(), bytes, &consumed)) {
            SetValue(entry.key, std::move(copy));
        }
    }
}

std::uint64_t TavroValueSet::Measure() const {
    std::uint64_t total = 0;
    for (const Entry& entry : entries_) {
        // A key of 2 bytes with 4 bytes of data takes 1 + 2 + 5 + 4 = 12. RefreshSize also stores
        // the nested sizes on the way, which the writing pass needs.
        total += 1 + entry.key.size() + kValueHeaderSize + entry.value.RefreshSize();
    }
    return total;
}

std::uint32_t TavroValueSet::GetSerializedSize() const { return CapTo32Bits(Measure()); }

bool TavroValueSet::Serialize(std::uint8_t* buffer, std::uint32_t* length) const {
    if (length == nullptr) {
        return false;
    }
    const std::uint64_t needed = Measure();
    // length is both input and output: the room is read before the needed size replaces it. A call
    // with a length of 0 therefore asks for the size, and returns false unless the set is empty.
    const std::uint32_t capacity = *length;
    *length = CapTo32Bits(needed);
    if (capacity < needed) {
        return false;
    }
    if (needed == 0) {
        return true;
    }
    return buffer != nullptr && SerializeAt(buffer, static_cast<std::size_t>(needed));
}

bool TavroValueSet::SerializeAt(std::uint8_t* buffer, std::size_t capacity) const {
    std::size_t position = 0;
    for (const Entry& entry : entries_) {
        const std::size_t keyLength = entry.key.size();
        // position never passes capacity, so the subtraction cannot wrap. The key length has a
        // single byte in the format, so a key over the limit fails the write rather than being
        // cut.
        if (keyLength > kMaxKeyLength || 1 + keyLength > capacity - position) {
            return false;
        }
        buffer[position] = static_cast<std::uint8_t>(keyLength);
        CopySmall(buffer + position + 1, entry.key.data(), keyLength);
        const std::size_t valueStart = position + 1 + keyLength;
        if (!entry.value.WriteMeasured(buffer + valueStart, capacity - valueStart)) {
            return false;
        }
        position = valueStart + kValueHeaderSize + entry.value.GetSize();
    }
    return true;
}

bool TavroValueSet::Deserialize(const std::uint8_t* buffer, std::int32_t length) {
    // Cleared before the input is read, so the buffer must not lie in this set's own storage. A
    // length below 1 reads as an empty set, even with a null buffer.
    Clear();
    if (length < 1) {
        return true;
    }
    if (buffer == nullptr) {
        return false;
    }
    try {
        return DeserializeAt(buffer, static_cast<std::size_t>(length), 0);
    } catch (...) {
        // An allocation may throw halfway through; the entries read so far are dropped, so that
        // the caller sees either the whole input or an empty set.
        Clear();
        throw;
    }
}

bool TavroValueSet::DeserializeAt(const std::uint8_t* buffer, std::size_t length, int depth) {
    const EntryTally tally = TallyEntries(buffer, length, ZorvValue::kInlineBytes);
    entries_.reserve(tally.entries);
    ReadBlock block{nullptr, 0};
    if (tally.outOfLineBytes > kInlineReadBytes) {
        readData_.reset(new std::uint8_t[tally.outOfLineBytes]);
        block = ReadBlock{readData_.get(), tally.outOfLineBytes};
    } else if (tally.outOfLineBytes != 0) {
        inlineReadBytes_ = tally.outOfLineBytes;
        block = ReadBlock{inlineReadData_, tally.outOfLineBytes};
    }
    bool sorted = true;
    // Keys are compared where they lie in the input, before they are copied.
    std::string_view previousKey;
    std::size_t position = 0;
    while (position < length) {
        const std::size_t keyLength = buffer[position];
        const std::size_t valueStart = position + 1 + keyLength;
        if (keyLength + 1 + kValueHeaderSize > length - position) {
            Clear();
            return false;
        }
        const std::uint32_t dataLength = ReadLittleEndian32(buffer + valueStart + 1);
        if (dataLength > length - valueStart - kValueHeaderSize) {
            Clear();
            return false;
        }
        const std::string_view key = KeyBytes(buffer + position + 1, keyLength);
        if (sorted && !entries_.empty() && !KeyPrecedes(previousKey, key)) {
            sorted = false;
        }
        previousKey = key;
        // Read in place: the vector has room for every entry that can be read.
        Entry& entry = entries_.emplace_back();
        if (!entry.value.ReadData(buffer[valueStart], buffer + valueStart + kValueHeaderSize, dataLength, depth,
                                  &block)) {
            Clear();
            return false;
        }
        StoreReadKey(&entry.key, key, &block);
        position = valueStart + kValueHeaderSize + dataLength;
    }
    if (!sorted) {
        SortKeepingLastOfEqualKeys();
    }
    return true;
}

inline void TavroValueSet::StoreReadKey(ValueSetKey* target, std::string_view key, ReadBlock* block) {
    if (key.size() <= ValueSetKey::kInlineBytes) {
        target->AssignInline(key.data(), key.size());
    } else if (block->remaining >= key.size()) {
        CopySmall(block->next, key.data(), key.size());
        target->AssignBorrowed(reinterpret_cast<const char*>(block->next), key.size());
        block->next += key.size();
        block->remaining -= key.size();
    } else {
        *target = ValueSetKey(key);
    }
}

// With b=1, a=2, b=3 as input, sorting gives a=2, b=1, b=3, and a=2, b=3 remain, just as if
// SetValue had been called for each in turn.
void TavroValueSet::SortKeepingLastOfEqualKeys() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& left, const Entry& right) { return KeyPrecedes(left.key, right.key); });
    // Entries before kept are final. kept never passes run, so a move only overwrites an entry
    // that has been dealt with or belongs to the current run.
    auto kept = entries_.begin();
    for (auto run = entries_.begin(); run != entries_.end();) {
        auto runEnd = run + 1;
        while (runEnd != entries_.end() && std::string_view(runEnd->key) == std::string_view(run->key)) {
            ++runEnd;
        }
        // Stable sorting left equal keys in input order: the last one was read last.
        if (kept != runEnd - 1) {
            *kept = std::move(*(runEnd - 1));
        }
        ++kept;
        run = runEnd;
    }
    // What remains past kept was moved from or replaced by a later duplicate.
    entries_.erase(kept, entries_.end());
}

}  // namespace zorv
