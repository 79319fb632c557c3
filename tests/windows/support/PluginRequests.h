#pragma once
// Sends a command to a plug-in through its message entry, as the host does.
#include <optional>
#include <string>

#include "Service/ServiceSDK/IZorvPlugin.h"
#include "Service/ServiceSDK/TavroValueSet.h"

// {"Cmd" = command[, "App" = app]} as a request message; the reply bytes are
// read into *reply and freed.
HRESULT SendCommand(zorv::IZorvPlugin* plugin, const wchar_t* command, const std::optional<std::wstring>& app,
                    zorv::TavroValueSet* reply);
