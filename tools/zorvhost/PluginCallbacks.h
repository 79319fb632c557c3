#pragma once
// zorvhost's log, request and post callbacks: each prints what the plug-in
// handed over and checks the context and plug-in that came with it.
#include "HostState.h"
#include "PluginAbi.h"

namespace zorvhost {

// Tells host the plug-in, then registers the three callbacks on it; they
// print through host from whatever thread the plug-in calls them on.
void RegisterCallbacks(host_abi::PluginObject* plugin, HostState* host);

}  // namespace zorvhost
