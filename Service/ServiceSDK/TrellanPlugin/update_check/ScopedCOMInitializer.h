#pragma once
// Guards that set up a thread's environment for the life of a scope.
#include <windows.h>

#include "Service/ServiceSDK/Win32Resources.h"

namespace base {
namespace win {

class ScopedWindowsThreadEnvironment {
public:
    virtual ~ScopedWindowsThreadEnvironment() = default;
    virtual bool Succeeded() const = 0;
};

// Enters the calling thread into a single-threaded COM apartment and leaves
// it when destroyed. Every successful CoInitializeEx, S_FALSE included, is
// balanced by one CoUninitialize; a failed one (such as RPC_E_CHANGED_MODE on a
// thread already in the multithreaded apartment) leaves the thread alone.
class ScopedCOMInitializer : public ScopedWindowsThreadEnvironment {
public:
    ScopedCOMInitializer();
    ScopedCOMInitializer(const ScopedCOMInitializer&) = delete;
    ScopedCOMInitializer& operator=(const ScopedCOMInitializer&) = delete;

    bool Succeeded() const override;

private:
    zorv::UniqueComApartment apartment_;
};

}  // namespace win
}  // namespace base
