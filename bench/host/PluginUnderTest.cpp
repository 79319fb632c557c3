#include "PluginUnderTest.h"

#include <atomic>

#include "HostRuntimeHeap.h"
#include "MessageBytes.h"

using namespace zorv;
using namespace trellan;

PluginPtr NewPlugin(TrellanPlugin::SecondsClock clock) { return PluginPtr(new TrellanPlugin(1, clock)); }

FramedRequest::FramedRequest(const wchar_t* command, const std::optional<std::wstring>& app) {
    host_abi::ValueSet request;
    host_abi::Put(&request, "Cmd", host_abi::TextValue(std::wstring_view(command)));
    if (app) host_abi::Put(&request, "App", host_abi::TextValue(std::wstring_view(*app)));
    const std::uint8_t noTarget[16] = {};
    message_ = host_abi::FrameMessage(host_abi::RequestHeader(4, noTarget), request);
}

HRESULT FramedRequest::Send(IZorvPlugin* plugin, host_abi::ValueSet* reply) const {
    std::uint8_t* bytes = nullptr;
    std::uint64_t replyLength = 0;
    const HRESULT result = plugin->ProcessMessage(nullptr, message_.data(), message_.size(), &bytes, &replyLength);
    if (reply != nullptr) host_abi::ReadValueSet(bytes, static_cast<std::size_t>(replyLength), reply);
    host_heap::Free(bytes);
    return result;
}

std::wstring TextAt(const host_abi::ValueSet& set, std::string_view key) {
    const host_abi::Value* value = host_abi::Find(set, key);
    return value != nullptr && value->tag == host_abi::kTagWString ? host_abi::TextOf<wchar_t>(*value) : std::wstring();
}

std::uint32_t RecentCheckClock() { return kStoredLastChecked + 10; }

std::uint32_t AdvancingClock() {
    // Shared by all plug-ins using this clock, and atomic so that concurrent readings each get
    // their own step. The first reading is 1700001000, because += returns the new value.
    static std::atomic<std::uint32_t> seconds{kStoredLastChecked};
    return seconds += 1000;
}
