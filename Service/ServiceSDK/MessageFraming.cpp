#include "Service/ServiceSDK/MessageFraming.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace zorv::framing {

namespace {

MallocBuffer Allocate(std::size_t bytes) {
    // malloc(0) may return null; the receiving side always gets a buffer to free.
    void* memory = boundary_heap::Allocate(bytes != 0 ? bytes : 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return MallocBuffer(static_cast<std::uint8_t*>(memory));
}

void SerializeInto(const TavroValueSet& set, std::uint8_t* buffer, std::uint32_t size) {
    std::uint32_t capacity = size;
    if (!set.Serialize(buffer, &capacity)) {
        throw std::length_error("value set cannot be written");
    }
}

}  // namespace

MessageHeader RequestHeader(std::uint8_t ownKind, const std::uint8_t (&target)[16]) {
    MessageHeader header{};
    header.MessageType = kRequestMessage;
    header.SourceKind = ownKind;
    header.DestinationKind = ownKind;
    header.Marker = kRequestMarker;
    std::memcpy(header.Target, target, sizeof header.Target);
    return header;
}

MessageHeader PostHeader(std::uint8_t destinationKind) {
    MessageHeader header{};
    header.DestinationKind = destinationKind;
    return header;
}

MallocBuffer FrameMessage(const MessageHeader& header, const TavroValueSet& set, std::size_t* length) {
    const std::uint32_t size = set.GetSerializedSize();
    const std::size_t total = kHeaderSize + static_cast<std::size_t>(size);
    MallocBuffer message = Allocate(total);
    std::memcpy(message.get(), &header, kHeaderSize);
    SerializeInto(set, message.get() + kHeaderSize, size);
    *length = total;
    return message;
}

MallocBuffer SerializeReply(const TavroValueSet& set, std::size_t* length) {
    const std::uint32_t size = set.GetSerializedSize();
    MallocBuffer reply = Allocate(size);
    SerializeInto(set, reply.get(), size);
    *length = size;
    return reply;
}

ParseResult ParseMessage(const std::uint8_t* message, std::uint64_t length, ReceivedMessage* received,
                         TavroValueSet* payload) {
    if (message == nullptr || length < kHeaderSize) {
        return ParseResult::TooShort;
    }
    // The reader takes a signed 32-bit count; a longer payload is refused whole
    // rather than cut, and neither the header nor the payload is read.
    const std::uint64_t payloadLength = length - kHeaderSize;
    if (payloadLength > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return ParseResult::TooLong;
    }
    received->messageType = message[0];
    received->sourceKind = message[1];
    // A malformed payload leaves the set empty, which the caller treats as an empty request.
    payload->Deserialize(message + kHeaderSize, static_cast<std::int32_t>(payloadLength));
    return ParseResult::Ok;
}

}  // namespace zorv::framing
