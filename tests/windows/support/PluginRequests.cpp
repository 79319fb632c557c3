#include "PluginRequests.h"

#include <gtest/gtest.h>

#include "HostRuntimeHeap.h"
#include "Service/ServiceSDK/MessageFraming.h"

using namespace zorv;

HRESULT SendCommand(host_abi::PluginObject* plugin, const wchar_t* command, const std::optional<std::wstring>& app,
                    TavroValueSet* reply) {
    TavroValueSet request;
    request.SetString("Cmd", command);
    if (app) request.SetString("App", *app);
    const std::uint8_t noTarget[16] = {};
    std::size_t length = 0;
    const framing::MallocBuffer message = framing::FrameMessage(framing::RequestHeader(4, noTarget), request, &length);
    std::uint8_t* bytes = nullptr;
    std::uint64_t replyLength = 0;
    const HRESULT result = host_abi::SlotOf<host_abi::ProcessMessageFn>(plugin, host_abi::kProcessMessage)(
        plugin, nullptr, message.get(), length, &bytes, &replyLength);
    if (bytes != nullptr) {
        EXPECT_TRUE(host_heap::IsLiveBlock(bytes)) << "the reply is not a block of the host runtime's heap";
    }
    reply->Deserialize(bytes, static_cast<std::int32_t>(replyLength));
    host_heap::Free(bytes);
    return result;
}
