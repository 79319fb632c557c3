#include "BoundaryBuffers.h"

namespace zorvhost {

PluginReply AdoptReply(std::uint8_t* reply) { return PluginReply(reply); }

framing::MallocBuffer FrameRequest(const framing::MessageHeader& header, const TavroValueSet& request,
                                   std::size_t* length) {
    return framing::FrameMessage(header, request, length);
}

}  // namespace zorvhost
