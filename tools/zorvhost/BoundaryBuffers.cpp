#include "BoundaryBuffers.h"

#include <cstdlib>

namespace zorvhost {

void ReplyDeleter::operator()(std::uint8_t* reply) const noexcept { std::free(reply); }

PluginReply AdoptReply(std::uint8_t* reply) { return PluginReply(reply); }

framing::MallocBuffer FrameRequest(const framing::MessageHeader& header, const TavroValueSet& request,
                                   std::size_t* length) {
    return framing::FrameMessage(header, request, length);
}

}  // namespace zorvhost
