#pragma once
// The buffers that cross the plug-in boundary. Which runtime's heap each one
// belongs to is decided here and nowhere else: the request message that the
// host hands to the plug-in, and the reply that the plug-in hands back for
// the host to free. Both are the framing's buffers, so they follow the heap
// that the framing allocates from.
#include <cstddef>
#include <cstdint>

#include "MessageFraming.h"
#include "TavroValueSet.h"

namespace zorvhost {

using PluginReply = framing::MallocBuffer;

// Takes over a reply buffer that ProcessMessage returned (null stays null).
PluginReply AdoptReply(std::uint8_t* reply);

// The header followed by the serialized request, in a buffer of the host's.
framing::MallocBuffer FrameRequest(const framing::MessageHeader& header, const TavroValueSet& request,
                                   std::size_t* length);

}  // namespace zorvhost
