/*
 * Sends the release of an adopted plug-in reply to host_heap::Free through unique_ptr's deleter.
 */
#include "BoundaryBuffers.h"

#include "HostRuntimeHeap.h"

namespace zorvhost {

void HostRuntimeFree::operator()(std::uint8_t* block) const noexcept { host_heap::Free(block); }

PluginReply AdoptReply(std::uint8_t* reply) { return PluginReply(reply); }

}  // namespace zorvhost
