#pragma once
// The 32-byte header in front of every message between plug-in and host, and
// the framing of value sets into and out of messages. Portable: no Win32 here.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Service/ServiceSDK/BoundaryHeap.h"
#include "Service/ServiceSDK/TavroValueSet.h"

namespace zorv::framing {

constexpr std::uint8_t kRequestMessage = 225;  // expects a reply
constexpr std::uint8_t kPostMessage = 228;     // one way
constexpr std::uint8_t kRequestMarker = 2;
constexpr std::uint8_t kNotificationDestination = 255;
constexpr std::size_t kHeaderSize = 32;

#pragma pack(push, 1)
struct MessageHeader {
    std::uint8_t MessageType;
    std::uint8_t SourceKind;
    std::uint8_t DestinationKind;
    std::uint8_t Marker;
    std::uint8_t Reserved[12];
    std::uint8_t Target[16];  // GUID of the receiving plug-in, standard GUID byte layout
};
#pragma pack(pop)
static_assert(sizeof(MessageHeader) == kHeaderSize, "the header is 32 bytes on the wire");

// The plug-in's own endpoint kind: 4 for a non-zero host type, else 2.
constexpr std::uint8_t OwnEndpointKind(std::uint32_t hostType) { return hostType != 0 ? 4 : 2; }

MessageHeader RequestHeader(std::uint8_t ownKind, const std::uint8_t (&target)[16]);
MessageHeader PostHeader(std::uint8_t destinationKind);

// A buffer that crosses the boundary, on the host runtime's heap.
using MallocBuffer = std::unique_ptr<std::uint8_t[], boundary_heap::Deleter>;

// Header followed by the serialized set, in one buffer of the host runtime's heap. Throws
// std::bad_alloc when out of memory, std::length_error when the set cannot be
// written (a key over 255 bytes, a None value).
MallocBuffer FrameMessage(const MessageHeader& header, const TavroValueSet& set, std::size_t* length);

// The serialized set alone (a reply), in a buffer of the host runtime's heap that is never null,
// also for an empty set. Throws as FrameMessage.
MallocBuffer SerializeReply(const TavroValueSet& set, std::size_t* length);

enum class ParseResult {
    Ok,
    TooShort,  // no message, or fewer than 32 bytes
    TooLong,   // the payload cannot be counted in the reader's signed 32-bit length
};

struct ReceivedMessage {
    std::uint8_t messageType = 0;
    std::uint8_t sourceKind = 0;
};

// Reads the header's type and source kind and the payload into `payload`. A
// malformed payload leaves `payload` empty and is not an error.
ParseResult ParseMessage(const std::uint8_t* message, std::uint64_t length, ReceivedMessage* received,
                         TavroValueSet* payload);

}  // namespace zorv::framing
