#pragma once
// A Zorv plug-in as its host sees it, declared from the binary contract alone
// and shared with none of the plug-in framework's headers, so that a layout
// mistake on the plug-in's side shows up in the hosts instead of cancelling
// itself out.
//
// The plug-in is an object whose first word points to a table of 32
// operations. A host calls them by their index in that table, passing the
// object first (x64 Windows has one calling convention). The first three
// are IUnknown's; index 29 is MSVC's scalar deleting destructor, one slot
// taking the free-storage flag.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace host_abi {

enum Slot : std::size_t {
    kQueryInterface = 0,
    kAddRef = 1,
    kRelease = 2,
    kGetLibraryId = 3,
    kGetSecondaryId = 4,
    kGetName = 5,
    kGetDescription = 6,
    kGetVersion = 7,
    kReserved1 = 8,
    kReserved2 = 9,
    kReserved3 = 10,
    kReserved4 = 11,
    kGetReservedList = 12,
    kGetFileList = 13,
    kSetLogCallback = 14,
    kProcessMessage = 15,
    kSetRequestCallback = 16,
    kReserved5 = 17,
    kReserved6 = 18,
    kReserved7 = 19,
    kReserved8 = 20,
    kReserved9 = 21,
    kReserved10 = 22,
    kReserved11 = 23,
    kReserved12 = 24,
    kReserved13 = 25,
    kSetPostCallback = 26,
    kSetReservedCallback1 = 27,
    kSetReservedCallback2 = 28,
    kDeletingDestructor = 29,
    kProcessRequest = 30,
    kProcessPost = 31,
    kSlotCount = 32,
};

using Operation = void (*)();
struct PluginObject {
    const Operation* vtable;
};

// The library's one export, found by name.
constexpr char kQueryLibraryExport[] = "QueryLibrary";
using QueryLibraryFn = PluginObject* (*)(std::uint32_t hostType);

// The callbacks a host registers: its context first, the plug-in second. The
// log format is a wide printf format in the MSVC convention (%s: wide text).
using LogCallbackFn = void (*)(void* context, PluginObject* plugin, std::uint32_t level, const wchar_t* format, ...);
using RequestCallbackFn = std::int32_t (*)(void* context, PluginObject* plugin, const GUID* target,
                                           const std::uint8_t* message, std::uint64_t length, std::uint8_t** reply,
                                           std::uint64_t* replyLength);
using PostCallbackFn = std::int32_t (*)(void* context, PluginObject* plugin, const std::uint8_t* message,
                                        std::uint64_t length);

// The operations' forms, `this` first.
using QueryInterfaceFn = HRESULT (*)(PluginObject* self, const GUID* id, void** object);
using CountFn = ULONG (*)(PluginObject* self);
using GuidFn = void (*)(PluginObject* self, GUID* id);
// GetName, GetDescription, GetReservedList, GetFileList: sizes in UTF-16 units.
using TextQueryFn = HRESULT (*)(PluginObject* self, wchar_t* buffer, std::uint64_t* size);
using VersionFn = void (*)(PluginObject* self, std::uint32_t version[4]);
using ReservedFn = std::int32_t (*)(PluginObject* self);
template <typename Callback>
using SetCallbackFn = void (*)(PluginObject* self, Callback callback, void* context);
using ProcessMessageFn = HRESULT (*)(PluginObject* self, void* sender, const std::uint8_t* message,
                                     std::uint64_t length, std::uint8_t** reply, std::uint64_t* replyLength);

template <typename Fn>
Fn SlotOf(PluginObject* plugin, Slot slot) {
    return reinterpret_cast<Fn>(plugin->vtable[slot]);
}

// Registers a callback through one of the SetXxxCallback slots.
template <typename Callback>
void SetCallback(PluginObject* plugin, Slot slot, Callback callback, void* context) {
    SlotOf<SetCallbackFn<Callback>>(plugin, slot)(plugin, callback, context);
}

}  // namespace host_abi
