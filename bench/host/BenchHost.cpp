/*
 * Receives the plugin's callbacks, timestamps them and keeps just enough for a measurement to read
 * afterwards. A caller attaches the host, then for each check calls BeginCheck, starts the check,
 * waits on the event and reads the results. The getters return copies made under the mutex, so
 * callbacks may go on while a caller uses them.
 */
#include "BenchHost.h"

#include <cstdarg>
#include <cwchar>

#include "Timing.h"

using namespace zorv;

namespace {

constexpr wchar_t kStatusPrefix[] = L"[OnAppUpdateStatusInfo] ";
// Without the terminator, so that the comparison in Log covers only the prefix and the number
// starts right after it.
constexpr std::size_t kStatusPrefixLength = sizeof(kStatusPrefix) / sizeof(wchar_t) - 1;
constexpr std::uint32_t kFailureLevel = 2;

}  // namespace

BenchHost::BenchHost() : notified_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void BenchHost::Attach(IZorvPlugin* plugin, bool withLog) {
    if (withLog) plugin->SetLogCallback(&BenchHost::Log, this);
    plugin->SetRequestCallback(&BenchHost::Request, this);
    plugin->SetPostCallback(&BenchHost::Post, this);
}

void BenchHost::Log(void* context, IZorvPlugin*, std::uint32_t level, const wchar_t* format, ...) {
    // Taken before formatting and before waiting for the mutex, so that neither delays the
    // recorded time.
    const double now = bench::Now();
    auto* self = static_cast<BenchHost*>(context);
    // msvcrt's _vsnwprintf reads %s as a wide text, as the MSVC runtime does;
    // a line longer than the buffer is cut, which no measurement minds.
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    const int written = _vsnwprintf(text, sizeof(text) / sizeof(text[0]) - 1, format, args);
    va_end(args);
    // A cut line returns a negative count and leaves no terminator, so one is put at index 1023;
    // otherwise it goes right after the text.
    text[written < 0 ? sizeof(text) / sizeof(text[0]) - 1 : static_cast<std::size_t>(written)] = L'\0';

    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->linesLogged_;
    if (level == kFailureLevel) {
        ++self->failureLines_;
        self->lastFailure_ = text;
    }
    // The digits after the prefix are the state: "[OnAppUpdateStatusInfo] 14" is stored as 14, and
    // text without a number there as 0.
    if (std::wcsncmp(text, kStatusPrefix, kStatusPrefixLength) == 0)
        self->statusLines_.push_back({now, static_cast<int>(std::wcstol(text + kStatusPrefixLength, nullptr, 10))});
}

std::int32_t BenchHost::Request(void* context, IZorvPlugin*, const GUID*, const std::uint8_t* message,
                                std::uint64_t length, std::uint8_t**, std::uint64_t*) {
    static_cast<BenchHost*>(context)->Notified(message, length);
    return 0;
}

std::int32_t BenchHost::Post(void* context, IZorvPlugin*, const std::uint8_t* message, std::uint64_t length) {
    static_cast<BenchHost*>(context)->Notified(message, length);
    return 0;
}

void BenchHost::Notified(const std::uint8_t* message, std::uint64_t length) {
    const double now = bench::Now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notificationTime_ = now;
        notification_.assign(message, message + length);
    }
    // Set after the message and its time are stored, so that a waiter released by it finds both.
    SetEvent(notified_.get());
}

// Call it before the check starts, or a notification already received is lost. The log counters
// and the last failure run on across checks.
void BenchHost::BeginCheck() {
    std::lock_guard<std::mutex> lock(mutex_);
    statusLines_.clear();
    notification_.clear();
    notificationTime_ = 0;
    ResetEvent(notified_.get());
}

bool BenchHost::WaitForNotification(DWORD timeoutMs) const {
    return WaitForSingleObject(notified_.get(), timeoutMs) == WAIT_OBJECT_0;
}

double BenchHost::NotificationTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notificationTime_;
}

std::vector<std::uint8_t> BenchHost::Notification() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notification_;
}

std::vector<BenchHost::StatusLine> BenchHost::StatusLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusLines_;
}

std::size_t BenchHost::LinesLogged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return linesLogged_;
}

std::size_t BenchHost::FailureLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failureLines_;
}

std::wstring BenchHost::LastFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFailure_;
}
