#pragma once
// Keeping the stand-in updater's server process running across checks, as the
// updater's service runs on a real machine: without it every check starts a
// new server process, which costs about a second under Wine, and each check
// is then one session of one server's call log. Wine's class factory proxy
// answers LockServer with E_NOTIMPL, so an updater object of its own is held
// instead; released, it is the server's last and the server ends.
#include <windows.h>
#include <wrl/client.h>

#include "Service/ServiceSDK/Win32Resources.h"

// The calling thread in the multithreaded apartment for the life of the scope.
class MultithreadedApartment {
public:
    MultithreadedApartment() : apartment_(zorv::EnterComApartment(COINIT_MULTITHREADED)) {}

private:
    zorv::UniqueComApartment apartment_;
};

// The calling thread must be in a COM apartment.
class HeldStandInServer {
public:
    HeldStandInServer();
    HeldStandInServer(const HeldStandInServer&) = delete;
    HeldStandInServer& operator=(const HeldStandInServer&) = delete;

    // S_OK when the server runs and an object of it is held.
    HRESULT Result() const { return result_; }

private:
    Microsoft::WRL::ComPtr<IUnknown> updater_;
    HRESULT result_ = E_FAIL;
};
