// A minimal plug-in DLL for host tests. Its interface is a hand-written table
// of 32 operations (by vtable index from 0, IUnknown's three first; `this`
// first in every call), so its
// layout is the binary contract itself and does not depend on how a compiler
// lays out virtual functions.
//
// Requests ("Cmd"):
//   "Echo"      logs "[Echo] %s from kind %d" with "Name" and the sender's kind,
//               replies {"Bytes" Blob DEADBEEF, "Echo" = the request, "Entries"
//               Int32 = request entries, "Ok" Byte 1}, result 0.
//   "Notify"    replies {"Notify" = "Started"} and, from a thread of its own,
//               posts {"OnUpdateCheck" = "Done"} to destination 255, then sends
//               the request {"Cmd" = "Ping"} to kPingTarget.
//   "Misbehave" calls the log callback with a null context and the post
//               callback with a null plug-in pointer, result 0, empty reply.
//   "Truncate"  replies {"A" Int32 1} with its last byte cut off, result 0.
//   "Passes"    replies {"Passes" = "Started"} and, from a thread of its own,
//               logs "[OnAppUpdateStatusInfo] <state>" for three polling passes
//               (1 1 1, then 7 16 1, then 4 14; 600 ms between passes) as an
//               update check does, then posts {"UpdateCheck" =
//               "UpdateCheckComplete"} to destination 255.
//   "Strange"   logs and replies texts and values that need escaping: control
//               characters, quotes, a pair and lone surrogates, a key byte
//               above 0x7F, values whose size does not fit their type.
//   other       replies {"Error" = "Unknown Command"}, result 0xA0800010.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Service/ServiceSDK/MessageFraming.h"
#include "Service/ServiceSDK/TavroValueSet.h"

using namespace zorv;

namespace {

using Slot = void (*)();
constexpr std::size_t kSlotCount = 32;

using LogCallbackFn = void (*)(void* context, void* plugin, std::uint32_t level, const wchar_t* format, ...);
using RequestCallbackFn = std::int32_t (*)(void* context, void* plugin, const GUID* target, const std::uint8_t* message,
                                           std::uint64_t length, std::uint8_t** reply, std::uint64_t* replyLength);
using PostCallbackFn = std::int32_t (*)(void* context, void* plugin, const std::uint8_t* message, std::uint64_t length);

constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0xA0800000);
constexpr std::int32_t kNotHandled = static_cast<std::int32_t>(0xA0800005);
constexpr std::int32_t kUnknownCommand = static_cast<std::int32_t>(0xA0800010);
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057);

// {5F1C2B7A-3D4E-4A6B-9C8D-0E1F2A3B4C5D}
constexpr GUID kLibraryId = {0x5F1C2B7A, 0x3D4E, 0x4A6B, {0x9C, 0x8D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};
// {6AD2878E-6F59-4F34-BEE4-3F5A994A006D}
constexpr GUID kPingTarget = {0x6AD2878E, 0x6F59, 0x4F34, {0xBE, 0xE4, 0x3F, 0x5A, 0x99, 0x4A, 0x00, 0x6D}};

struct PluginInterface {
    const Slot* vtable;
};

struct FakePlugin : PluginInterface {
    std::atomic<std::uint32_t> refCount{1};
    std::uint32_t hostType = 0;
    // The host sets the callbacks before it sends messages; the notifier
    // thread starts from a message, after they are set, and only reads them.
    LogCallbackFn log = nullptr;
    void* logContext = nullptr;
    RequestCallbackFn request = nullptr;
    void* requestContext = nullptr;
    PostCallbackFn post = nullptr;
    void* postContext = nullptr;
    // Touched only by the host's calling thread (ProcessMessage, Release).
    std::thread notifier;
};

FakePlugin* Self(PluginInterface* self) { return static_cast<FakePlugin*>(self); }

// Every slot that the host tests do not need.
std::int32_t NotImplemented(PluginInterface*) { return kNotImplemented; }

std::uint32_t AddRef(PluginInterface* self) { return ++Self(self)->refCount; }

std::uint32_t Release(PluginInterface* self) {
    const std::uint32_t count = --Self(self)->refCount;
    if (count == 0) {
        FakePlugin* plugin = Self(self);
        if (plugin->notifier.joinable()) plugin->notifier.join();
        delete plugin;
    }
    return count;
}

void GetLibraryId(PluginInterface*, GUID* id) { *id = kLibraryId; }

void SetLogCallback(PluginInterface* self, LogCallbackFn callback, void* context) {
    Self(self)->log = callback;
    Self(self)->logContext = context;
}

void SetRequestCallback(PluginInterface* self, RequestCallbackFn callback, void* context) {
    Self(self)->request = callback;
    Self(self)->requestContext = context;
}

void SetPostCallback(PluginInterface* self, PostCallbackFn callback, void* context) {
    Self(self)->post = callback;
    Self(self)->postContext = context;
}

void PostStatus(FakePlugin* plugin, const wchar_t* key, const wchar_t* text) {
    if (!plugin->post) return;
    TavroValueSet status;
    std::string narrowKey;
    for (const wchar_t* unit = key; *unit; ++unit) narrowKey += static_cast<char>(*unit);
    status.SetString(narrowKey, text);
    std::size_t length = 0;
    const framing::MallocBuffer message = framing::FrameMessage(framing::PostHeader(framing::kNotificationDestination),
                                                                status, &length);
    plugin->post(plugin->postContext, plugin, message.get(), length);
}

void Notify(FakePlugin* plugin) {
    PostStatus(plugin, L"OnUpdateCheck", L"Done");
    if (plugin->request) {
        TavroValueSet ping;
        ping.SetString("Cmd", L"Ping");
        std::uint8_t target[16];
        std::memcpy(target, &kPingTarget, sizeof target);
        std::size_t length = 0;
        const framing::MallocBuffer message = framing::FrameMessage(
            framing::RequestHeader(framing::OwnEndpointKind(plugin->hostType), target), ping, &length);
        std::uint8_t* reply = nullptr;
        std::uint64_t replyLength = 0;
        plugin->request(plugin->requestContext, plugin,
                        reinterpret_cast<const GUID*>(message.get() + offsetof(framing::MessageHeader, Target)),
                        message.get(), length, &reply, &replyLength);
        const framing::MallocBuffer replyOwner(reply);
    }
}

// What the plug-in logs while an update check polls three applications; the
// second one leaves the check with state 16 in the second pass.
void Passes(FakePlugin* plugin) {
    static const std::vector<std::vector<int>> kPasses = {{1, 1, 1}, {7, 16, 1}, {4, 14}};
    if (plugin->log) plugin->log(plugin->logContext, plugin, 4, L"[OnAppUpdateStatusInfo] %s", L"n/a");
    for (std::size_t pass = 0; pass < kPasses.size(); ++pass) {
        if (pass > 0) std::this_thread::sleep_for(std::chrono::milliseconds(600));
        for (int state : kPasses[pass]) {
            if (plugin->log) plugin->log(plugin->logContext, plugin, 4, L"[OnAppUpdateStatusInfo] %d", state);
        }
    }
    PostStatus(plugin, L"UpdateCheck", L"UpdateCheckComplete");
}

void StartNotifier(FakePlugin* plugin, void (*work)(FakePlugin*)) {
    if (plugin->notifier.joinable()) plugin->notifier.join();
    plugin->notifier = std::thread(work, plugin);
}

std::int32_t RunCommand(FakePlugin* plugin, std::uint8_t sourceKind, const TavroValueSet& request,
                        TavroValueSet* reply) {
    const wstring16 command = request.GetString("Cmd");
    if (command == L"Echo") {
        if (plugin->log) {
            plugin->log(plugin->logContext, plugin, 4, L"[Echo] %s from kind %d", request.GetString("Name").c_str(),
                        static_cast<int>(sourceKind));
        }
        const std::uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
        reply->SetBlob("Bytes", bytes, sizeof bytes);
        reply->AddValueSet("Echo")->CopyFrom(request);
        reply->SetValue("Entries", TavroValueSet::ZorvValue(static_cast<std::int32_t>(request.Count())));
        reply->SetValue("Ok", TavroValueSet::ZorvValue(std::uint8_t{1}));
        return 0;
    }
    if (command == L"Notify") {
        reply->SetString("Notify", L"Started");
        StartNotifier(plugin, Notify);
        return 0;
    }
    if (command == L"Passes") {
        reply->SetString("Passes", L"Started");
        StartNotifier(plugin, Passes);
        return 0;
    }
    if (command == L"Strange") {
        const wchar_t text[] = L"tab\t \"q\" \\ \x01\x7F \x00e9 \xD83D\xDE00 lone \xD800 \xDC00 end \xDBFF";
        const wstring16 units(text, text + sizeof text / sizeof text[0] - 1);
        if (plugin->log) plugin->log(plugin->logContext, plugin, 4, L"%s", units.c_str());
        reply->SetString("Text", units);
        reply->SetString("K\xE9y", L"key byte above 0x7F");
        const std::uint8_t two[] = {0x01, 0x02};
        reply->SetValue("Byte2", TavroValueSet::ZorvValue::FromBlock(ValueType::Byte, two, sizeof two));
        reply->SetValue("Int2", TavroValueSet::ZorvValue::FromBlock(ValueType::Int32, two, sizeof two));
        reply->SetValue("Tag7", TavroValueSet::ZorvValue::FromBlock(static_cast<ValueType>(7), two, 1));
        reply->AddValueSet("Empty");
        return 0;
    }
    if (command == L"Misbehave") {
        if (plugin->log) plugin->log(nullptr, plugin, 2, L"%s", L"logged with a null context");
        if (plugin->post) {
            std::size_t length = 0;
            const framing::MallocBuffer message = framing::FrameMessage(
                framing::PostHeader(framing::kNotificationDestination), TavroValueSet(), &length);
            plugin->post(plugin->postContext, nullptr, message.get(), length);
        }
        return 0;
    }
    if (command == L"Truncate") {
        reply->SetValue("A", TavroValueSet::ZorvValue(std::int32_t{1}));
        return 0;
    }
    reply->SetString("Error", L"Unknown Command");
    return kUnknownCommand;
}

std::int32_t ProcessMessage(PluginInterface* self, void*, const std::uint8_t* message, std::uint64_t length,
                            std::uint8_t** replyBytes, std::uint64_t* replyLength) {
    framing::ReceivedMessage received;
    TavroValueSet request;
    if (framing::ParseMessage(message, length, &received, &request) != framing::ParseResult::Ok) {
        return kInvalidArgument;
    }
    if (received.messageType != framing::kRequestMessage) return kNotHandled;
    if (replyBytes == nullptr || replyLength == nullptr) return kInvalidArgument;

    TavroValueSet reply;
    const std::int32_t result = RunCommand(Self(self), received.sourceKind, request, &reply);
    std::size_t size = 0;
    framing::MallocBuffer bytes = framing::SerializeReply(reply, &size);
    if (request.GetString("Cmd") == L"Truncate") --size;
    *replyLength = size;
    *replyBytes = bytes.release();
    return result;
}

template <typename Fn>
Slot AsSlot(Fn function) {
    return reinterpret_cast<Slot>(function);
}

const Slot* Vtable() {
    static const auto table = [] {
        struct Table {
            Slot slots[kSlotCount];
        } t{};
        for (Slot& slot : t.slots) slot = AsSlot(&NotImplemented);
        t.slots[1] = AsSlot(&AddRef);
        t.slots[2] = AsSlot(&Release);
        t.slots[3] = AsSlot(&GetLibraryId);
        t.slots[14] = AsSlot(&SetLogCallback);
        t.slots[15] = AsSlot(&ProcessMessage);
        t.slots[16] = AsSlot(&SetRequestCallback);
        t.slots[26] = AsSlot(&SetPostCallback);
        return t;
    }();
    return table.slots;
}

// A host type that this plug-in does not serve, for the host's handling of a
// null from QueryLibrary.
constexpr std::uint32_t kRefusedHostType = 99;

}  // namespace

extern "C" __declspec(dllexport) void* QueryLibrary(std::uint32_t hostType) {
    if (hostType == kRefusedHostType) return nullptr;
    FakePlugin* plugin = new FakePlugin;
    plugin->vtable = Vtable();
    plugin->hostType = hostType;
    return static_cast<PluginInterface*>(plugin);
}
