/*
 * Tests how messages are built from a 32-byte header and a serialized value set, and how received
 * ones are taken apart. The building tests compare whole buffers byte for byte, so a moved field
 * or a stray byte shows. The parsing tests start from outputs that already hold marks, which tells
 * a refusal that leaves them alone from a parse that fills them.
 */
#include "Service/ServiceSDK/MessageFraming.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "CodecTestSupport.h"

using namespace zorv;

namespace {

using framing::MessageHeader;
using framing::ParseResult;
using framing::ReceivedMessage;

const std::uint8_t kTarget[16] = {0x8E, 0x87, 0xD2, 0x6A, 0x2F, 0x6F, 0x34, 0x4F,
                                  0xBE, 0xE4, 0x3F, 0x5A, 0x99, 0x4A, 0x00, 0x6D};

// Views the header as the bytes that go out, so the tests depend on the struct having exactly the
// wire layout, without padding.
Bytes HeaderBytes(const MessageHeader& header) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
    return Bytes(bytes, bytes + sizeof header);
}

Bytes BufferBytes(const framing::MallocBuffer& buffer, std::size_t length) {
    return Bytes(buffer.get(), buffer.get() + length);
}

// Host type 0 gives endpoint kind 2; 1 and the largest 32-bit value both give 4.
TEST(MessageFraming, OwnEndpointKindFollowsTheHostType) {
    EXPECT_EQ(framing::OwnEndpointKind(0), 2);
    EXPECT_EQ(framing::OwnEndpointKind(1), 4);
    EXPECT_EQ(framing::OwnEndpointKind(0xFFFFFFFFu), 4);
}

TEST(MessageFraming, RequestHeaderBytes) {
    Bytes expected{0xE1, 4, 4, 0x02};
    // Zeros fill the bytes from 4 to 15, so that the target starts at offset 16 and the header
    // ends at 32.
    expected.resize(16, 0);
    expected.insert(expected.end(), kTarget, kTarget + 16);
    EXPECT_EQ(HeaderBytes(framing::RequestHeader(4, kTarget)), expected);
}

TEST(MessageFraming, EmptyPostIsThirtyTwoBytesWithOnlyTheDestination) {
    TavroValueSet empty;
    std::size_t length = 0;
    const framing::MallocBuffer message = framing::FrameMessage(framing::PostHeader(255), empty, &length);
    ASSERT_EQ(length, 32u);
    Bytes expected(32, 0);
    expected[2] = 0xFF;
    EXPECT_EQ(BufferBytes(message, length), expected);
}

TEST(MessageFraming, FramedRequestIsHeaderThenPayload) {
    TavroValueSet set;
    set.SetString("Cmd", W16("OnUpdateCheck"));
    set.SetString("App", W16("LUMORA"));
    const MessageHeader header = framing::RequestHeader(2, kTarget);
    std::size_t length = 0;
    const framing::MallocBuffer message = framing::FrameMessage(header, set, &length);
    ASSERT_EQ(length, 32u + set.GetSerializedSize());
    // The expected bytes come from the header and the serializer themselves, so this checks how
    // the two are joined; the exact bytes of each are checked by other tests.
    Bytes expected = HeaderBytes(header);
    const Bytes payload = SerializeToBytes(set);
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(BufferBytes(message, length), expected);
}

TEST(MessageFraming, ReplyIsTheBareSerializedSet) {
    TavroValueSet reply;
    reply.SetString("Error", W16("Unknown Command"));
    std::size_t length = 0;
    const framing::MallocBuffer buffer = framing::SerializeReply(reply, &length);
    // One key length byte, 5 key bytes, 5 for tag and data length, and 15 text units of 2 bytes: 1
    // + 5 + 5 + 30 = 41.
    ASSERT_EQ(length, 41u);
    EXPECT_EQ(BufferBytes(buffer, length), SerializeToBytes(reply));
    EXPECT_EQ(buffer[0], 5);  // the first entry's key length, no header
}

TEST(MessageFraming, EmptyReplyIsAValidBufferOfLengthZero) {
    TavroValueSet empty;
    // Starts at a wrong value, so the 0 below must have been written by the call.
    std::size_t length = 99;
    const framing::MallocBuffer buffer = framing::SerializeReply(empty, &length);
    // Null is kept apart from empty: an empty reply still has a buffer, though its length is 0.
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(MessageFraming, SetsThatCannotBeWrittenThrowLengthError) {
    TavroValueSet withNone;
    // A value without a type has no byte form, and a key of 256 bytes does not fit the one-byte
    // key length. Both ways of building a message must throw for either set.
    withNone.SetValue("None", TavroValueSet::ZorvValue());
    TavroValueSet withLongKey;
    withLongKey.SetString(std::string(256, 'k'), W16("x"));
    for (const TavroValueSet* set : {&withNone, &withLongKey}) {
        std::size_t length = 0;
        EXPECT_THROW(framing::SerializeReply(*set, &length), std::length_error);
        EXPECT_THROW(framing::FrameMessage(framing::PostHeader(255), *set, &length), std::length_error);
    }
}

// Gives each test outputs that hold recognizable old contents. A refused message must leave them
// in place, while an accepted one replaces the header fields and empties or refills the payload.
class ParseMessageTest : public ::testing::Test {
protected:
    // Marks the outputs so a test can see whether they were written.
    void SetUp() override {
        received.messageType = 0x77;
        received.sourceKind = 0x77;
        payload.SetString("Stale", W16("left over"));
    }

    static Bytes Message(std::uint8_t type, std::uint8_t sourceKind, const Bytes& payloadBytes) {
        Bytes message(32, 0);
        message[0] = type;
        message[1] = sourceKind;
        message[2] = 9;  // other header fields are ignored
        message.insert(message.end(), payloadBytes.begin(), payloadBytes.end());
        return message;
    }

    ReceivedMessage received;
    TavroValueSet payload;
};

TEST_F(ParseMessageTest, ReadsTypeSourceKindAndPayload) {
    TavroValueSet request;
    request.SetString("Cmd", W16("DoUpdateCheck"));
    request.SetString("App", W16("VELTRANE"));
    const Bytes message = Message(225, 4, SerializeToBytes(request));
    ASSERT_EQ(framing::ParseMessage(message.data(), message.size(), &received, &payload), ParseResult::Ok);
    EXPECT_EQ(received.messageType, 225);
    EXPECT_EQ(received.sourceKind, 4);
    // The keys come back in byte order, not in the order in which they were set.
    EXPECT_EQ(KeysOf(payload), (std::vector<std::string>{"App", "Cmd"}));
    EXPECT_EQ(payload.GetString("Cmd"), W16("DoUpdateCheck"));
}

TEST_F(ParseMessageTest, HeaderOnlyCarriesAnEmptySet) {
    const Bytes message = Message(228, 2, Bytes{});
    ASSERT_EQ(framing::ParseMessage(message.data(), message.size(), &received, &payload), ParseResult::Ok);
    EXPECT_EQ(received.messageType, 228);
    EXPECT_EQ(received.sourceKind, 2);
    EXPECT_TRUE(payload.Empty());
}

TEST_F(ParseMessageTest, MalformedPayloadLeavesAnEmptySet) {
    const Bytes good{0x03, 0x43, 0x6D, 0x64, 0x10, 0x04, 0x00, 0x00, 0x00, 0x47, 0x00, 0x6F, 0x00};
    // The entry still declares 4 data bytes but only 3 are left. The header is intact, so the
    // message as a whole counts as parsed and only its payload is lost.
    const Bytes cutShort(good.begin(), good.end() - 1);
    const Bytes message = Message(225, 4, cutShort);
    ASSERT_EQ(framing::ParseMessage(message.data(), message.size(), &received, &payload), ParseResult::Ok);
    EXPECT_EQ(received.messageType, 225);
    EXPECT_TRUE(payload.Empty());
}

TEST_F(ParseMessageTest, MissingOrShortMessagesAreRefusedUnread) {
    const Bytes message = Message(225, 4, Bytes{});
    // A null pointer is refused whatever length comes with it; the calls below cover one byte less
    // than a header and nothing at all.
    EXPECT_EQ(framing::ParseMessage(nullptr, 64, &received, &payload), ParseResult::TooShort);
    EXPECT_EQ(framing::ParseMessage(message.data(), 31, &received, &payload), ParseResult::TooShort);
    EXPECT_EQ(framing::ParseMessage(message.data(), 0, &received, &payload), ParseResult::TooShort);
    EXPECT_EQ(received.messageType, 0x77);
    EXPECT_TRUE(payload.Contains("Stale"));
}

TEST_F(ParseMessageTest, PayloadBeyondTheSigned32BitCountIsTooLong) {
    // Only a few bytes exist: a payload length past INT32_MAX must be refused
    // before anything is read, whatever the length claims.
    const Bytes message = Message(225, 4, Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    // The limit is 32 + 2147483647 = 2147483679. The length 0x100000020 leaves a payload of
    // exactly 2^32 bytes, which would turn into 0 if it were cut to 32 bits before the check.
    const std::uint64_t limit = 32u + static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    for (std::uint64_t length : {limit + 1, std::uint64_t{0x100000020}, std::numeric_limits<std::uint64_t>::max()}) {
        EXPECT_EQ(framing::ParseMessage(message.data(), length, &received, &payload), ParseResult::TooLong) << length;
        EXPECT_EQ(received.messageType, 0x77);
        EXPECT_TRUE(payload.Contains("Stale"));
    }

    // At the limit it is read; the first entry's declared length exceeds what is
    // left, so the reader stops after the first six bytes of the payload.
    EXPECT_EQ(framing::ParseMessage(message.data(), limit, &received, &payload), ParseResult::Ok);
    EXPECT_EQ(received.messageType, 225);
    EXPECT_TRUE(payload.Empty());
}

}  // namespace
