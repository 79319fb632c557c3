#pragma once
// Sends a command to a plug-in through its message entry, as the host does.
#include <optional>
#include <string>

#include "HostView.h"
#include "PluginAbi.h"
#include "Service/ServiceSDK/TavroValueSet.h"

// {"Cmd" = command[, "App" = app]} as a request message, framed by the hosts'
// own code (host_abi), through the message entry's slot. The reply bytes must
// read as a value set to a host too; they are read into *reply and freed.
HRESULT SendCommand(host_abi::PluginObject* plugin, const wchar_t* command, const std::optional<std::wstring>& app,
                    zorv::TavroValueSet* reply);
inline HRESULT SendCommand(zorv::IZorvPlugin* plugin, const wchar_t* command, const std::optional<std::wstring>& app,
                           zorv::TavroValueSet* reply) {
    return SendCommand(HostView(plugin), command, app, reply);
}
