#pragma once
// Complete update checks against the stand-in updater, timed from the host's side.
#include <windows.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "BenchHost.h"
#include "HeldStandInServer.h"
#include "PluginUnderTest.h"

// An HRESULT as 0x followed by eight hexadecimal digits.
std::string HresultText(HRESULT result);

struct CheckRecord {
    bool completed = false;  // notified within the time-out, with "UpdateCheck" = "UpdateAvailable"
    std::string problem;
    double requested = 0;  // bench::Now() before the DoUpdateCheck request
    double notified = 0;   // bench::Now() in the host's post callback
    std::vector<BenchHost::StatusLine> statusLines;
};

// Asks for a check as Veltrane and waits for its notification.
CheckRecord RunCheck(trellan::TrellanPlugin* plugin, BenchHost& host);
