// zorvhost: a console host that loads a Zorv plug-in DLL the way the host
// service does, sends it one request and prints everything that comes back.
//
// It talks to the plug-in only through the binary contract: the QueryLibrary
// export, the interface's vtable called by slot index with `this` first, the
// 32-byte message header and the value-set byte form. It deliberately shares
// no declaration with the plug-in framework, so a layout mistake on either
// side shows up here instead of cancelling out.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppStates.h"
#include "BoundaryBuffers.h"
#include "CommandLine.h"
#include "Formatting.h"
#include "MessageBytes.h"
#include "PluginAbi.h"
#include "PluginLibrary.h"

namespace zorvhost {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitLoadFailed = 3;
constexpr int kExitCallbackFault = 4;

// ---------------------------------------------------------------------------
// State shared between the main thread and the plug-in's callback threads.

struct CallbackContext {
    const char* name;
};
CallbackContext g_logContext{"log"};
CallbackContext g_requestContext{"request"};
CallbackContext g_postContext{"post"};

enum class OutputFormat { Text, Json };

struct OutputMode {
    OutputFormat format = OutputFormat::Text;
    bool watch = false;
    // The status line is rewritten in place only on a console; elsewhere each change is a line.
    bool console = false;
    // Watch mode: each item starts with a time stamp of this kind.
    std::optional<TimeStamps> timeStamps;
};

// Each JSON event starts with its "event" member; the time stamp follows it.
constexpr std::string_view kJsonEventStart = "{\"event\":\"";

class HostState {
public:
    // Set before the first callback is registered; callbacks on the plug-in's
    // threads read it.
    std::atomic<host_abi::PluginObject*> plugin{nullptr};

    // Called once, before the first callback is registered; read-only afterwards.
    void Configure(const OutputMode& mode) {
        mode_ = mode;
        started_ = Clock::now();
    }
    const OutputMode& Mode() const { return mode_; }
    bool Json() const { return mode_.format == OutputFormat::Json; }

    // Writes the lines as one block, so items from different threads never interleave.
    void Print(const Lines& lines) {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteLines(lines);
    }
    void Print(const std::string& line) { Print(Lines{line}); }


    // Checks the context and plug-in pointer that a callback received; a
    // mismatch is printed and counted as a fault.
    void CheckCaller(const CallbackContext& expected, void* context, host_abi::PluginObject* receivedPlugin) {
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

    // A post or request from the plug-in. In watch mode it also ends the
    // check whose states are shown: the plug-in notifies when a check is over.
    void PrintNotification(const Lines& lines) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (check_.running) EndCheck();
            WriteLines(lines);
            ++notifications_;
        }
        arrived_.notify_all();
    }

    // Watch mode: the request about to be sent starts the clock of a check
    // that it may begin; one that joins a running check leaves the clock alone.
    void NoteRequestSent() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!check_.running) requestSentAt_ = Clock::now();
    }

    void OnAppState(int state) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Clock::time_point now = Clock::now();
        if (!check_.running) {
            check_.running = true;
            check_.began = requestSentAt_.value_or(now);
            check_.apps.Clear();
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

    // Console: brings the elapsed time on the status line up to date.
    void RefreshStatusLine() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (statusWidth_ > 0) DrawStatusLine(Clock::now());
    }

    // Leaves the status of a check still running as a line of its own.
    void FinishStatus() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!check_.running) return;
        const std::string item = StatusItem(false, Clock::now());
        EraseStatusLine();
        WriteLines({item});
        check_.running = false;
    }

    void RequestStop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopRequested_ = true;
        }
        arrived_.notify_all();
    }

    // Waits until a stop is requested, `count` notifications have arrived (if
    // a count is given) or the time is up; returns false on time-out.
    bool WaitUntil(Clock::time_point until, std::optional<int> count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_until(lock, until,
                                   [&] { return stopRequested_ || (count && notifications_ >= *count); });
    }

    int Notifications() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notifications_;
    }

    int Faults() {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_;
    }

private:
    struct Check {
        bool running = false;
        Clock::time_point began;
        AppStates apps;
    };

    void WriteLines(const Lines& lines) {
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

    // "+12.345s" since zorvhost started, or the clock time "14:03:27.118".
    std::string TimeStamp() const {
        char text[32];
        if (*mode_.timeStamps == TimeStamps::Elapsed) {
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
            std::snprintf(text, sizeof text, "+%lld.%03llds", ms / 1000, ms % 1000);
        } else {
            SYSTEMTIME now;
            GetLocalTime(&now);
            std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond,
                          now.wMilliseconds);
        }
        return text;
    }

    // The item's first line with the time stamp in front, or in JSON, as the
    // member "time" after "event".
    std::string Stamped(const std::string& line) const {
        if (!mode_.timeStamps) return line;
        if (!Json()) return TimeStamp() + " " + line;
        const std::size_t eventEnd = line.find('"', kJsonEventStart.size());
        if (line.compare(0, kJsonEventStart.size(), kJsonEventStart) != 0 || eventEnd == std::string::npos) {
            return line;
        }
        std::string stamped = line;
        stamped.insert(eventEnd + 1, ",\"time\":\"" + TimeStamp() + "\"");
        return stamped;
    }

    std::string AppsText() const {
        std::string text;
        for (int state : check_.apps.States()) text += (text.empty() ? "" : ", ") + StateName(state);
        return text;
    }

    // What a new status item is printed for: a change of the names shown, or
    // in JSON, which carries the numbers, of any state.
    std::string ShownStatus() const {
        if (!Json()) return AppsText();
        std::string numbers;
        for (int state : check_.apps.States()) numbers += std::to_string(state) + ",";
        return numbers;
    }

    // "checking 3.2s  apps: working, update available" ("checked" once the
    // check has ended), or its JSON event.
    std::string StatusItem(bool ended, Clock::time_point now) const {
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
        std::snprintf(seconds, sizeof seconds, "%lld.%llds", static_cast<long long>(elapsed / 1000),
                      static_cast<long long>(elapsed % 1000 / 100));
        return std::string(ended ? "checked " : "checking ") + seconds + "  apps: " + AppsText();
    }

    void EndCheck() {
        const std::string item = StatusItem(true, Clock::now());
        check_.running = false;
        requestSentAt_.reset();
        EraseStatusLine();
        WriteLines({item});
    }

    void DrawStatusLine(Clock::time_point now) {
        std::string line = Stamped(StatusItem(false, now));
        CONSOLE_SCREEN_BUFFER_INFO screen;
        if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &screen) && screen.dwSize.X > 1) {
            // A line that wraps could not be rewritten with a carriage return.
            line.resize(std::min(line.size(), static_cast<std::size_t>(screen.dwSize.X - 1)));
        }
        const std::size_t width = line.size();
        if (width < statusWidth_) line.append(statusWidth_ - width, ' ');
        std::fputc('\r', stdout);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        statusWidth_ = width;
    }

    void EraseStatusLine() {
        if (statusWidth_ == 0) return;
        const std::string blank = "\r" + std::string(statusWidth_, ' ') + "\r";
        std::fwrite(blank.data(), 1, blank.size(), stdout);
        statusWidth_ = 0;
    }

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

HostState g_host;


void PrintMessage(const char* kind, const std::uint8_t* message, std::uint64_t length, const GUID* targetArgument) {
    g_host.PrintNotification(g_host.Json() ? Lines{MessageJson(kind, message, length, targetArgument)}
                                           : MessageText(kind, message, length, targetArgument));
}

// The plug-in formats in the MSVC convention (%s takes a wide text); the C
// runtime's _vsnwprintf reads it that way, unlike the standard names that the
// mingw headers may route to their own formatter.
std::wstring FormatLogLine(const wchar_t* format, va_list arguments) {
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list attempt;
        va_copy(attempt, arguments);
        const int written = _vsnwprintf(buffer.data(), buffer.size() - 1, format, attempt);
        va_end(attempt);
        buffer.back() = L'\0';
        if (written >= 0 && static_cast<std::size_t>(written) < buffer.size()) {
            return std::wstring(buffer.data(), static_cast<std::size_t>(written));
        }
        if (buffer.size() >= kLimit) return std::wstring(buffer.data()) + L"...";
        buffer.resize(buffer.size() * 2);
    }
}

void OnLog(void* context, host_abi::PluginObject* plugin, std::uint32_t level, const wchar_t* format, ...) {
    g_host.CheckCaller(g_logContext, context, plugin);
    const std::string levelText = std::to_string(level);
    if (format == nullptr) {
        g_host.Print(g_host.Json() ? "{\"event\":\"log\",\"level\":" + levelText + ",\"text\":null}"
                                   : "log " + levelText + " (null format)");
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::wstring line = FormatLogLine(format, arguments);
    va_end(arguments);
    const std::optional<int> state = g_host.Mode().watch ? AppStateOf(line) : std::nullopt;
    // In watch mode the text output shows the states on the status line only.
    if (g_host.Json()) {
        g_host.Print("{\"event\":\"log\",\"level\":" + levelText + ",\"text\":" + JsonString(line) + "}");
    } else if (!state) {
        g_host.Print("log " + levelText + " " + Utf8FromWide(line));
    }
    if (state) g_host.OnAppState(*state);
}

std::int32_t OnRequest(void* context, host_abi::PluginObject* plugin, const GUID* target, const std::uint8_t* message,
                       std::uint64_t length, std::uint8_t** reply, std::uint64_t* replyLength) {
    g_host.CheckCaller(g_requestContext, context, plugin);
    PrintMessage("request", message, length, target);
    // Answered with an empty reply: no buffer, length 0.
    if (reply) *reply = nullptr;
    if (replyLength) *replyLength = 0;
    return 0;
}

std::int32_t OnPost(void* context, host_abi::PluginObject* plugin, const std::uint8_t* message, std::uint64_t length) {
    g_host.CheckCaller(g_postContext, context, plugin);
    PrintMessage("post", message, length, nullptr);
    return 0;
}

// Ctrl+C, Ctrl+Break and closing the console end the wait; the plug-in is then released as usual.
BOOL WINAPI OnConsoleControl(DWORD) {
    g_host.RequestStop();
    return TRUE;
}

// ---------------------------------------------------------------------------

void SendRequest(host_abi::PluginObject* plugin, const Options& options) {
    GUID libraryId{};
    host_abi::SlotOf<host_abi::GuidFn>(plugin, host_abi::kGetLibraryId)(plugin, &libraryId);
    std::uint8_t target[16];
    std::memcpy(target, &libraryId, sizeof target);

    const std::vector<std::uint8_t> message = host_abi::FrameMessage(
        host_abi::RequestHeader(host_abi::OwnEndpointKind(options.hostType), target), options.request);

    g_host.NoteRequestSent();
    std::uint8_t* replyBytes = nullptr;
    std::uint64_t replyLength = 0;
    const std::int32_t result = host_abi::SlotOf<host_abi::ProcessMessageFn>(plugin, host_abi::kProcessMessage)(
        plugin, plugin, message.data(), message.size(), &replyBytes, &replyLength);
    const PluginReply reply = AdoptReply(replyBytes);
    const std::string code = ResultText(static_cast<std::uint32_t>(result));

    if (g_host.Json()) {
        std::string event = "{\"event\":\"result\",\"code\":\"" + code + "\"";
        if (!reply) {
            event += ",\"reply\":null,\"replyLength\":" + std::to_string(replyLength);
        } else {
            event += JsonPayloadFields("reply", reply.get(), replyLength);
            if (options.raw) event += ",\"raw\":\"" + Hex(reply.get(), replyLength) + "\"";
        }
        g_host.Print(event + "}");
        return;
    }
    Lines lines{"result " + code};
    if (!reply) {
        lines.push_back("reply none length=" + std::to_string(replyLength));
    } else {
        AppendPayload(lines, "reply", reply.get(), replyLength);
        if (options.raw) lines.push_back("raw " + std::to_string(replyLength) + " " + Hex(reply.get(), replyLength));
    }
    g_host.Print(lines);
}

void PrintCount(const char* event, std::uint32_t count) {
    g_host.Print(g_host.Json() ? "{\"event\":\"" + std::string(event) + "\",\"count\":" + std::to_string(count) + "}"
                               : std::string(event) + " " + std::to_string(count));
}

// Watch mode: waits for the end (Ctrl+C, --wait, --wait-for), sends the
// request again every --repeat seconds and keeps the console's status line
// ticking.
void Watch(host_abi::PluginObject* plugin, const Options& options) {
    constexpr auto kTick = std::chrono::milliseconds(100);
    // No end given: wait in long steps, which the clock can always represent.
    constexpr auto kLongStep = std::chrono::hours(1);
    const bool ticking = g_host.Mode().console && !g_host.Json();
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> nextSend;
    if (options.repeat) nextSend = start + *options.repeat;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (options.wait && now >= start + *options.wait) break;
        if (nextSend && now >= *nextSend) {
            SendRequest(plugin, options);
            *nextSend += *options.repeat;
        }
        Clock::time_point until = options.wait ? start + *options.wait : now + kLongStep;
        if (nextSend) until = std::min(until, *nextSend);
        if (ticking) until = std::min(until, now + kTick);
        if (g_host.WaitUntil(until, options.waitFor)) break;
        g_host.RefreshStatusLine();
    }
    g_host.FinishStatus();
}

// Standard error gets the reason and the system's text for the code; with
// --json, standard output gets it as an error event as well.
void ReportLoadFailure(const LoadFailure& failure) {
    std::string details;
    if (failure.code != 0) {
        const std::string message = SystemMessage(failure.code);
        details = "Windows error " + std::to_string(failure.code) + " (" + ResultText(failure.code) + ")" +
                  (message.empty() ? "" : ": " + message);
    }
    std::fprintf(stderr, "zorvhost: %s\n", failure.reason.c_str());
    if (!details.empty()) std::fprintf(stderr, "  %s\n", details.c_str());
    if (g_host.Json()) {
        std::string event = "{\"event\":\"error\",\"text\":" + JsonString(failure.reason);
        if (failure.code != 0) event += ",\"code\":\"" + ResultText(failure.code) + "\",\"details\":" + JsonString(details);
        g_host.Print(event + "}");
    }
}

int Run(const Options& options) {
    LoadedLibrary library;
    PluginReference plugin;
    if (const std::optional<LoadFailure> failure = LoadPlugin(options.pluginPath, options.hostType, &library, &plugin)) {
        ReportLoadFailure(*failure);
        return kExitLoadFailed;
    }
    g_host.plugin = plugin.get();

    host_abi::PluginObject* self = plugin.get();
    using host_abi::SetCallbackFn;
    host_abi::SlotOf<SetCallbackFn<host_abi::LogCallbackFn>>(self, host_abi::kSetLogCallback)(self, &OnLog,
                                                                                             &g_logContext);
    host_abi::SlotOf<SetCallbackFn<host_abi::RequestCallbackFn>>(self, host_abi::kSetRequestCallback)(
        self, &OnRequest, &g_requestContext);
    host_abi::SlotOf<SetCallbackFn<host_abi::PostCallbackFn>>(self, host_abi::kSetPostCallback)(self, &OnPost,
                                                                                               &g_postContext);

    if (options.hasRequest) SendRequest(self, options);
    if (options.watch) {
        Watch(self, options);
        PrintCount("notifications", static_cast<std::uint32_t>(g_host.Notifications()));
    } else if (options.wait) {
        g_host.WaitUntil(Clock::now() + *options.wait, options.waitFor);
        PrintCount("notifications", static_cast<std::uint32_t>(g_host.Notifications()));
    }
    PrintCount("release", plugin.Release());
    return g_host.Faults() == 0 ? kExitOk : kExitCallbackFault;
}

bool StdoutIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace
}  // namespace zorvhost

int wmain(int argc, wchar_t** argv) {
    using namespace zorvhost;
    // Line feeds only, on both streams, whatever the console's convention.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    Options options;
    const std::string error = ParseCommandLine(argc, argv, &options);
    if (!error.empty()) {
        std::fprintf(stderr, "zorvhost: %s\n%s; see zorvhost --help\n", error.c_str(), kUsageLine);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (options.version) {
        std::fputs("zorvhost " ZORVHOST_VERSION "\n", stdout);
        return kExitOk;
    }
    std::optional<TimeStamps> timeStamps;
    if (options.watch) timeStamps = options.timeStamps.value_or(TimeStamps::Elapsed);
    g_host.Configure(
        {options.json ? OutputFormat::Json : OutputFormat::Text, options.watch, StdoutIsConsole(), timeStamps});
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    return Run(options);
}