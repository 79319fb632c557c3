#pragma once
// A host that tries every call-out of the plug-in for a lock held across it.
// The first time a call-out reaches it (a log line of a given text, a post or
// a request of a given topic), its callback has another thread send
// GetUpdateInfo, DoUpdateCheck and LaunchUpdater to the plug-in and waits for
// the three answers. Every command takes some of the plug-in's locks, so a
// lock held across this call-out keeps the answers from coming: after
// kProbedCommandsBoundMs the call-out is recorded as blocked and the callback returns,
// which lets the lock go and the other thread finish.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "HostView.h"
#include "PluginAbi.h"

class ProbingHost {
public:
    // The application that the probing commands name.
    explicit ProbingHost(std::wstring app) : app_(std::move(app)) {}
    // Joins the probing threads.
    ~ProbingHost();
    ProbingHost(const ProbingHost&) = delete;
    ProbingHost& operator=(const ProbingHost&) = delete;

    // Registers the log, request and post callbacks on the plug-in, by slot.
    void Attach(host_abi::PluginObject* plugin);
    void Attach(zorv::IZorvPlugin* plugin) { Attach(HostView(plugin)); }

    // Each call-out probed so far, in the order they came.
    std::vector<std::string> Probed() const;
    // The call-outs during which the probing commands did not answer.
    std::vector<std::string> Blocked() const;
    // The longest time the probing commands took to answer, in milliseconds.
    DWORD SlowestProbeMs() const;

private:
    static std::remove_pointer_t<host_abi::LogCallbackFn> Log;
    static std::remove_pointer_t<host_abi::RequestCallbackFn> Request;
    static std::remove_pointer_t<host_abi::PostCallbackFn> Post;

    // Probes the call-out once: the first time it is seen, and not from a probing thread.
    void Probe(const std::string& callOut);
    static std::string MessageTopic(const char* kind, const std::uint8_t* message, std::uint64_t length);

    const std::wstring app_;
    host_abi::PluginObject* plugin_ = nullptr;
    // Guards everything below.
    mutable std::mutex mutex_;
    std::set<std::string> seen_;
    std::vector<std::string> probed_;
    std::vector<std::string> blocked_;
    std::vector<std::thread> probers_;
    DWORD slowestMs_ = 0;
};
