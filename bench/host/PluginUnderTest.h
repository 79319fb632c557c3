#pragma once
// The plug-in as the measurements drive it: constructed directly (it is
// linked in), fed prebuilt request messages through its message entry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MessageFraming.h"
#include "TavroValueSet.h"
#include "TrellanPlugin.h"

struct ReleasePlugin {
    void operator()(TrellanPlugin* plugin) const { plugin->Release(); }
};
using PluginPtr = std::unique_ptr<TrellanPlugin, ReleasePlugin>;

PluginPtr NewPlugin(TrellanPlugin::SecondsClock clock = TrellanPlugin::SystemClock);

// {"Cmd" = command[, "App" = app]} framed once, the way the host sends it.
class FramedRequest {
public:
    FramedRequest(const wchar_t* command, const std::optional<std::wstring>& app);

    // ProcessMessage and free of the reply; the reply is read into *reply when given.
    HRESULT Send(IZorvPlugin* plugin, TavroValueSet* reply = nullptr) const;

private:
    framing::MallocBuffer message_;
    std::size_t length_ = 0;
};

// A LastChecked time written to the registry, and a clock for which it is
// always ten seconds ago: DoUpdateCheck then answers from the stored result.
constexpr std::uint32_t kStoredLastChecked = 1700000000;
std::uint32_t RecentCheckClock();
// A clock that moves on by 1000 seconds at each reading: every DoUpdateCheck
// finds its stored result too old and starts a check.
std::uint32_t AdvancingClock();
