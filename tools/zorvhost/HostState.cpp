#include "HostState.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace zorvhost {

namespace {

// Each JSON event starts with its "event" member; the time stamp follows it.
constexpr std::string_view kJsonEventStart = "{\"event\":\"";

}  // namespace

void HostState::Configure(const OutputMode& mode) {
    mode_ = mode;
    started_ = Clock::now();
}

void HostState::Print(const Lines& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLines(lines);
}

// Compares addresses, so a context with the right name but another address is still wrong. A call
// with both values wrong counts as two faults. The messages are built before locking, and the
// callback carries on after a mismatch.
void HostState::CheckCaller(const CallbackContext& expected, void* context, host_abi::PluginObject* receivedPlugin) {
    std::vector<std::string> errors;
    char text[96];
    if (context != &expected) {
        std::snprintf(text, sizeof text, "%s callback: wrong context 0x%016llX", expected.name,
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(context)));
        errors.push_back(text);
    }
    if (receivedPlugin != plugin.load()) {
        std::snprintf(text, sizeof text, "%s callback: wrong plug-in 0x%016llX", expected.name,
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(receivedPlugin)));
        errors.push_back(text);
    }
    if (errors.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ += static_cast<int>(errors.size());
    for (const std::string& error : errors) {
        WriteLines({Json() ? "{\"event\":\"error\",\"text\":" + JsonString(error) + "}" : "error " + error});
    }
}

void HostState::PrintNotification(const Lines& lines) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The check is closed first, so its "checked" line stands above the notification that
        // ended it.
        if (check_.running) EndCheck();
        WriteLines(lines);
        // Counted after writing and under the lock, so a waiter that sees the count reached knows
        // the item is already printed.
        ++notifications_;
    }
    arrived_.notify_all();
}

void HostState::NoteRequestSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!check_.running) requestSentAt_ = Clock::now();
}

void HostState::OnAppState(int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (!check_.running) {
        check_.running = true;
        // With a request sent at 10.0 s and a first state at 10.4 s, the status starts at 0.4 s;
        // without a request the clock starts at this state.
        check_.began = requestSentAt_.value_or(now);
        check_.apps.Clear();
        // Otherwise a new check that begins with the states last shown would print nothing.
        shownStatus_.clear();
    }
    check_.apps.Add(state, now);
    const std::string shown = ShownStatus();
    if (shown == shownStatus_) return;
    shownStatus_ = shown;
    if (mode_.console && !Json()) {
        DrawStatusLine(now);
    } else {
        WriteLines({StatusItem(false, now)});
    }
}

void HostState::RefreshStatusLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The width is nonzero only while a line drawn in place is on screen, so JSON and redirected
    // output are left alone.
    if (statusWidth_ > 0) DrawStatusLine(Clock::now());
}

void HostState::FinishStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!check_.running) return;
    const std::string item = StatusItem(false, Clock::now());
    // Sets the width to 0, which keeps WriteLines from drawing the status again below its final
    // line.
    EraseStatusLine();
    WriteLines({item});
    check_.running = false;
}

void HostState::RequestStop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a waiter cannot test the condition, miss the change and then
        // sleep through the wake-up.
        stopRequested_ = true;
    }
    arrived_.notify_all();
}

bool HostState::WaitUntil(Clock::time_point until, std::optional<int> count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_until(lock, until, [&] { return stopRequested_ || (count && notifications_ >= *count); });
}

int HostState::Notifications() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_;
}

int HostState::Faults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

// The caller holds mutex_. A status line on screen is removed, the block written and the status
// redrawn beneath it; the stamp goes on the block's first line alone.
void HostState::WriteLines(const Lines& lines) {
    const bool statusShown = statusWidth_ > 0;
    EraseStatusLine();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = i == 0 ? Stamped(lines[i]) : lines[i];
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (statusShown) DrawStatusLine(Clock::now());
}

std::string HostState::TimeStamp() const {
    char text[32];
    if (*mode_.timeStamps == TimeStamps::Elapsed) {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
        std::snprintf(text, sizeof text, "+%lld.%03llds", ms / 1000, ms % 1000);
    } else {
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    }
    return text;
}

std::string HostState::Stamped(const std::string& line) const {
    if (!mode_.timeStamps) return line;
    if (!Json()) return TimeStamp() + " " + line;
    // The prefix is 10 characters long, so in {"event":"log", the search finds the closing quote
    // at 13 and the time goes in at 14. A line without that prefix is returned unstamped.
    const std::size_t eventEnd = line.find('"', kJsonEventStart.size());
    if (line.compare(0, kJsonEventStart.size(), kJsonEventStart) != 0 || eventEnd == std::string::npos) {
        return line;
    }
    std::string stamped = line;
    stamped.insert(eventEnd + 1, ",\"time\":\"" + TimeStamp() + "\"");
    return stamped;
}

std::string HostState::AppsText() const {
    std::string text;
    for (int state : check_.apps.States()) text += (text.empty() ? "" : ", ") + StateName(state);
    return text;
}

std::string HostState::ShownStatus() const {
    if (!Json()) return AppsText();
    std::string numbers;
    for (int state : check_.apps.States()) numbers += std::to_string(state) + ",";
    return numbers;
}

std::string HostState::StatusItem(bool ended, Clock::time_point now) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - check_.began).count();
    if (Json()) {
        std::string apps;
        for (int state : check_.apps.States()) {
            apps += (apps.empty() ? "{\"state\":" : ",{\"state\":") + std::to_string(state) +
                    ",\"name\":" + JsonString(StateName(state)) + "}";
        }
        return std::string("{\"event\":\"status\",\"check\":\"") + (ended ? "ended" : "running") +
               "\",\"elapsedMs\":" + std::to_string(elapsed) + ",\"apps\":[" + apps + "]}";
    }
    char seconds[32];
    // Tenths are cut, not rounded: 3275 ms gives 3 and 275 / 100 = 2, so "3.2s".
    std::snprintf(seconds, sizeof seconds, "%lld.%llds", static_cast<long long>(elapsed / 1000),
                  static_cast<long long>(elapsed % 1000 / 100));
    return std::string(ended ? "checked " : "checking ") + seconds + "  apps: " + AppsText();
}

void HostState::EndCheck() {
    const std::string item = StatusItem(true, Clock::now());
    check_.running = false;
    // Without this, a later check that no request began would count its time from the old request.
    requestSentAt_.reset();
    EraseStatusLine();
    WriteLines({item});
}

void HostState::DrawStatusLine(Clock::time_point now) {
    std::string line = Stamped(StatusItem(false, now));
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &screen) && screen.dwSize.X > 1) {
        // A line that wraps could not be rewritten with a carriage return.
        line.resize(std::min(line.size(), static_cast<std::size_t>(screen.dwSize.X - 1)));
    }
    const std::size_t width = line.size();
    // Spaces cover the rest of a longer predecessor: after 40 characters, a line of 32 gets 8. The
    // width kept below leaves this padding out.
    if (width < statusWidth_) line.append(statusWidth_ - width, ' ');
    std::fputc('\r', stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    statusWidth_ = width;
}

void HostState::EraseStatusLine() {
    if (statusWidth_ == 0) return;
    // The second carriage return puts the cursor back at the left edge, where the next output
    // begins.
    const std::string blank = "\r" + std::string(statusWidth_, ' ') + "\r";
    std::fwrite(blank.data(), 1, blank.size(), stdout);
    statusWidth_ = 0;
}

}  // namespace zorvhost
