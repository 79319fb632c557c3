#pragma once
// The plug-in as the host sees it, declared here on purpose rather than shared
// with the plug-in framework, so that a layout mistake on either side shows up
// instead of cancelling out: an object whose first word points to a table of
// 32 operations, called by slot index (operation number - 1) with `this` first.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace zorvhost {

using Slot = void (*)();
struct PluginObject {
    const Slot* vtable;
};

enum SlotIndex : std::size_t {
    kSlotRelease = 2,
    kSlotGetLibraryId = 3,
    kSlotSetLogCallback = 14,
    kSlotProcessMessage = 15,
    kSlotSetRequestCallback = 16,
    kSlotSetPostCallback = 26,
};

using QueryLibraryFn = void* (*)(std::uint32_t hostType);
using LogCallbackFn = void (*)(void* context, void* plugin, std::uint32_t level, const wchar_t* format, ...);
using RequestCallbackFn = std::int32_t (*)(void* context, void* plugin, const GUID* target,
                                           const std::uint8_t* message, std::uint64_t length,
                                           std::uint8_t** reply, std::uint64_t* replyLength);
using PostCallbackFn = std::int32_t (*)(void* context, void* plugin, const std::uint8_t* message,
                                        std::uint64_t length);

using ReleaseFn = std::uint32_t (*)(void* self);
using GetLibraryIdFn = void (*)(void* self, GUID* id);
template <typename Callback>
using SetCallbackFn = void (*)(void* self, Callback callback, void* context);
using ProcessMessageFn = std::int32_t (*)(void* self, void* sender, const std::uint8_t* message, std::uint64_t length,
                                          std::uint8_t** reply, std::uint64_t* replyLength);

template <typename Fn>
Fn SlotOf(void* plugin, SlotIndex index) {
    return reinterpret_cast<Fn>(static_cast<PluginObject*>(plugin)->vtable[index]);
}

}  // namespace zorvhost
