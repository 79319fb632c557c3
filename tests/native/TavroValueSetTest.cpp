#include "Service/ServiceSDK/TavroValueSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CodecTestSupport.h"

using namespace zorv;

namespace {

using Value = TavroValueSet::ZorvValue;

bool Read(TavroValueSet& set, const Bytes& bytes) {
    return set.Deserialize(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// Puts the low byte of each unit first, as the byte form does: 'a' becomes 61 00 whatever the byte
// order of the machine.
Bytes Utf16le(std::u16string_view text) {
    Bytes bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// A set that is not empty, to show that a read empties it.
void Prefill(TavroValueSet& set) { set.SetString("Stale", W16("left over")); }

// ---- values and the set's operations ----

TEST(ZorvValue, ConstructorsHoldTypeSizeAndLittleEndianData) {
    const Value byte(std::uint8_t{7});
    EXPECT_EQ(byte.GetType(), ValueType::Byte);
    ASSERT_EQ(byte.GetSize(), 1u);
    EXPECT_EQ(byte.GetData()[0], 7);

    const Value number(std::int32_t{-2});
    EXPECT_EQ(number.GetType(), ValueType::Int32);
    ASSERT_EQ(number.GetSize(), 4u);
    // -2 is 0xFFFFFFFE, so the lowest byte, FE, comes first.
    EXPECT_EQ(Bytes(number.GetData(), number.GetData() + 4), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));

    const Value none;
    EXPECT_EQ(none.GetType(), ValueType::None);
    EXPECT_EQ(none.GetSize(), 0u);
    EXPECT_EQ(none.GetData(), nullptr);
}

TEST(ZorvValue, TextIsCutAtTheFirstZeroUnitAndStoredWithATerminator) {
    // The view is given its length of 5, so it reaches past the zero at index 2; the cut must come
    // from the value's constructor.
    const wchar16 raw[] = {'a', 'b', 0, 'c', 'd'};
    const Value text{wstring16_view(raw, 5)};
    EXPECT_EQ(text.GetType(), ValueType::WString);
    EXPECT_EQ(text.GetSize(), 4u);
    EXPECT_EQ(text.GetText(), W16("ab"));
    // Reads 6 bytes although the size is 4: the size leaves out the terminator, but the terminator
    // must be there in memory.
    EXPECT_EQ(Bytes(text.GetData(), text.GetData() + 6), (Bytes{'a', 0, 'b', 0, 0, 0}));

    // Longer than the inline room: the same on the heap.
    const Value longText{wstring16_view(W16("a text that is stored on the heap"))};
    // The text has 33 units, so 66 bytes count and the terminator sits at offsets 66 and 67.
    EXPECT_EQ(longText.GetSize(), 66u);
    EXPECT_EQ(longText.GetText(), W16("a text that is stored on the heap"));
    EXPECT_EQ(longText.GetData()[66], 0);
    EXPECT_EQ(longText.GetData()[67], 0);
}

TEST(ZorvValue, FromBlockRefusesTagsThatAreNoBlocks) {
    const std::uint8_t bytes[2] = {1, 2};
    // A text needs its terminator and a nested set its object, so neither can be made from raw
    // bytes. None carries no data, and 8 is not a tag of the byte form at all.
    for (ValueType tag : {ValueType::None, ValueType::WString, ValueType::ValueSet, static_cast<ValueType>(8)}) {
        EXPECT_THROW(Value::FromBlock(tag, bytes, 2), std::invalid_argument) << int(tag);
    }
    // Null is refused only together with a count above 0; a null block of 0 bytes is a valid empty
    // one.
    EXPECT_THROW(Value::FromBlock(ValueType::Blob, nullptr, 2), std::invalid_argument);
    const Value empty = Value::FromBlock(ValueType::Blob, nullptr, 0);
    EXPECT_EQ(empty.GetSize(), 0u);
}

TEST(ZorvValue, MoveLeavesTheSourceANone) {
    for (std::size_t length : {std::size_t{2}, std::size_t{40}}) {  // inline and heap data
        const wstring16 text(length, wchar16('x'));
        Value source{wstring16_view(text)};
        Value moved(std::move(source));
        // Reading the source after the move is intended: becoming a None is a promise of the type,
        // for inline and heap data alike.
        EXPECT_EQ(source.GetType(), ValueType::None);
        EXPECT_EQ(source.GetSize(), 0u);
        EXPECT_EQ(moved.GetText(), text);

        // The target already holds a number, so the assignment has to replace both its type and
        // its data.
        Value assigned(std::int32_t{5});
        assigned = std::move(moved);
        EXPECT_EQ(moved.GetType(), ValueType::None);
        EXPECT_EQ(assigned.GetText(), text);
    }
    Value nested = Value::NewValueSet();
    nested.GetValueSet()->SetString("k", W16("v"));
    Value target = std::move(nested);
    // The nested set went over to the target, and a None has no set to hand out.
    EXPECT_EQ(nested.GetValueSet(), nullptr);
    EXPECT_EQ(target.GetValueSet()->GetString("k"), W16("v"));
}

TEST(TavroValueSet, SettingAKeyAgainReplacesItsValue) {
    TavroValueSet set;
    set.SetString("Cmd", W16("A"));
    set.SetString("Cmd", W16("B"));
    ASSERT_EQ(set.Count(), 1u);
    EXPECT_EQ(set.GetString("Cmd"), W16("B"));

    // A key viewed from the set's own storage stays valid while the set changes.
    set.SetValue(set.Entries()[0].key, Value(std::int32_t{3}));
    ASSERT_EQ(set.Count(), 1u);
    EXPECT_EQ(set.GetValue("Cmd")->GetType(), ValueType::Int32);
}

// GetString answers an absent key and a value of another type with the same empty text, so a
// caller that must tell them apart needs GetValue or Contains. The count at the end shows that a
// lookup does not insert the key.
TEST(TavroValueSet, GetStringIsEmptyForOtherTypesAndAbsentKeysAndAddsNothing) {
    TavroValueSet set;
    set.SetValue("Number", Value(std::int32_t{1}));
    EXPECT_EQ(set.GetString("Number"), wstring16());
    EXPECT_EQ(set.GetString("Missing"), wstring16());
    EXPECT_EQ(set.GetValue("Missing"), nullptr);
    EXPECT_FALSE(set.Contains("Missing"));
    EXPECT_TRUE(set.Contains("Number"));
    EXPECT_EQ(set.Count(), 1u);
}

TEST(TavroValueSet, AddValueSetReplacesAnyEarlierValue) {
    TavroValueSet set;
    set.SetString("S", W16("text"));
    TavroValueSet* nested = set.AddValueSet("S");
    ASSERT_NE(nested, nullptr);
    EXPECT_TRUE(nested->Empty());
    EXPECT_EQ(set.GetValue("S")->GetType(), ValueType::ValueSet);
    // The returned pointer is the stored set itself, not a copy, so callers fill the entry through
    // it.
    EXPECT_EQ(set.GetValue("S")->GetValueSet(), nested);
    // The recorded size of a nested set is 0 until the parent is measured.
    EXPECT_EQ(set.GetValue("S")->GetSize(), 0u);
    EXPECT_EQ(set.Count(), 1u);
}

TEST(TavroValueSet, KeysAreOrderedAsUnsignedBytesPrefixFirst) {
    TavroValueSet set;
    for (const char* key : {"b", "a", "ab", "B"}) {
        set.SetValue(key, Value(std::uint8_t{1}));
    }
    // 'B' is 0x42 and 'a' is 0x61, so the capital comes first, and "a" precedes "ab" because it is
    // its prefix.
    EXPECT_EQ(KeysOf(set), (std::vector<std::string>{"B", "a", "ab", "b"}));

    // Bytes above 127 sort after ASCII, and the empty key sorts first.
    TavroValueSet high;
    // Where char is signed, 0x80 is -128 and a plain char comparison would put it before 0x7F.
    high.SetValue("\x80", Value(std::uint8_t{1}));
    high.SetValue("\x7F", Value(std::uint8_t{2}));
    high.SetValue("", Value(std::uint8_t{3}));
    EXPECT_EQ(KeysOf(high), (std::vector<std::string>{"", "\x7F", "\x80"}));
}

TEST(TavroValueSet, SerializedSizeCountsEveryEntry) {
    TavroValueSet empty;
    EXPECT_EQ(empty.GetSerializedSize(), 0u);

    TavroValueSet command;
    command.SetString("Cmd", W16("X"));
    // One key length byte, 3 key bytes, 5 for tag and length, and 2 for the single text unit make
    // 11.
    EXPECT_EQ(command.GetSerializedSize(), 11u);

    TavroValueSet withEmptyNested;
    withEmptyNested.AddValueSet("S");
    // An empty nested set still costs its entry: 1 + 1 + 5 bytes and no data.
    EXPECT_EQ(withEmptyNested.GetSerializedSize(), 7u);
}

TEST(TavroValueSet, MeasuringTheParentRefreshesANestedSetsRecordedSize) {
    TavroValueSet set;
    TavroValueSet* nested = set.AddValueSet("S");
    nested->SetValue("A", Value(std::int32_t{1}));
    EXPECT_EQ(set.GetValue("S")->GetSize(), 0u);
    // The nested entry takes 1 + 1 + 5 + 4 = 11 bytes, and the entry around it adds 7. Measuring
    // the parent also stores the 11 in the nested value, so its GetSize is current only after such
    // a call.
    EXPECT_EQ(set.GetSerializedSize(), 7u + 11u);
    EXPECT_EQ(set.GetValue("S")->GetSize(), 11u);
}

TEST(TavroValueSet, CopyFromMakesAnIndependentDeepCopy) {
    TavroValueSet source;
    source.SetString("Name", W16("value"));
    TavroValueSet* nested = source.AddValueSet("S");
    nested->SetValue("A", Value(std::int32_t{1}));
    nested->AddValueSet("Deeper")->SetString("T", W16("deep"));

    TavroValueSet copy;
    // CopyFrom merges into what is there: a key of both sets takes the source's value, and a key
    // that only the target has stays.
    copy.SetString("Name", W16("replaced"));
    copy.SetString("Other", W16("kept"));
    copy.CopyFrom(source);
    EXPECT_EQ(copy.GetString("Name"), W16("value"));
    EXPECT_EQ(copy.GetString("Other"), W16("kept"));
    // A snapshot of the source, so that changes made through the copy at either nesting level
    // would show up in the comparison at the end.
    const Bytes sourceBefore = SerializeToBytes(source);

    TavroValueSet* copiedNested = copy.GetValue("S")->GetValueSet();
    ASSERT_NE(copiedNested, nullptr);
    ASSERT_NE(copiedNested, nested);
    EXPECT_EQ(copiedNested->GetValue("Deeper")->GetValueSet()->GetString("T"), W16("deep"));
    copiedNested->SetString("A", W16("changed"));
    copiedNested->GetValue("Deeper")->GetValueSet()->Clear();
    EXPECT_EQ(SerializeToBytes(source), sourceBefore);
}

TEST(TavroValueSet, CopyFromSkipsEntriesThatCannotBeWritten) {
    TavroValueSet source;
    source.SetValue("A", Value(std::uint8_t{1}));
    // The None sits between two good entries, which shows that the copy goes on after skipping it.
    source.SetValue("None", Value());
    source.SetValue("Z", Value(std::uint8_t{2}));
    TavroValueSet copy;
    copy.CopyFrom(source);
    EXPECT_EQ(KeysOf(copy), (std::vector<std::string>{"A", "Z"}));

    // Copying a set into itself must not lose or double entries, although source and target are
    // the same storage.
    copy.CopyFrom(copy);
    EXPECT_EQ(KeysOf(copy), (std::vector<std::string>{"A", "Z"}));
}

TEST(TavroValueSet, MoveLeavesTheSourceEmpty) {
    TavroValueSet source;
    source.SetString("Cmd", W16("Go"));
    TavroValueSet moved(std::move(source));
    // The moved-from set is read on purpose: it must be empty, and further down it is filled
    // again.
    EXPECT_TRUE(source.Empty());
    EXPECT_EQ(moved.GetString("Cmd"), W16("Go"));

    TavroValueSet assigned;
    assigned.SetString("Old", W16("x"));
    assigned = std::move(moved);
    EXPECT_TRUE(moved.Empty());
    EXPECT_EQ(KeysOf(assigned), (std::vector<std::string>{"Cmd"}));
    source.SetString("Again", W16("usable"));
    EXPECT_EQ(source.Count(), 1u);
}

TEST(TavroValueSet, SetBlobRefusesANegativeCount) {
    TavroValueSet set;
    const std::uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    set.SetBlob("Guid", guid, 16);
    ASSERT_EQ(set.GetValue("Guid")->GetSize(), 16u);
    EXPECT_EQ(std::memcmp(set.GetValue("Guid")->GetData(), guid, 16), 0);
    // Taken as an unsigned count, -1 would be a huge length. The call throws before an entry is
    // added, so the key stays absent.
    EXPECT_THROW(set.SetBlob("Bad", guid, -1), std::invalid_argument);
    EXPECT_FALSE(set.Contains("Bad"));
}

// ---- the byte form: writing ----

TEST(ByteForm, CommandExampleIsThirteenExactBytes) {
    TavroValueSet set;
    set.SetString("Cmd", W16("Go"));
    EXPECT_EQ(SerializeToBytes(set),
              (Bytes{0x03, 0x43, 0x6D, 0x64, 0x10, 0x04, 0x00, 0x00, 0x00, 0x47, 0x00, 0x6F, 0x00}));
}

TEST(ByteForm, NestedSetIsWrittenInlineWithItsSizeAsLength) {
    TavroValueSet set;
    set.AddValueSet("S")->SetValue("A", Value(std::int32_t{1}));
    EXPECT_EQ(SerializeToBytes(set), (Bytes{0x01, 'S', 0x20, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x41, 0x05, 0x04, 0x00, 0x00,
                                            0x00, 0x01, 0x00, 0x00, 0x00}));
}

TEST(ByteForm, ShortCapacityWritesNothingAndReportsTheNeededSize) {
    TavroValueSet set;
    set.SetString("Cmd", W16("Go"));
    // The filler 0xCC makes a stray write visible.
    Bytes buffer(13, 0xCC);

    // The length goes in as the capacity and comes back as the size needed, so a caller can grow
    // its buffer after a refusal and try again.
    std::uint32_t length = 12;
    EXPECT_FALSE(set.Serialize(buffer.data(), &length));
    EXPECT_EQ(length, 13u);
    EXPECT_EQ(buffer, Bytes(13, 0xCC));

    length = 13;
    EXPECT_TRUE(set.Serialize(buffer.data(), &length));
    EXPECT_EQ(length, 13u);
    EXPECT_EQ(buffer[0], 0x03);

    TavroValueSet empty;
    length = 0;
    // An empty set needs no buffer at all, so null with capacity 0 succeeds.
    EXPECT_TRUE(empty.Serialize(nullptr, &length));
    EXPECT_EQ(length, 0u);
}

TEST(ByteForm, ANoneValueFailsTheWriteAfterTheEntriesBeforeIt) {
    TavroValueSet set;
    set.SetValue("a", Value(std::uint8_t{9}));
    set.SetValue("b", Value());
    const std::uint32_t needed = set.GetSerializedSize();
    // The first entry takes 1 + 1 + 5 + 1 = 8 bytes and the None 7, without data. Measuring counts
    // the None although writing it fails, so a size alone does not show that a set can be written.
    EXPECT_EQ(needed, 8u + 7u);
    Bytes buffer(needed, 0xCC);
    std::uint32_t length = needed;
    // Unlike a short capacity, this failure comes in the middle of the write, so the buffer holds
    // partial output that a caller must discard.
    EXPECT_FALSE(set.Serialize(buffer.data(), &length));
    // The entry before it, then the failing value's key, tag and length.
    EXPECT_EQ(buffer, (Bytes{0x01, 'a', 0x01, 0x01, 0x00, 0x00, 0x00, 0x09, 0x01, 'b', 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(ByteForm, KeysOfUpTo255BytesAreWrittenLongerOnesRefused) {
    TavroValueSet longest;
    longest.SetValue(std::string(255, 'k'), Value(std::uint8_t{1}));
    const Bytes bytes = SerializeToBytes(longest);
    ASSERT_EQ(bytes.size(), 1u + 255u + 5u + 1u);
    // 255 is the most that the single length byte can hold; 256 would wrap to 0 and make the key's
    // own bytes read as tag and length.
    EXPECT_EQ(bytes[0], 255);
    TavroValueSet readBack;
    ASSERT_TRUE(Read(readBack, bytes));
    EXPECT_EQ(KeysOf(readBack), KeysOf(longest));

    TavroValueSet tooLong;
    tooLong.SetValue(std::string(256, 'k'), Value(std::uint8_t{1}));
    const std::uint32_t needed = tooLong.GetSerializedSize();
    // The size is measured as if the key were allowed; the refusal comes from Serialize.
    EXPECT_EQ(needed, 1u + 256u + 5u + 1u);
    Bytes buffer(needed);
    std::uint32_t length = needed;
    EXPECT_FALSE(tooLong.Serialize(buffer.data(), &length));

    // Nested, too: the inner writer refuses and the outer write fails.
    TavroValueSet outer;
    outer.AddValueSet("S")->SetValue(std::string(256, 'k'), Value(std::uint8_t{1}));
    Bytes outerBuffer(outer.GetSerializedSize());
    length = static_cast<std::uint32_t>(outerBuffer.size());
    EXPECT_FALSE(outer.Serialize(outerBuffer.data(), &length));
}

// ---- the byte form: reading ----

TEST(ByteForm, ReadsTheCommandExampleAndFailsOnItsFirstTwelveBytes) {
    const Bytes bytes{0x03, 0x43, 0x6D, 0x64, 0x10, 0x04, 0x00, 0x00, 0x00, 0x47, 0x00, 0x6F, 0x00};
    TavroValueSet set;
    ASSERT_TRUE(Read(set, bytes));
    ASSERT_EQ(set.Count(), 1u);
    EXPECT_EQ(set.GetValue("Cmd")->GetType(), ValueType::WString);
    EXPECT_EQ(set.GetString("Cmd"), W16("Go"));

    Prefill(set);
    // Twelve bytes leave 3 for the data where 4 are declared. The old entry must go as well, so a
    // caller never mistakes earlier contents for the message.
    EXPECT_FALSE(set.Deserialize(bytes.data(), 12));
    EXPECT_TRUE(set.Empty());
}

TEST(ByteForm, ZeroOrNegativeLengthGivesAnEmptySet) {
    // The bytes hold a complete entry, so an empty result shows that the length was obeyed. A
    // length of 0 or below counts as an empty message and not as an error.
    const Bytes bytes{0x01, 'a', 0x01, 0x01, 0x00, 0x00, 0x00, 0x05};
    for (std::int32_t length : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        TavroValueSet set;
        Prefill(set);
        EXPECT_TRUE(set.Deserialize(bytes.data(), length)) << length;
        EXPECT_TRUE(set.Empty());
    }
}

TEST(ByteForm, ValidAndInvalidTags) {
    struct Case {
        std::uint8_t tag;
        bool valid;
    };
    const Case cases[] = {{0, false},  {1, true},  {2, true},   {3, true},   {4, true},   {5, true},
                          {6, true},   {7, true},  {8, false},  {15, false}, {16, true},  {17, false},
                          {31, false}, {32, true}, {33, false}, {64, false}, {255, false}};
    for (const Case& c : cases) {
        Bytes bytes;
        AppendEntry(bytes, "K", c.tag, Bytes{});
        TavroValueSet set;
        Prefill(set);
        EXPECT_EQ(Read(set, bytes), c.valid) << int(c.tag);
        EXPECT_EQ(set.Count(), c.valid ? 1u : 0u) << int(c.tag);
    }
}

TEST(ByteForm, BlockTagsOtherThanBlobAreCarriedAsRawBytes) {
    Bytes bytes;
    AppendEntry(bytes, "T", 2, Bytes{0xAA, 0xBB, 0xCC});
    TavroValueSet set;
    ASSERT_TRUE(Read(set, bytes));
    const Value* value = set.GetValue("T");
    ASSERT_NE(value, nullptr);
    // The tag is kept as it came although the bytes are not interpreted, so writing the set again
    // gives the same entry.
    EXPECT_EQ(value->GetType(), static_cast<ValueType>(2));
    ASSERT_EQ(value->GetSize(), 3u);
    EXPECT_EQ(Bytes(value->GetData(), value->GetData() + 3), (Bytes{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(SerializeToBytes(set), bytes);
}

TEST(ByteForm, OddLengthTextReadsBackWithATerminatingZeroUnit) {
    Bytes bytes;
    // Three bytes are one and a half units. The two zero bytes added behind them complete 'b' and
    // leave the last byte of a terminator, while the size stays 3, so that writing gives back the
    // input.
    AppendEntry(bytes, "W", 16, Bytes{'a', 0, 'b'});
    TavroValueSet set;
    ASSERT_TRUE(Read(set, bytes));
    const Value* value = set.GetValue("W");
    ASSERT_EQ(value->GetSize(), 3u);
    EXPECT_EQ(Bytes(value->GetData(), value->GetData() + 5), (Bytes{'a', 0, 'b', 0, 0}));
    EXPECT_EQ(set.GetString("W"), W16("ab"));
    EXPECT_EQ(SerializeToBytes(set), bytes);

    // Text read from the wire stops at an embedded zero unit as well.
    Bytes embedded;
    // The length 5 keeps the zero inside the view; without it the literal would end after "ab".
    AppendEntry(embedded, "W", 16, Utf16le(std::u16string_view(u"ab\0cd", 5)));
    ASSERT_TRUE(Read(set, embedded));
    EXPECT_EQ(set.GetString("W"), W16("ab"));
    // Text that was read keeps all 10 bytes and stops at the zero only when it is fetched, whereas
    // the constructor cuts the stored data itself.
    EXPECT_EQ(set.GetValue("W")->GetSize(), 10u);
}

TEST(ByteForm, RepeatedAndUnsortedKeysAreSortedWithTheLastValueKept) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::int32_t>> input;
        std::vector<std::pair<std::string, std::int32_t>> expected;
    };
    const Case cases[] = {
        {"repeated key", {{"K", 1}, {"K", 2}}, {{"K", 2}}},
        {"unsorted", {{"c", 1}, {"a", 2}, {"b", 3}}, {{"a", 2}, {"b", 3}, {"c", 1}}},
        {"runs of repeats",
         {{"c", 1}, {"a", 2}, {"c", 3}, {"b", 4}, {"a", 5}, {"c", 6}},
         {{"a", 5}, {"b", 4}, {"c", 6}}},
        {"empty key first", {{"z", 1}, {"", 2}}, {{"", 2}, {"z", 1}}},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        for (const auto& [key, number] : c.input) {
            AppendEntry(bytes, key, 5, Bytes{static_cast<std::uint8_t>(number), 0, 0, 0});
        }
        TavroValueSet set;
        ASSERT_TRUE(Read(set, bytes)) << c.name;
        std::vector<std::pair<std::string, std::int32_t>> actual;
        for (const TavroValueSet::Entry& entry : set.Entries()) {
            actual.emplace_back(entry.key, entry.value.GetData()[0]);
        }
        EXPECT_EQ(actual, c.expected) << c.name;
    }
}

// Keys around the lengths where the comparison changes its step (8-byte words,
// the overlapping last word) and where a key stops being held inline (16
// bytes), sharing long prefixes and differing in bytes above 127: built, read
// in order and read in reverse order, each must end in unsigned byte order.
TEST(ByteForm, LongAndSharedPrefixKeysKeepUnsignedByteOrder) {
    const std::string prefix = "TrellanApplication";  // 18 bytes
    std::vector<std::string> keys;
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 18u}) {
        keys.push_back(prefix.substr(0, length));
    }
    for (std::size_t position : {0u, 6u, 7u, 8u, 11u, 15u, 16u, 17u}) {
        for (char replacement : {'\x01', '\x7F', '\x80', '\xFF'}) {
            std::string key = prefix;
            key[position] = replacement;
            keys.push_back(key);
        }
    }
    keys.push_back(prefix + "01");
    keys.push_back(prefix + "10");
    keys.push_back(prefix + std::string(40, '\xFE'));
    std::vector<std::string> expected = keys;
    std::sort(expected.begin(), expected.end(), [](const std::string& left, const std::string& right) {
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
        });
    });

    TavroValueSet built;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        built.SetValue(keys[index], Value(static_cast<std::int32_t>(index)));
    }
    EXPECT_EQ(KeysOf(built), expected);

    TavroValueSet inOrder;
    ASSERT_TRUE(Read(inOrder, SerializeToBytes(built)));
    EXPECT_EQ(KeysOf(inOrder), expected);

    Bytes reversed;
    for (auto key = expected.rbegin(); key != expected.rend(); ++key) {
        AppendEntry(reversed, *key, 5, Bytes{1, 0, 0, 0});
    }
    TavroValueSet sorted;
    ASSERT_TRUE(Read(sorted, reversed));
    EXPECT_EQ(KeysOf(sorted), expected);
}

// Keys past the inline length live in the read set's block: they must follow
// the set when it is moved, and a key taken from the set may be set again.
TEST(ByteForm, LongReadKeysStayValidAcrossMovesAndReplacement) {
    const std::string longKey(40, 'L');
    TavroValueSet source;
    source.SetString(longKey, W16("text long enough for the block"));
    TavroValueSet* nested = source.AddValueSet(longKey + "/nested");
    nested->SetValue(longKey + "/inner", Value(std::int32_t{7}));
    const Bytes bytes = SerializeToBytes(source);

    auto read = std::make_unique<TavroValueSet>();
    ASSERT_TRUE(Read(*read, bytes));
    TavroValueSet moved(std::move(*read));
    // Destroys the set that did the reading before its keys are used through the moved one, so a
    // key still pointing into the old object would dangle.
    read.reset();
    EXPECT_EQ(KeysOf(moved), KeysOf(source));
    EXPECT_EQ(moved.GetString(longKey), W16("text long enough for the block"));
    EXPECT_EQ(moved.GetValue(longKey + "/nested")->GetValueSet()->GetValue(longKey + "/inner")->GetSize(), 4u);

    // The key passed in is a view into the very entry whose value is replaced. Entry 0 is the bare
    // longKey, because a prefix sorts before its extensions.
    moved.SetValue(moved.Entries()[0].key, Value(std::uint8_t{1}));
    EXPECT_EQ(moved.GetValue(longKey)->GetType(), ValueType::Byte);
    moved.SetValue(longKey + "/added after the read", Value(std::uint8_t{2}));
    EXPECT_EQ(KeysOf(moved),
              (std::vector<std::string>{longKey, longKey + "/added after the read", longKey + "/nested"}));
}

// A small read keeps its data in the set itself, a larger one in a block of its
// own: either way the data and the long keys must follow the set when it is
// moved, and stay apart from what the source reads next.
TEST(ByteForm, ReadDataFollowsTheSetThroughMoves) {
    struct Case {
        const char* name;
        std::size_t keyLength;
        std::u16string_view text;
    };
    // Both keys are longer than the 16 bytes where inline keys end, so each case has a key whose
    // bytes live in the set's read storage.
    const Case cases[] = {
        {"data inside the set", 20, u"GetUpdateInfo"},
        {"data in a block", 40, u"a text too long to be kept inside the set itself"},
    };
    TavroValueSet other;
    other.SetString(std::string(24, 'O'), W16("another text"));
    const Bytes otherBytes = SerializeToBytes(other);
    for (const Case& c : cases) {
        const std::string longKey(c.keyLength, 'K');
        TavroValueSet source;
        source.SetString(longKey, wstring16(c.text.begin(), c.text.end()));
        source.SetValue("Id", Value(std::int32_t{7}));
        const Bytes bytes = SerializeToBytes(source);

        auto read = std::make_unique<TavroValueSet>();
        ASSERT_TRUE(Read(*read, bytes)) << c.name;
        TavroValueSet moved(std::move(*read));
        read.reset();
        EXPECT_EQ(SerializeToBytes(moved), bytes) << c.name;

        auto assigned = std::make_unique<TavroValueSet>();
        // The target already holds data from a read of its own, which the assignment must give up
        // without touching what it takes over.
        ASSERT_TRUE(Read(*assigned, otherBytes)) << c.name;
        *assigned = std::move(moved);
        EXPECT_TRUE(moved.Empty()) << c.name;
        // Reading into the moved-from set would overwrite the assigned set's data if the two still
        // shared storage; the comparisons below would show it.
        ASSERT_TRUE(Read(moved, otherBytes)) << c.name;
        EXPECT_EQ(SerializeToBytes(*assigned), bytes) << c.name;
        EXPECT_EQ(assigned->GetString(longKey), wstring16(c.text.begin(), c.text.end())) << c.name;
        EXPECT_EQ(SerializeToBytes(moved), otherBytes) << c.name;
    }
}

TEST(ByteForm, AFailureAfterGoodEntriesLeavesTheSetEmpty) {
    Bytes bytes;
    AppendEntry(bytes, "A", 1, Bytes{1});
    AppendEntry(bytes, "B", 1, Bytes{2});
    // Tag 9 is invalid, so the two entries already read must be dropped again: a read yields
    // everything or nothing.
    AppendEntry(bytes, "C", 9, Bytes{3});
    TavroValueSet set;
    EXPECT_FALSE(Read(set, bytes));
    EXPECT_TRUE(set.Empty());

    // A failure inside a nested set fails the whole read as well.
    Bytes inner;
    // Tag 0 marks a None, which the reader refuses just as the writer does. The lengths around it
    // are right, so the tag alone causes the failure.
    AppendEntry(inner, "X", 0, Bytes{});
    Bytes outer;
    AppendEntry(outer, "A", 1, Bytes{1});
    AppendEntry(outer, "S", 32, inner);
    EXPECT_FALSE(Read(set, outer));
    EXPECT_TRUE(set.Empty());
}

TEST(ByteForm, EveryKindOfValueSurvivesARoundTrip) {
    TavroValueSet set;
    set.SetValue("Byte", Value(std::uint8_t{0xFE}));
    set.SetValue("Int", Value(std::int32_t{-123456}));
    const std::uint8_t block[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    set.SetBlob("Blob", block, 20);
    set.SetBlob("EmptyBlob", nullptr, 0);
    set.SetString("Text", W16("\u00e9t\u00e9 \u4e2d"));
    set.SetString("EmptyText", W16(""));
    TavroValueSet* nested = set.AddValueSet("Nested");
    nested->SetString("Inner", W16("inner text that is long"));
    nested->AddValueSet("Empty");
    set.SetValue("", Value(std::uint8_t{0}));
    // This also measures the set, which brings the recorded sizes of its nested sets up to date
    // for the comparison of GetSize below.
    const Bytes bytes = SerializeToBytes(set);
    ASSERT_EQ(bytes.size(), set.GetSerializedSize());

    TavroValueSet readBack;
    ASSERT_TRUE(Read(readBack, bytes));
    EXPECT_EQ(KeysOf(readBack), KeysOf(set));
    for (const TavroValueSet::Entry& entry : set.Entries()) {
        const std::string_view key = entry.key;
        const Value* copy = readBack.GetValue(key);
        ASSERT_NE(copy, nullptr) << key;
        EXPECT_EQ(copy->GetType(), entry.value.GetType()) << key;
        EXPECT_EQ(copy->GetSize(), entry.value.GetSize()) << key;
        // A nested set or an empty value may have no data pointer, and memcmp must not be given
        // null. The comparison of the whole byte form at the end covers what is inside the nested
        // sets.
        if (entry.value.GetData() != nullptr && entry.value.GetSize() != 0) {
            EXPECT_EQ(std::memcmp(copy->GetData(), entry.value.GetData(), entry.value.GetSize()), 0) << key;
        }
    }
    EXPECT_EQ(readBack.GetString("Text"), W16("\u00e9t\u00e9 \u4e2d"));
    EXPECT_EQ(readBack.GetValue("Nested")->GetValueSet()->GetString("Inner"), W16("inner text that is long"));
    EXPECT_EQ(SerializeToBytes(readBack), bytes);
}

// ---- the reader's bounds ----

TEST(ByteFormBounds, DeclaredLengthsPastTheEndFailAtEveryLevel) {
    // The values sit where 32-bit sums turn over: 0xFFFFFFFB plus the 5 header bytes wraps to 0,
    // 0xFFFFFFFA just does not, and 0xFFFFFFFE wraps with a terminator's 2 bytes. 0x80000000 is
    // negative as a signed number, and 0x7FFFFFFF is the largest positive one.
    const std::uint32_t hugeLengths[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFBu, 0xFFFFFFFAu, 0x80000000u, 0x7FFFFFFFu};
    for (std::uint32_t declared : hugeLengths) {
        // A block, a text and a nested set each use the declared length in their own way, so each
        // has to be refused.
        for (std::uint8_t tag : {std::uint8_t{4}, std::uint8_t{16}, std::uint8_t{32}}) {
            Bytes flat;
            AppendEntry(flat, "K", tag, declared, Bytes{1, 2, 3, 4});

            Bytes nested;
            // The outer entries declare their true sizes, so the only wrong length is the
            // innermost one.
            AppendEntry(nested, "N", 32, flat);
            Bytes twiceNested;
            AppendEntry(twiceNested, "M", 32, nested);

            // A good entry first, so the bad one starts past offset 0.
            Bytes afterGood;
            AppendEntry(afterGood, "A", 1, Bytes{1});
            afterGood.insert(afterGood.end(), flat.begin(), flat.end());

            for (const Bytes* bytes : {&flat, &nested, &twiceNested, &afterGood}) {
                TavroValueSet set;
                Prefill(set);
                EXPECT_FALSE(Read(set, *bytes)) << std::hex << declared << " tag " << int(tag);
                EXPECT_TRUE(set.Empty());
            }
        }
    }
}

TEST(ByteFormBounds, LengthsOneByteTooLongFail) {
    Bytes exact;
    AppendEntry(exact, "K", 4, Bytes{1, 2, 3});
    TavroValueSet set;
    EXPECT_TRUE(Read(set, exact));

    Bytes dataTooLong;
    AppendEntry(dataTooLong, "K", 4, 4, Bytes{1, 2, 3});
    EXPECT_FALSE(Read(set, dataTooLong));

    // The key runs past the end: K = 5 with three key bytes.
    EXPECT_FALSE(Read(set, Bytes{5, 'a', 'b', 'c'}));
    // The key fits but no room is left for the value's header.
    EXPECT_FALSE(Read(set, Bytes{1, 'a', 4, 0, 0, 0}));

    // The nested entry fits the outer bytes but not the nested length.
    Bytes inner;
    AppendEntry(inner, "X", 4, Bytes{1, 2});
    Bytes outer;
    // The inner entry has 9 bytes and 8 are declared. The last byte does exist in the buffer, so
    // only a reader that keeps to the nested length, and not to the end of the input, refuses it.
    AppendEntry(outer, "S", 32, static_cast<std::uint32_t>(inner.size() - 1), inner);
    EXPECT_FALSE(Read(set, outer));
    EXPECT_TRUE(set.Empty());
}

TEST(ByteFormBounds, ValueReaderRejectsATextLengthThatWouldWrap) {
    // Where size_t has 32 bits, the room of 2^33 claimed below cannot be expressed.
    if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
        // The claimed room admits the length; only the text's two extra bytes could wrap it.
        const std::uint8_t header[5] = {16, 0xFF, 0xFF, 0xFF, 0xFF};
        // Only 5 bytes exist, so the length must be refused before any data is touched. In 32 bits
        // 0xFFFFFFFF + 2 gives 1 and 0xFFFFFFFE + 2 gives 0, which would pass for tiny
        // allocations.
        const std::size_t claimedRoom = std::size_t{1} << 33;
        for (std::uint8_t low : {std::uint8_t{0xFF}, std::uint8_t{0xFE}}) {
            std::uint8_t bytes[5];
            std::memcpy(bytes, header, 5);
            bytes[1] = low;
            Value value(std::int32_t{1});
            std::size_t consumed = 0;
            EXPECT_FALSE(value.Deserialize(bytes, claimedRoom, &consumed)) << int(low);
            // A failed read also drops the number that the value held before.
            EXPECT_EQ(value.GetType(), ValueType::None);
        }
    }
}

// Bytes of `levels` sets nested one in the next; the innermost holds one Byte.
Bytes NestedChain(int levels) {
    Bytes bytes;
    AppendEntry(bytes, "v", 1, Bytes{7});
    for (int level = 0; level < levels; ++level) {
        Bytes outer;
        AppendEntry(outer, "n", 32, bytes);
        // Each round wraps what is there so far in 7 more bytes, so the result has 8 + 7 * levels
        // bytes; 0 levels give the flat entry alone.
        bytes.swap(outer);
    }
    return bytes;
}

TEST(ByteFormBounds, NestingOf64SucceedsAnd65Fails) {
    TavroValueSet set;
    ASSERT_TRUE(Read(set, NestedChain(TavroValueSet::kMaxNestingDepth)));
    const TavroValueSet* level = &set;
    // Goes down one "n" per level; the Byte must be found in the innermost set, which shows that
    // no level was cut off.
    for (int depth = 0; depth < TavroValueSet::kMaxNestingDepth; ++depth) {
        ASSERT_NE(level->GetValue("n"), nullptr) << depth;
        level = level->GetValue("n")->GetValueSet();
    }
    EXPECT_TRUE(level->Contains("v"));

    // One level more fails the whole read instead of leaving out the deepest set.
    EXPECT_FALSE(Read(set, NestedChain(TavroValueSet::kMaxNestingDepth + 1)));
    EXPECT_TRUE(set.Empty());
}

TEST(ByteFormBounds, VeryDeepNestingFailsWithoutExhaustingTheStack) {
    // Each level only declares the rest of the bytes as its data.
    constexpr std::size_t kLevels = 200000;
    Bytes bytes;
    bytes.reserve(kLevels * 7);
    for (std::size_t level = 0; level < kLevels; ++level) {
        // The first level declares 199999 * 7 = 1399993 bytes and the last one 0. Every length is
        // right, so only the nesting limit can refuse the input.
        const std::size_t rest = (kLevels - level - 1) * 7;
        bytes.push_back(1);
        bytes.push_back('n');
        bytes.push_back(32);
        AppendLittleEndian32(bytes, static_cast<std::uint32_t>(rest));
    }
    TavroValueSet set;
    // The limit has to apply on the way down: a reader that called itself for all 200,000 levels
    // before checking could run out of stack.
    EXPECT_FALSE(Read(set, bytes));
    EXPECT_TRUE(set.Empty());
}

}  // namespace
