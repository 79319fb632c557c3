// zorvhost: a console host that loads a Zorv plug-in DLL the way the host
// service does, sends it one request and prints everything that comes back;
// and with `diagnose`, a read-only account of what the plug-in will find on
// the machine.
//
// It talks to the plug-in only through the binary contract, as the hosts'
// own declarations in tools/host_abi state it: the QueryLibrary export, the
// interface's vtable called by slot index with `this` first, the 32-byte
// message header and the value-set byte form. None of the plug-in
// framework's declarations take part in that, so a layout mistake on either
// side shows up here instead of cancelling out. The diagnosis alone links
// the plug-in's registry reader, version parsing and front-end path, so that
// it reads the updater's state exactly as the plug-in reads it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "AppStates.h"
#include "BoundaryBuffers.h"
#include "CommandLine.h"
#include "Diagnose.h"
#include "ExitCodes.h"
#include "Formatting.h"
#include "HostState.h"
#include "MessageBytes.h"
#include "PluginAbi.h"
#include "PluginCallbacks.h"
#include "PluginLibrary.h"

namespace zorvhost {
namespace {

HostState g_host;

// Ctrl+C, Ctrl+Break and closing the console end the wait; the plug-in is then released as usual.
BOOL WINAPI OnConsoleControl(DWORD) {
    g_host.RequestStop();
    return TRUE;
}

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
        AppendPayload(&lines, "reply", reply.get(), replyLength);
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
        if (failure.code != 0)
            event += ",\"code\":\"" + ResultText(failure.code) + "\",\"details\":" + JsonString(details);
        g_host.Print(event + "}");
    }
}

int Run(const Options& options) {
    LoadedLibrary library;
    PluginReference plugin;
    if (const std::optional<LoadFailure> failure = LoadPlugin(options.pluginPath, options.hostType, &library,
                                                              &plugin)) {
        ReportLoadFailure(*failure);
        return kExitLoadFailed;
    }
    host_abi::PluginObject* self = plugin.get();
    RegisterCallbacks(self, &g_host);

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
        std::fprintf(stderr, "zorvhost: %s\n%s; see zorvhost --help\n", error.c_str(),
                     options.diagnose ? kDiagnoseUsageLine : kUsageLine);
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
    if (options.diagnose) return RunDiagnose({options.json, options.connect, options.all, options.pluginPath});
    std::optional<TimeStamps> timeStamps;
    if (options.watch) timeStamps = options.timeStamps.value_or(TimeStamps::Elapsed);
    g_host.Configure(
        {options.json ? OutputFormat::Json : OutputFormat::Text, options.watch, StdoutIsConsole(), timeStamps});
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    return Run(options);
}