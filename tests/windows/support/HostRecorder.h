#pragma once
// Host-side callbacks for tests: log lines formatted the way an MSVC host
// formats them (the runtime's wide formatter, %s = wide text), and the posts
// and requests that the plug-in sends, kept as decoded messages.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "HostView.h"
#include "PluginAbi.h"
#include "Service/ServiceSDK/TavroValueSet.h"

struct LoggedLine {
    std::uint32_t level;
    std::wstring text;
};

struct SentMessage {
    std::vector<std::uint8_t> bytes;  // header and payload, as the plug-in handed them over
    GUID target{};                    // the target argument of a request
    zorv::TavroValueSet payload;      // the set after the header
};

class HostRecorder {
public:
    // Registers the log, request and post callbacks on the plug-in, by slot.
    void Attach(host_abi::PluginObject* plugin);
    void Attach(zorv::IZorvPlugin* plugin) { Attach(HostView(plugin)); }

    std::vector<LoggedLine> Lines() const;
    std::vector<std::wstring> LinesAt(std::uint32_t level) const;
    bool HasLine(const std::wstring& text) const;
    std::size_t PostCount() const;
    std::size_t RequestCount() const;
    // Copies of the messages received so far (payloads re-read from the bytes).
    std::vector<SentMessage> Posts() const;
    std::vector<SentMessage> Requests() const;
    // Waits until at least count posts and requests together have arrived.
    bool WaitForMessages(std::size_t count, DWORD timeoutMs) const;
    // Set when a callback saw another context or plug-in than registered.
    bool SawForeignArguments() const;

    // What the request callback answers from now on: a reply buffer of the
    // host runtime's heap holding these bytes (a block also when they are none),
    // and the result.
    void SetRequestReply(std::vector<std::uint8_t> reply, std::int32_t result);
    // The reply buffers handed to the plug-in so far, which it must have freed.
    std::vector<const void*> HandedReplies() const;

private:
    // Declared by the host-side callback types, so that they match what is registered.
    static std::remove_pointer_t<host_abi::LogCallbackFn> Log;
    static std::remove_pointer_t<host_abi::RequestCallbackFn> Request;
    static std::remove_pointer_t<host_abi::PostCallbackFn> Post;
    void Check(void* context, host_abi::PluginObject* plugin);

    host_abi::PluginObject* plugin_ = nullptr;
    // Guards everything below: the callbacks run on the host's and the check's threads.
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<LoggedLine> lines_;
    struct Raw {
        std::vector<std::uint8_t> bytes;
        GUID target;
    };
    std::vector<Raw> posts_;
    std::vector<Raw> requests_;
    std::optional<std::vector<std::uint8_t>> requestReply_;
    std::vector<const void*> handedReplies_;
    std::int32_t requestResult_ = 0;
    bool foreign_ = false;
};

std::wstring FormatLikeMsvcHost(const wchar_t* format, va_list args);
