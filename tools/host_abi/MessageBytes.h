#pragma once
// The 32-byte header in front of every message between host and plug-in, and
// messages as a host builds and takes them apart. Portable: no Win32 here.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ValueSetBytes.h"

namespace host_abi {

constexpr std::uint8_t kRequestMessage = 225;  // answered with a reply
constexpr std::uint8_t kPostMessage = 228;     // one way
constexpr std::uint8_t kRequestMarker = 2;
constexpr std::size_t kHeaderSize = 32;

#pragma pack(push, 1)
struct MessageHeader {
    std::uint8_t MessageType;
    std::uint8_t SourceKind;
    std::uint8_t DestinationKind;
    std::uint8_t Marker;
    std::uint8_t Reserved[12];
    std::uint8_t Target[16];  // the receiving plug-in's GUID in its standard 16-byte layout
};
#pragma pack(pop)
static_assert(sizeof(MessageHeader) == kHeaderSize, "the header is 32 bytes on the wire");
static_assert(offsetof(MessageHeader, Reserved) == 4 && offsetof(MessageHeader, Target) == 16,
              "the header's fields sit at their wire offsets");

// The plug-in's endpoint kind for a host type: 4 for a non-zero one, else 2.
constexpr std::uint8_t OwnEndpointKind(std::uint32_t hostType) { return hostType != 0 ? 4 : 2; }

// A request from an endpoint of `ownKind` to the plug-in `target`, as the
// plug-ins send them to each other: the kind as source and destination.
MessageHeader RequestHeader(std::uint8_t ownKind, const std::uint8_t (&target)[16]);

// The header followed by the set's byte form; empty when the set cannot be written.
std::vector<std::uint8_t> FrameMessage(const MessageHeader& header, const ValueSet& payload);

// The header of a message of at least 32 bytes; false for a shorter one.
bool ReadHeader(const std::uint8_t* message, std::uint64_t length, MessageHeader* header);

}  // namespace host_abi
