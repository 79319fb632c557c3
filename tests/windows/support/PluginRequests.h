#pragma once
// Sends a command to a plug-in through its message entry, as the host does.
#include <optional>
#include <string>

#include "HostView.h"
#include "PluginAbi.h"
#include "Service/ServiceSDK/TavroValueSet.h"

// {"Cmd" = command[, "App" = app]} as a request message through the message
// entry's slot; the reply bytes are read into *reply and freed.
HRESULT SendCommand(host_abi::PluginObject* plugin, const wchar_t* command, const std::optional<std::wstring>& app,
                    zorv::TavroValueSet* reply);
inline HRESULT SendCommand(zorv::IZorvPlugin* plugin, const wchar_t* command, const std::optional<std::wstring>& app,
                           zorv::TavroValueSet* reply) {
    return SendCommand(HostView(plugin), command, app, reply);
}
