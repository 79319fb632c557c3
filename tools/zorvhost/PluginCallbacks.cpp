#include "PluginCallbacks.h"

#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "AppStates.h"
#include "Formatting.h"

namespace zorvhost {

namespace {

// Separate objects, because the address is what gets compared: a context handed to the wrong
// callback is noticed.
CallbackContext g_logContext{"log"};
CallbackContext g_requestContext{"request"};
CallbackContext g_postContext{"post"};
// Set before the callbacks are registered.
HostState* g_host = nullptr;

void PrintMessage(const char* kind, const std::uint8_t* message, std::uint64_t length, const GUID* targetArgument) {
    g_host->PrintNotification(g_host->Json() ? Lines{MessageJson(kind, message, length, targetArgument)}
                                             : MessageText(kind, message, length, targetArgument));
}

// The plug-in formats in the MSVC convention (%s takes a wide text); the C
// runtime's _vsnwprintf reads it that way, unlike the standard names that the
// mingw headers may route to their own formatter.
std::wstring FormatLogLine(const wchar_t* format, va_list arguments) {
    // Cuts off very long lines, and also ends the loop for a format that fails at every size,
    // since a negative result is taken as "too small".
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list attempt;
        // Formatting uses up the argument list, so each attempt needs a fresh copy.
        va_copy(attempt, arguments);
        const int written = _vsnwprintf(buffer.data(), buffer.size() - 1, format, attempt);
        va_end(attempt);
        // A text that exactly fills the count is left without a terminator. With 256 units, 255
        // characters still fit; 256 give a negative result and a second try with 512.
        buffer.back() = L'\0';
        if (written >= 0 && static_cast<std::size_t>(written) < buffer.size()) {
            return std::wstring(buffer.data(), static_cast<std::size_t>(written));
        }
        if (buffer.size() >= kLimit) return std::wstring(buffer.data()) + L"...";
        buffer.resize(buffer.size() * 2);
    }
}

void OnLog(void* context, host_abi::PluginObject* plugin, std::uint32_t level, const wchar_t* format, ...) noexcept {
    g_host->CheckCaller(g_logContext, context, plugin);
    const std::string levelText = std::to_string(level);
    if (format == nullptr) {
        g_host->Print(g_host->Json() ? "{\"event\":\"log\",\"level\":" + levelText + ",\"text\":null}"
                                     : "log " + levelText + " (null format)");
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::wstring line = FormatLogLine(format, arguments);
    va_end(arguments);
    const std::optional<int> state = g_host->Mode().watch ? AppStateOf(line) : std::nullopt;
    // In watch mode the text output shows the states on the status line only.
    if (g_host->Json()) {
        g_host->Print("{\"event\":\"log\",\"level\":" + levelText + ",\"text\":" + JsonString(line) + "}");
    } else if (!state) {
        g_host->Print("log " + levelText + " " + Utf8FromWide(line));
    }
    if (state) g_host->OnAppState(*state);
}

std::int32_t OnRequest(void* context, host_abi::PluginObject* plugin, const GUID* target, const std::uint8_t* message,
                       std::uint64_t length, std::uint8_t** reply, std::uint64_t* replyLength) noexcept {
    g_host->CheckCaller(g_requestContext, context, plugin);
    PrintMessage("request", message, length, target);
    // Answered with an empty reply: no buffer, length 0.
    if (reply) *reply = nullptr;
    // Either output pointer may be null; each is tested by itself.
    if (replyLength) *replyLength = 0;
    return 0;
}

std::int32_t OnPost(void* context, host_abi::PluginObject* plugin, const std::uint8_t* message,
                    std::uint64_t length) noexcept {
    g_host->CheckCaller(g_postContext, context, plugin);
    PrintMessage("post", message, length, nullptr);
    return 0;
}

}  // namespace

void RegisterCallbacks(host_abi::PluginObject* plugin, HostState* host) {
    // Both pointers are set before the first registration, since a callback may arrive as soon as
    // it is registered and uses them at once.
    g_host = host;
    host->plugin = plugin;
    host_abi::SetCallback<host_abi::LogCallbackFn>(plugin, host_abi::kSetLogCallback, &OnLog, &g_logContext);
    host_abi::SetCallback<host_abi::RequestCallbackFn>(plugin, host_abi::kSetRequestCallback, &OnRequest,
                                                       &g_requestContext);
    host_abi::SetCallback<host_abi::PostCallbackFn>(plugin, host_abi::kSetPostCallback, &OnPost, &g_postContext);
}

}  // namespace zorvhost
