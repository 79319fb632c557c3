#pragma once
// Complete update checks against the stand-in updater, timed from the host's side.
#include <windows.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "BenchHost.h"
#include "PluginUnderTest.h"

// Keeps the stand-in server running between checks, as the updater's service
// runs on a real machine: without it every check would start a new server
// process, which costs about a second under Wine. It holds an updater object
// of its own (Wine's class factory proxy answers LockServer with E_NOTIMPL);
// the checks' objects are sessions of their own beside it. The calling thread
// must be in a COM apartment.
class HeldUpdaterServer {
public:
    HeldUpdaterServer();
    HeldUpdaterServer(const HeldUpdaterServer&) = delete;
    HeldUpdaterServer& operator=(const HeldUpdaterServer&) = delete;

    bool Held() const { return updater_ != nullptr; }
    std::string ResultText() const;

private:
    Microsoft::WRL::ComPtr<IUnknown> updater_;
    HRESULT result_ = S_OK;
};

// The calling thread in the multithreaded apartment for the life of the scope.
class MultithreadedApartment {
public:
    MultithreadedApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~MultithreadedApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    MultithreadedApartment(const MultithreadedApartment&) = delete;
    MultithreadedApartment& operator=(const MultithreadedApartment&) = delete;

private:
    HRESULT result_;
};

struct CheckRecord {
    bool completed = false;  // notified within the time-out, with "UpdateCheck" = "UpdateAvailable"
    std::string problem;
    double requested = 0;  // bench::Now() before the DoUpdateCheck request
    double notified = 0;   // bench::Now() in the host's post callback
    std::vector<BenchHost::StatusLine> statusLines;
};

// Asks for a check as Veltrane and waits for its notification.
CheckRecord RunCheck(TrellanPlugin* plugin, BenchHost& host);
