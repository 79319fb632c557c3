// The host-side codec against bytes worked out by hand, and against replies
// that lie about their lengths: each of those is laid against an inaccessible
// page, so a read past its end faults instead of passing unseen.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MessageBytes.h"
#include "RowName.h"
#include "ValueSetBytes.h"

namespace {

using namespace host_abi;
using Bytes = std::vector<std::uint8_t>;

// A failed write is recorded as a test failure, but the bytes are still returned, so the
// comparison that follows runs too.
Bytes Written(const ValueSet& set) {
    Bytes bytes;
    EXPECT_TRUE(WriteValueSet(set, &bytes));
    return bytes;
}

ValueSet Nested(std::string key, Value value) {
    ValueSet set;
    Put(&set, std::move(key), std::move(value));
    return set;
}

struct ByteFormCase {
    const char* name;
    ValueSet set;
    Bytes bytes;
};

const std::uint8_t kGuidBytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};

const ByteFormCase kByteFormCases[] = {
    {"EmptySet", {}, {}},
    {"Text",
     Nested("Cmd", TextValue(std::wstring_view(L"Go"))),
     {0x03, 'C', 'm', 'd', 0x10, 0x04, 0x00, 0x00, 0x00, 'G', 0x00, 'o', 0x00}},
    {"NestedSet",
     Nested("S", SetValue(Nested("A", Int32Value(1)))),
     {0x01, 'S', 0x20, 0x0B, 0x00, 0x00, 0x00, 0x01, 'A', 0x05, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
    {"ByteNegativeNumberBlock",
     [] {
         ValueSet set;
         Put(&set, "n", Int32Value(-2));
         Put(&set, "b", ByteValue(0xFF));
         Put(&set, "g", BlobValue(kGuidBytes, sizeof kGuidBytes));
         return set;
     }(),
     {0x01, 'b', 0x01, 0x01, 0x00, 0x00, 0x00, 0xFF,                           //
      0x01, 'g', 0x04, 0x04, 0x00, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF,         //
      0x01, 'n', 0x05, 0x04, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
    {"EmptyKeyEmptyText", Nested("", TextValue(std::wstring_view(L""))), {0x00, 0x10, 0x00, 0x00, 0x00, 0x00}},
};

class HostValueSetByteFormTest : public ::testing::TestWithParam<ByteFormCase> {};

TEST_P(HostValueSetByteFormTest, WritesAndReadsTheByteForm) {
    const ByteFormCase& c = GetParam();
    EXPECT_EQ(Written(c.set), c.bytes);
    // The target starts with an entry of its own, to show that reading replaces what was there. If
    // it were kept, the set written again would differ from the expected bytes.
    ValueSet read{Entry{"left over", ByteValue(1)}};
    ASSERT_TRUE(ReadValueSet(c.bytes.data(), c.bytes.size(), &read));
    EXPECT_EQ(Written(read), c.bytes) << "read back, written again";
}

INSTANTIATE_TEST_SUITE_P(Sets, HostValueSetByteFormTest, ::testing::ValuesIn(kByteFormCases), RowName());

TEST(HostValueSet, KeepsKeyOrderAndTheLastOfRepeatedKeys) {
    ValueSet set;
    for (const char* key : {"b", "a", "ab", "B", "\xE9"}) Put(&set, key, ByteValue(1));
    Put(&set, "a", ByteValue(2));
    std::vector<std::string> keys;
    for (const Entry& entry : set) keys.push_back(entry.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "b", "\xE9"}));
    EXPECT_EQ(Find(set, "a")->data, Bytes{2});

    const Bytes repeated = {0x01, 'K',  0x01, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 'A',  0x01, 0x01,
                            0x00, 0x00, 0x00, 0x08, 0x01, 'K',  0x01, 0x01, 0x00, 0x00, 0x00, 0x09};
    ValueSet read;
    ASSERT_TRUE(ReadValueSet(repeated.data(), repeated.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].key, "A");
    EXPECT_EQ(read[1].key, "K");
    EXPECT_EQ(read[1].value.data, Bytes{9});
}

TEST(HostValueSet, ReadsBlockTagsAndOddTextsAsTheyCame) {
    const Bytes bytes = {0x01, 'x', 0x02, 0x03, 0x00, 0x00, 0x00, 0x0A, 0x0B, 0x0C,
                         0x01, 'y', 0x10, 0x03, 0x00, 0x00, 0x00, 'h',  0x00, 'i'};
    ValueSet read;
    ASSERT_TRUE(ReadValueSet(bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].value.tag, 2);
    EXPECT_EQ(read[0].value.data, (Bytes{0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(read[1].value.data.size(), 3u);
    EXPECT_EQ(TextOf<wchar_t>(read[1].value), L"h") << "an odd last byte is no unit";
}

// Bytes placed so that the first byte after them is an inaccessible page.
class AgainstGuardPage {
public:
    explicit AgainstGuardPage(const Bytes& bytes) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const std::size_t page = system.dwPageSize;
        base_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ == nullptr || !VirtualProtect(base_ + page, page, PAGE_NOACCESS, &old)) {
            ADD_FAILURE() << "no guard page: " << GetLastError();
            // With data_ still null, the test's own check of data() stops it before anything is
            // read.
            return;
        }
        // The bytes end exactly where the inaccessible page begins. With pages of 4096 bytes and
        // 12 bytes of input, they start at offset 4084.
        data_ = base_ + page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~AgainstGuardPage() {
        // Releasing needs the address that VirtualAlloc returned and a size of 0, and it frees
        // both pages. That is why base_ is kept beside data_, which points into the middle.
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    // A copy would release the same pages a second time.
    AgainstGuardPage(const AgainstGuardPage&) = delete;
    AgainstGuardPage& operator=(const AgainstGuardPage&) = delete;
    const std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

struct UnreadableCase {
    const char* name;
    Bytes bytes;
};

const UnreadableCase kUnreadableCases[] = {
    {"TextOneByteShort", {0x03, 'C', 'm', 'd', 0x10, 0x04, 0x00, 0x00, 0x00, 'G', 0x00, 'o'}},
    {"DataLengthPastTheEnd", {0x01, 'k', 0x04, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}},
    {"DataLengthThatWrapsA32BitSum", {0x01, 'k', 0x04, 0xFC, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
    {"KeyLengthPastTheEnd", {0xFF, 'k', 'e', 'y'}},
    {"NoRoomForTheTagAndLength", {0x01, 'k', 0x04, 0x00, 0x00}},
    {"NestedLengthPastTheEnd",
     {0x01, 'S', 0x20, 0x0C, 0x00, 0x00, 0x00, 0x01, 'A', 0x01, 0x01, 0x00, 0x00, 0x00, 0x01}},
    {"NestedEntryPastTheNestedLength",
     {0x01, 'S', 0x20, 0x07, 0x00, 0x00, 0x00, 0x01, 'A', 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02}},
    {"Tag0", {0x01, 'k', 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"Tag8", {0x01, 'k', 0x08, 0x00, 0x00, 0x00, 0x00}},
    {"AGoodEntryThenACutOne", {0x01, 'a', 0x01, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 'b', 0x01, 0x01}},
};

class HostValueSetUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(HostValueSetUnreadableTest, RefusesBytesThatDoNotReadAsASet) {
    const UnreadableCase& c = GetParam();
    const AgainstGuardPage guarded(c.bytes);
    ASSERT_NE(guarded.data(), nullptr);
    ValueSet read{Entry{"left over", ByteValue(1)}};
    EXPECT_FALSE(ReadValueSet(guarded.data(), c.bytes.size(), &read));
    // A refused read leaves the set empty: neither the old entry nor the good entries read before
    // the bad one remain.
    EXPECT_TRUE(read.empty());
}

INSTANTIATE_TEST_SUITE_P(Malformed, HostValueSetUnreadableTest, ::testing::ValuesIn(kUnreadableCases), RowName());

TEST(HostValueSet, RefusesNestingDeeperThanItsLimit) {
    // Level 0 is a flat set with one byte value, and each further level wraps it in one more set.
    // Written() expects success for both depths, so the limit tested here is the reader's and not
    // the writer's.
    auto nestedBytes = [](int levels) {
        ValueSet set = Nested("x", ByteValue(1));
        for (int i = 0; i < levels; ++i) set = Nested("n", SetValue(std::move(set)));
        return Written(set);
    };
    ValueSet read;
    const Bytes deepest = nestedBytes(kMaxNestingDepth);
    EXPECT_TRUE(ReadValueSet(deepest.data(), deepest.size(), &read));
    const Bytes tooDeep = nestedBytes(kMaxNestingDepth + 1);
    EXPECT_FALSE(ReadValueSet(tooDeep.data(), tooDeep.size(), &read));
}

struct UnwritableCase {
    const char* name;
    ValueSet set;
};

// The key length has one byte, so 255 is the longest key and 256 does not fit. The last row shows
// that a failure inside a nested set fails the whole write.
const UnwritableCase kUnwritableCases[] = {
    {"KeyOf256Bytes", Nested(std::string(256, 'k'), ByteValue(1))},
    {"Tag0", Nested("k", Value{})},
    {"Tag17", Nested("k", Value{17, {1}, {}})},
    {"Tag0InsideANestedSet", Nested("S", SetValue(Nested("k", Value{})))},
};

class HostValueSetUnwritableTest : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(HostValueSetUnwritableTest, RefusesToWriteWhatTheFormCannotHold) {
    Bytes bytes;
    EXPECT_FALSE(WriteValueSet(GetParam().set, &bytes));
}

INSTANTIATE_TEST_SUITE_P(Sets, HostValueSetUnwritableTest, ::testing::ValuesIn(kUnwritableCases), RowName());

TEST(HostValueSet, WritesAKeyOf255Bytes) {
    Bytes longestKey;
    EXPECT_TRUE(WriteValueSet(Nested(std::string(255, 'k'), ByteValue(1)), &longestKey));
    EXPECT_EQ(longestKey.front(), 0xFF);
}

struct FramingCase {
    const char* name;
    std::uint32_t hostType;
    std::uint8_t kind;
};

// Host type 0 gives the endpoint kind 2, while 1 and 7 both give 4.
const FramingCase kFramingCases[] = {{"HostType0", 0, 2}, {"HostType1", 1, 4}, {"HostType7", 7, 4}};

class HostMessageFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(HostMessageFramingTest, FramesARequestBehindItsHeader) {
    const FramingCase& c = GetParam();
    const std::uint8_t target[16] = {0x83, 0x7D, 0x77, 0x93, 0x8C, 0x28, 0x06, 0x43,
                                     0x8D, 0xBD, 0x65, 0x2E, 0x66, 0xF2, 0x29, 0x0E};
    const Bytes message = FrameMessage(RequestHeader(OwnEndpointKind(c.hostType), target),
                                       Nested("Cmd", TextValue(std::wstring_view(L"Go"))));
    // The header is 32 bytes: the message type, the source kind, the destination kind, one more
    // byte, twelve reserved zeros and the 16 target bytes. A request carries the host's own kind
    // in both kind bytes, and the set follows directly.
    Bytes expected = {0xE1, c.kind, c.kind, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), target, target + 16);
    expected.insert(expected.end(), {0x03, 'C', 'm', 'd', 0x10, 0x04, 0x00, 0x00, 0x00, 'G', 0x00, 'o', 0x00});
    EXPECT_EQ(message, expected);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostMessageFramingTest, ::testing::ValuesIn(kFramingCases), RowName());

TEST(HostMessage, FramesNothingForASetItCannotWrite) {
    // An empty result stands for failure, which cannot be mistaken for a message because a framed
    // one starts with its 32 header bytes.
    EXPECT_TRUE(FrameMessage(MessageHeader{}, Nested(std::string(256, 'k'), ByteValue(1))).empty());
}

TEST(HostMessage, ReadsTheHeaderOfAPost) {
    MessageHeader header{};
    const Bytes post = {0xE4, 0x04, 0xFF, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0x2A};
    ASSERT_TRUE(ReadHeader(post.data(), post.size(), &header));
    EXPECT_EQ(header.MessageType, kPostMessage);
    EXPECT_EQ(header.SourceKind, 4);
    EXPECT_EQ(header.DestinationKind, 255);
    EXPECT_EQ(header.Reserved[11], 12);
    EXPECT_EQ(header.Target[15], 0x2A);
    EXPECT_FALSE(ReadHeader(post.data(), 31, &header));
    EXPECT_FALSE(ReadHeader(nullptr, 32, &header));
}

}  // namespace
