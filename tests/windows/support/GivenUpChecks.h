#pragma once
// For the tests of a check whose call into the updater's server does not
// return: a shorter bound on the calls than the shipped one, and the event
// that lets a call blocked by the stand-in's `block ... until` go on. Only
// tests that link the check driver include this.
#include <windows.h>

#include <string>

#include "Service/ServiceSDK/TrellanPlugin/update_check/UpdateCheckDriver.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "TestBounds.h"

// The bound for the checks that start in the scope.
class ServerCallBound {
public:
    explicit ServerCallBound(DWORD milliseconds = kTestServerCallBoundMs)
        : replaced_(trellan::update_check::SetServerCallBoundForTests(milliseconds)) {}
    ~ServerCallBound() { trellan::update_check::SetServerCallBoundForTests(replaced_); }
    ServerCallBound(const ServerCallBound&) = delete;
    ServerCallBound& operator=(const ServerCallBound&) = delete;

private:
    const DWORD replaced_;
};

// Set by the test to let the blocked call go on, and at the end of the scope
// whatever happened, so that no call stays blocked.
class ResumeEvent {
public:
    ResumeEvent()
        : name_("Local\\TrellanResume" + std::to_string(GetCurrentProcessId())),
          event_(CreateEventA(nullptr, TRUE, FALSE, name_.c_str())) {}
    ~ResumeEvent() { Set(); }
    ResumeEvent(const ResumeEvent&) = delete;
    ResumeEvent& operator=(const ResumeEvent&) = delete;

    // The scenario line that blocks the nth call of method until the event is set.
    std::string BlockLine(const std::string& method, int call) const {
        return "block " + method + " " + std::to_string(call) + " until " + name_ + "\n";
    }
    void Set() const { SetEvent(event_.get()); }

private:
    const std::string name_;
    const zorv::UniqueHandle event_;
};
