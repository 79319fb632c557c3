// Parses arbitrary bytes as a host message, then writes the payload back both
// as a bare reply and framed behind a request header; the two must agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Service/ServiceSDK/MessageFraming.h"

using namespace zorv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    framing::ReceivedMessage received;
    TavroValueSet payload;
    const framing::ParseResult result = framing::ParseMessage(data, size, &received, &payload);
    if (result != framing::ParseResult::Ok) {
        // Only an input shorter than the header may be refused, and then the payload must still be
        // empty. A malformed payload is no refusal: it parses as Ok with an empty set.
        if (size >= framing::kHeaderSize || !payload.Empty()) {
            std::abort();
        }
        return 0;
    }
    if (received.messageType != data[0] || received.sourceKind != data[1]) {
        std::abort();
    }

    std::size_t replyLength = 0;
    const framing::MallocBuffer reply = framing::SerializeReply(payload, &replyLength);

    std::uint8_t target[16];
    // An Ok result means that the whole 32-byte header is present, so bytes 16 to 31 can be read.
    std::memcpy(target, data + 16, sizeof target);
    const framing::MessageHeader header = framing::RequestHeader(framing::OwnEndpointKind(data[2]), target);
    std::size_t messageLength = 0;
    const framing::MallocBuffer message = framing::FrameMessage(header, payload, &messageLength);

    // Whatever was read must also be writable. With an empty payload replyLength is 0, and the
    // header is all there is to compare.
    if (reply == nullptr || message == nullptr || messageLength != framing::kHeaderSize + replyLength ||
        std::memcmp(message.get(), &header, framing::kHeaderSize) != 0 ||
        (replyLength != 0 && std::memcmp(message.get() + framing::kHeaderSize, reply.get(), replyLength) != 0)) {
        std::abort();
    }
    return 0;
}
