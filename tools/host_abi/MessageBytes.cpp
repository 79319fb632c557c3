/*
 * Converts between header structs and message bytes by plain copying, which works because the
 * struct is packed to its wire layout; the payload's bytes come from WriteValueSet.
 */
#include "MessageBytes.h"

#include <cstring>

namespace host_abi {

MessageHeader RequestHeader(std::uint8_t ownKind, const std::uint8_t (&target)[16]) {
    // The empty braces zero the struct, so Reserved goes out as zeros.
    MessageHeader header{};
    header.MessageType = kRequestMessage;
    header.SourceKind = ownKind;
    header.DestinationKind = ownKind;
    header.Marker = kRequestMarker;
    std::memcpy(header.Target, target, sizeof header.Target);
    return header;
}

std::vector<std::uint8_t> FrameMessage(const MessageHeader& header, const ValueSet& payload) {
    const auto* headerBytes = reinterpret_cast<const std::uint8_t*>(&header);
    std::vector<std::uint8_t> message(headerBytes, headerBytes + kHeaderSize);
    // Entries written before the failure are dropped together with the header.
    if (!WriteValueSet(payload, &message)) return {};
    return message;
}

bool ReadHeader(const std::uint8_t* message, std::uint64_t length, MessageHeader* header) {
    if (message == nullptr || length < kHeaderSize) return false;
    std::memcpy(header, message, kHeaderSize);
    return true;
}

}  // namespace host_abi
