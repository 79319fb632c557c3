#pragma once
// The one way the update check calls into the updater's server, so that each
// call is watched: a call that never returns must not keep the check's
// listeners waiting.
#include <windows.h>

#include <functional>

namespace trellan::update_check {

class ServerCalls {
public:
    // Makes the call, named as the server's interface and method, and returns
    // its result; a check that has been given up refuses it with a failure.
    virtual HRESULT Make(const wchar_t* name, const std::function<HRESULT()>& call) = 0;

protected:
    ~ServerCalls() = default;
};

}  // namespace trellan::update_check
