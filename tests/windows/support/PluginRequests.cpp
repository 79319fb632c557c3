#include "PluginRequests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "HostRuntimeHeap.h"
#include "MessageBytes.h"

HRESULT SendCommand(host_abi::PluginObject* plugin, const wchar_t* command, const std::optional<std::wstring>& app,
                    zorv::TavroValueSet* reply) {
    host_abi::ValueSet request;
    host_abi::Put(&request, "Cmd", host_abi::TextValue(std::wstring_view(command)));
    if (app) host_abi::Put(&request, "App", host_abi::TextValue(std::wstring_view(*app)));
    const std::uint8_t noTarget[16] = {};
    const std::vector<std::uint8_t> message = host_abi::FrameMessage(host_abi::RequestHeader(4, noTarget), request);
    std::uint8_t* bytes = nullptr;
    std::uint64_t replyLength = 0;
    const HRESULT result = host_abi::SlotOf<host_abi::ProcessMessageFn>(plugin, host_abi::kProcessMessage)(
        plugin, nullptr, message.data(), message.size(), &bytes, &replyLength);
    if (bytes != nullptr) {
        EXPECT_TRUE(host_heap::IsLiveBlock(bytes)) << "the reply is not a block of the host runtime's heap";
        host_abi::ValueSet hostsReading;
        EXPECT_TRUE(host_abi::ReadValueSet(bytes, replyLength, &hostsReading)) << "a host cannot read the reply";
    }
    reply->Deserialize(bytes, static_cast<std::int32_t>(replyLength));
    host_heap::Free(bytes);
    return result;
}
