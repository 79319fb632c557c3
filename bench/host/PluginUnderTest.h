#pragma once
// The plug-in as the measurements drive it: constructed directly (it is
// linked in), fed prebuilt request messages through its message entry. The
// messages are built and the replies read with the hosts' own codec.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "ValueSetBytes.h"

struct ReleasePlugin {
    void operator()(trellan::TrellanPlugin* plugin) const { plugin->Release(); }
};
using PluginPtr = std::unique_ptr<trellan::TrellanPlugin, ReleasePlugin>;

PluginPtr NewPlugin(trellan::TrellanPlugin::SecondsClock clock = trellan::TrellanPlugin::SystemClock);

// {"Cmd" = command[, "App" = app]} framed once, the way the host sends it.
class FramedRequest {
public:
    FramedRequest(const wchar_t* command, const std::optional<std::wstring>& app);

    // ProcessMessage and free of the reply; the reply is read into *reply when given.
    HRESULT Send(zorv::IZorvPlugin* plugin, host_abi::ValueSet* reply = nullptr) const;

private:
    std::vector<std::uint8_t> message_;
};

// The text under the key; empty when absent or not a text.
std::wstring TextAt(const host_abi::ValueSet& set, std::string_view key);

// A LastChecked time written to the registry, and a clock for which it is
// always ten seconds ago: DoUpdateCheck then answers from the stored result.
constexpr std::uint32_t kStoredLastChecked = 1700000000;
std::uint32_t RecentCheckClock();
// A clock that moves on by 1000 seconds at each reading: every DoUpdateCheck
// finds its stored result too old and starts a check.
std::uint32_t AdvancingClock();
