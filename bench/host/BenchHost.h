#pragma once
// A host for long measurements. Unlike the tests' recording host it keeps no
// history: it formats each log line as an MSVC host does and keeps only what
// a measurement reads (the per-application status lines of the current check
// with their times, the last notification), so the host itself does not grow
// over hundreds of thousands of requests.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Service/ServiceSDK/IZorvPlugin.h"
#include "Service/ServiceSDK/Win32Resources.h"

class BenchHost {
public:
    BenchHost();

    // Registers the request and post callbacks and, when withLog, the log callback.
    void Attach(zorv::IZorvPlugin* plugin, bool withLog);

    struct StatusLine {
        double time;  // bench::Now() when the line arrived
        int state;
    };

    // Forgets the status lines and the notification of the previous check.
    void BeginCheck();
    // Waits for a post or a request; false after the timeout.
    bool WaitForNotification(DWORD timeoutMs) const;
    double NotificationTime() const;
    std::vector<std::uint8_t> Notification() const;
    std::vector<StatusLine> StatusLines() const;

    std::size_t LinesLogged() const;
    std::size_t FailureLines() const;
    std::wstring LastFailure() const;

private:
    static void Log(void* context, zorv::IZorvPlugin* plugin, std::uint32_t level, const wchar_t* format, ...);
    static std::int32_t Request(void* context, zorv::IZorvPlugin* plugin, const GUID* target,
                                const std::uint8_t* message, std::uint64_t length, std::uint8_t** reply,
                                std::uint64_t* replyLength);
    static std::int32_t Post(void* context, zorv::IZorvPlugin* plugin, const std::uint8_t* message,
                             std::uint64_t length);
    void Notified(const std::uint8_t* message, std::uint64_t length);

    zorv::UniqueHandle notified_;  // manual-reset event, set by a post or a request
    // Guards every field below: the callbacks run on the host's and the check's threads.
    mutable std::mutex mutex_;
    std::vector<StatusLine> statusLines_;
    std::vector<std::uint8_t> notification_;
    double notificationTime_ = 0;
    std::size_t linesLogged_ = 0;
    std::size_t failureLines_ = 0;
    std::wstring lastFailure_;
};
