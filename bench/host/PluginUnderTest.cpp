#include "PluginUnderTest.h"

#include <atomic>

#include "HostRuntimeHeap.h"

PluginPtr NewPlugin(TrellanPlugin::SecondsClock clock) { return PluginPtr(new TrellanPlugin(1, clock)); }

FramedRequest::FramedRequest(const wchar_t* command, const std::optional<std::wstring>& app) {
    TavroValueSet request;
    request.SetString("Cmd", command);
    if (app) request.SetString("App", *app);
    const std::uint8_t noTarget[16] = {};
    message_ = framing::FrameMessage(framing::RequestHeader(4, noTarget), request, &length_);
}

HRESULT FramedRequest::Send(IZorvPlugin* plugin, TavroValueSet* reply) const {
    std::uint8_t* bytes = nullptr;
    std::uint64_t replyLength = 0;
    const HRESULT result = plugin->ProcessMessage(nullptr, message_.get(), length_, &bytes, &replyLength);
    if (reply != nullptr) reply->Deserialize(bytes, static_cast<std::int32_t>(replyLength));
    host_heap::Free(bytes);
    return result;
}

std::uint32_t RecentCheckClock() { return kStoredLastChecked + 10; }

std::uint32_t AdvancingClock() {
    static std::atomic<std::uint32_t> seconds{kStoredLastChecked};
    return seconds += 1000;
}
