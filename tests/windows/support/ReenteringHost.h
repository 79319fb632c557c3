#pragma once
// A host of a common shape: it holds a lock of its own around every call into
// the plug-in and takes the same lock in each of its callbacks, and its log
// callback may call back into the plug-in. A plug-in that calls out to the
// host while holding a lock of its own deadlocks with such a host. The host's
// lock is fair, so that a thread sending command after command does not keep
// the plug-in's other threads from logging.
#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "HostRecorder.h"
#include "HostView.h"
#include "PluginAbi.h"
#include "Service/ServiceSDK/TavroValueSet.h"

// Taken in the order asked for (a ticket lock), and again by the thread that
// holds it.
class FairRecursiveMutex {
public:
    void lock();
    void unlock();

private:
    // Guards the fields below.
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    unsigned long long nextTicket_ = 0;
    unsigned long long serving_ = 0;
    DWORD owner_ = 0;  // thread id; 0 when free
    unsigned depth_ = 0;
};

class ReenteringHost {
public:
    // Runs for each logged line, on the logging thread, with the host's lock held.
    using LineAction = std::function<void(const std::wstring& line)>;

    // Registers the log, request and post callbacks on the plug-in, by slot.
    void Attach(host_abi::PluginObject* plugin, LineAction onLine = nullptr);
    void Attach(zorv::IZorvPlugin* plugin, LineAction onLine = nullptr) { Attach(HostView(plugin), std::move(onLine)); }

    // Sends {"Cmd" = command[, "App" = app]} with the host's lock held.
    HRESULT Send(const wchar_t* command, const std::optional<std::wstring>& app, zorv::TavroValueSet* reply);

    std::vector<LoggedLine> Lines() const;
    std::size_t PostCount() const;

private:
    // Declared by the host-side callback types, so that they match what is registered.
    static std::remove_pointer_t<host_abi::LogCallbackFn> Log;
    static std::remove_pointer_t<host_abi::RequestCallbackFn> Request;
    static std::remove_pointer_t<host_abi::PostCallbackFn> Post;

    host_abi::PluginObject* plugin_ = nullptr;
    LineAction onLine_;
    // The host's own lock: held around every call into the plug-in and taken
    // in every callback. Recursive, as the log callback sends while holding it.
    FairRecursiveMutex hostLock_;
    // Guards what the host has received.
    mutable std::mutex receivedLock_;
    std::vector<LoggedLine> lines_;
    std::size_t posts_ = 0;
};
