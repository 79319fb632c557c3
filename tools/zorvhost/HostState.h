#pragma once
// What zorvhost prints and waits for, from the main thread and the plug-in's
// callback threads alike: each item as one block of lines, the watch mode's
// status of a running check, the notifications that arrived and the faults
// that the callbacks saw.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "AppStates.h"
#include "CommandLine.h"
#include "Formatting.h"
#include "PluginAbi.h"

namespace zorvhost {

// What each callback is registered with: the host checks that it comes back.
struct CallbackContext {
    const char* name;
};

enum class OutputFormat { Text, Json };

struct OutputMode {
    OutputFormat format = OutputFormat::Text;
    bool watch = false;
    // The status line is rewritten in place only on a console; elsewhere each change is a line.
    bool console = false;
    // Watch mode: each item starts with a time stamp of this kind.
    std::optional<TimeStamps> timeStamps;
};

class HostState {
public:
    // Set before the first callback is registered; callbacks on the plug-in's
    // threads read it.
    std::atomic<host_abi::PluginObject*> plugin{nullptr};

    // Called once, before the first callback is registered; read-only afterwards.
    void Configure(const OutputMode& mode);
    const OutputMode& Mode() const { return mode_; }
    bool Json() const { return mode_.format == OutputFormat::Json; }

    // Writes the lines as one block, so items from different threads never interleave.
    void Print(const Lines& lines);
    void Print(const std::string& line) { Print(Lines{line}); }

    // Checks the context and plug-in pointer that a callback received; a
    // mismatch is printed and counted as a fault.
    void CheckCaller(const CallbackContext& expected, void* context, host_abi::PluginObject* receivedPlugin);

    // A post or request from the plug-in. In watch mode it also ends the
    // check whose states are shown: the plug-in notifies when a check is over.
    void PrintNotification(const Lines& lines);

    // Watch mode: the request about to be sent starts the clock of a check
    // that it may begin; one that joins a running check leaves the clock alone.
    void NoteRequestSent();

    void OnAppState(int state);

    // Console: brings the elapsed time on the status line up to date.
    void RefreshStatusLine();

    // Leaves the status of a check still running as a line of its own.
    void FinishStatus();

    void RequestStop();

    // Waits until a stop is requested, `count` notifications have arrived (if
    // a count is given) or the time is up; returns false on time-out.
    bool WaitUntil(Clock::time_point until, std::optional<int> count);

    int Notifications();

    int Faults();

private:
    struct Check {
        bool running = false;
        Clock::time_point began;
        AppStates apps;
    };

    void WriteLines(const Lines& lines);

    // "+12.345s" since zorvhost started, or the clock time "14:03:27.118".
    std::string TimeStamp() const;

    // The item's first line with the time stamp in front, or in JSON, as the
    // member "time" after "event".
    std::string Stamped(const std::string& line) const;

    std::string AppsText() const;

    // What a new status item is printed for: a change of the names shown, or
    // in JSON, which carries the numbers, of any state.
    std::string ShownStatus() const;

    // "checking 3.2s  apps: working, update available" ("checked" once the
    // check has ended), or its JSON event.
    std::string StatusItem(bool ended, Clock::time_point now) const;

    void EndCheck();

    void DrawStatusLine(Clock::time_point now);

    void EraseStatusLine();

    OutputMode mode_;
    Clock::time_point started_;
    // Guards stdout and every field below: callbacks arrive on the plug-in's
    // threads while the main thread prints, waits and sends requests.
    std::mutex mutex_;
    std::condition_variable arrived_;  // notified after notifications_ grows or a stop is requested
    int notifications_ = 0;
    int faults_ = 0;
    bool stopRequested_ = false;
    std::optional<Clock::time_point> requestSentAt_;
    Check check_;
    std::string shownStatus_;      // ShownStatus() when the status was last printed
    std::size_t statusWidth_ = 0;  // characters of the console status line now shown; 0: none
};

}  // namespace zorvhost
