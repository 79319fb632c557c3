#pragma once
// A host of a common shape: it holds a lock of its own around every call into
// the plug-in and takes the same lock in each of its callbacks, and its log
// callback may call back into the plug-in. A plug-in that calls out to the
// host while holding a lock of its own deadlocks with such a host.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HostRecorder.h"
#include "Service/ServiceSDK/IZorvPlugin.h"
#include "Service/ServiceSDK/TavroValueSet.h"

class ReenteringHost {
public:
    // Runs for each logged line, on the logging thread, with the host's lock held.
    using LineAction = std::function<void(const std::wstring& line)>;

    // Registers the log, request and post callbacks on the plug-in.
    void Attach(zorv::IZorvPlugin* plugin, LineAction onLine = nullptr);

    // Sends {"Cmd" = command[, "App" = app]} with the host's lock held.
    HRESULT Send(const wchar_t* command, const std::optional<std::wstring>& app, zorv::TavroValueSet* reply);

    std::vector<LoggedLine> Lines() const;
    std::size_t PostCount() const;

private:
    static void Log(void* context, zorv::IZorvPlugin* plugin, std::uint32_t level, const wchar_t* format, ...);
    static std::int32_t Request(void* context, zorv::IZorvPlugin* plugin, const GUID* target, const std::uint8_t* message,
                                std::uint64_t length, std::uint8_t** reply, std::uint64_t* replyLength);
    static std::int32_t Post(void* context, zorv::IZorvPlugin* plugin, const std::uint8_t* message, std::uint64_t length);

    zorv::IZorvPlugin* plugin_ = nullptr;
    LineAction onLine_;
    // The host's own lock: held around every call into the plug-in and taken
    // in every callback. Recursive, as the log callback sends while holding it.
    std::recursive_mutex hostLock_;
    // Guards what the host has received.
    mutable std::mutex receivedLock_;
    std::vector<LoggedLine> lines_;
    std::size_t posts_ = 0;
};
