#pragma once
// The buffers that cross the plug-in boundary. Which runtime's heap each one
// belongs to is decided here and nowhere else: the request message stays the
// host's own (the plug-in only reads it during the call), and the reply that
// the plug-in hands back is a block of the Universal CRT's heap, freed with
// that runtime's free as an MSVC-built host frees it.
#include <cstdint>
#include <memory>

namespace zorvhost {

struct HostRuntimeFree {
    void operator()(std::uint8_t* block) const noexcept;
};
using PluginReply = std::unique_ptr<std::uint8_t[], HostRuntimeFree>;

// Takes over a reply buffer that ProcessMessage returned (null stays null).
PluginReply AdoptReply(std::uint8_t* reply);

}  // namespace zorvhost
