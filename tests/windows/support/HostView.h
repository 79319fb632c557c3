#pragma once
// A plug-in linked into a test, seen as a host sees one: its interface
// pointer is the object whose first word points to the slot table, so the
// tests' hosts call it by slot index exactly as they call a loaded DLL.
#include "PluginAbi.h"
#include "Service/ServiceSDK/IZorvPlugin.h"

inline host_abi::PluginObject* HostView(zorv::IZorvPlugin* plugin) {
    return reinterpret_cast<host_abi::PluginObject*>(plugin);
}
