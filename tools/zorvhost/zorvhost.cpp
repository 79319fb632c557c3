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
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MessageFraming.h"
#include "TavroValueSet.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitLoadFailed = 3;
constexpr int kExitCallbackFault = 4;

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The plug-in as the host sees it: an object whose first word points to a
// table of 32 operations. Slot index = operation number - 1.

using Slot = void (*)();
struct PluginObject {
    const Slot* vtable;
};

enum SlotIndex : std::size_t {
    kSlotRelease = 2,
    kSlotGetLibraryId = 3,
    kSlotSetLogCallback = 14,
    kSlotProcessMessage = 15,
    kSlotSetRequestCallback = 16,
    kSlotSetPostCallback = 26,
};

using QueryLibraryFn = void* (*)(std::uint32_t hostType);
using LogCallbackFn = void (*)(void* context, void* plugin, std::uint32_t level, const wchar_t* format, ...);
using RequestCallbackFn = std::int32_t (*)(void* context, void* plugin, const GUID* target,
                                           const std::uint8_t* message, std::uint64_t length,
                                           std::uint8_t** reply, std::uint64_t* replyLength);
using PostCallbackFn = std::int32_t (*)(void* context, void* plugin, const std::uint8_t* message,
                                        std::uint64_t length);

using ReleaseFn = std::uint32_t (*)(void* self);
using GetLibraryIdFn = void (*)(void* self, GUID* id);
template <typename Callback>
using SetCallbackFn = void (*)(void* self, Callback callback, void* context);
using ProcessMessageFn = std::int32_t (*)(void* self, void* sender, const std::uint8_t* message, std::uint64_t length,
                                          std::uint8_t** reply, std::uint64_t* replyLength);

template <typename Fn>
Fn SlotOf(void* plugin, SlotIndex index) {
    return reinterpret_cast<Fn>(static_cast<PluginObject*>(plugin)->vtable[index]);
}

// ---------------------------------------------------------------------------
// Text and JSON output: UTF-8, one item per line, flushed line by line.

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void AppendHexByte(std::string& out, unsigned byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += kDigits[(byte >> 4) & 0xF];
    out += kDigits[byte & 0xF];
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) AppendHexByte(out, bytes[i]);
    return out;
}

// Bare and Quoted are the text output's forms, Json the inside of a JSON string.
enum class Quoting { Bare, Quoted, Json };

// Control characters become \xNN (JSON: \u00NN) and lone surrogates \uXXXX so
// that every item stays on one line and every unit stays visible; quoted texts
// also escape the quote and the backslash.
void AppendEscapedUnit(std::string& out, char32_t code, Quoting quoting) {
    if (code < 0x20 || code == 0x7F) {
        out += quoting == Quoting::Json ? "\\u00" : "\\x";
        AppendHexByte(out, static_cast<unsigned>(code));
    } else if (quoting != Quoting::Bare && (code == '"' || code == '\\')) {
        out += '\\';
        out += static_cast<char>(code);
    } else {
        AppendUtf8(out, code);
    }
}

std::string Utf8FromWide(const wchar_t* units, std::size_t count, Quoting quoting) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t unit = static_cast<std::uint16_t>(units[i]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const char32_t next = i + 1 < count ? static_cast<std::uint16_t>(units[i + 1]) : 0;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        } else {
            AppendEscapedUnit(out, unit, quoting);
        }
    }
    return out;
}

std::string Utf8FromWide(std::wstring_view text, Quoting quoting = Quoting::Bare) {
    return Utf8FromWide(text.data(), text.size(), quoting);
}

std::string JsonString(std::wstring_view text) { return "\"" + Utf8FromWide(text, Quoting::Json) + "\""; }

// Already UTF-8 texts of our own (messages, hex, GUIDs).
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char byte : text) {
        if (byte < 0x80) {
            AppendEscapedUnit(out, byte, Quoting::Json);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out + "\"";
}

// Keys are 8-bit texts: the text output shows bytes outside printable ASCII
// as \xNN; JSON reads each byte as the character U+0000 to U+00FF.
std::string QuotedKey(const std::string& key, Quoting quoting) {
    std::string out = "\"";
    for (unsigned char byte : key) {
        if (byte >= 0x80 && quoting != Quoting::Json) {
            out += "\\x";
            AppendHexByte(out, byte);
        } else {
            AppendEscapedUnit(out, byte, quoting);
        }
    }
    return out + "\"";
}

std::string GuidText(const GUID& id) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

std::string ResultText(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

using Lines = std::vector<std::string>;

const char* TypeName(ValueType type) {
    switch (type) {
    case ValueType::Byte: return "Byte";
    case ValueType::Blob: return "Blob";
    case ValueType::Int32: return "Int32";
    case ValueType::WString: return "WString";
    case ValueType::ValueSet: return "ValueSet";
    default: return nullptr;
    }
}

std::string TypeText(ValueType type) {
    const char* name = TypeName(type);
    return name ? std::string(name) : "Tag" + std::to_string(static_cast<unsigned>(type));
}

// The number of a Byte or Int32 value whose size fits its type.
std::optional<std::int32_t> NumberOf(const TavroValueSet::ZorvValue& value) {
    const std::uint8_t* data = value.GetData();
    const std::uint32_t size = value.GetSize();
    if (value.GetType() == ValueType::Byte && size == 1) return data[0];
    if (value.GetType() == ValueType::Int32 && size == 4) {
        const std::uint32_t bits = data[0] | (data[1] << 8) | (data[2] << 16) |
                                   (static_cast<std::uint32_t>(data[3]) << 24);
        return static_cast<std::int32_t>(bits);
    }
    return std::nullopt;
}

// The UTF-16 units of a WString value; an odd last byte is left out.
std::vector<wchar_t> UnitsOf(const TavroValueSet::ZorvValue& value) {
    std::vector<wchar_t> units(value.GetSize() / 2);
    if (!units.empty()) std::memcpy(units.data(), value.GetData(), units.size() * 2);
    return units;
}

std::string ValueText(const TavroValueSet::ZorvValue& value) {
    const std::uint8_t* data = value.GetData();
    const std::uint32_t size = value.GetSize();
    if (const std::optional<std::int32_t> number = NumberOf(value)) return std::to_string(*number);
    if (value.GetType() == ValueType::WString) {
        const std::vector<wchar_t> units = UnitsOf(value);
        std::string text = "\"" + Utf8FromWide(units.data(), units.size(), Quoting::Quoted) + "\"";
        if (size % 2 != 0) text += " odd-length=" + std::to_string(size);
        return text;
    }
    if (value.GetType() == ValueType::Blob) return Hex(data, size);
    // A block tag without a name of its own, or a size that does not fit the type.
    return "length=" + std::to_string(size) + " " + Hex(data, size);
}

void AppendSet(Lines& lines, const TavroValueSet& set, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const TavroValueSet::Entry& entry : set.Entries()) {
        const ValueType type = entry.value.GetType();
        const std::string line = indent + QuotedKey(std::string(entry.key), Quoting::Quoted) + " " + TypeText(type);
        if (type == ValueType::ValueSet) {
            lines.push_back(line + " {");
            AppendSet(lines, *entry.value.GetValueSet(), depth + 1);
            lines.push_back(indent + "}");
        } else {
            const std::string value = ValueText(entry.value);
            lines.push_back(value.empty() ? line : line + " " + value);
        }
    }
}

std::string JsonSet(const TavroValueSet& set);

// {"type":...,"value":...} when the size fits the type; otherwise "length"
// and "hex" take the place of "value".
std::string JsonValue(const TavroValueSet::ZorvValue& value) {
    const ValueType type = value.GetType();
    const std::uint32_t size = value.GetSize();
    std::string out = "{\"type\":" + JsonString(TypeText(type));
    if (type == ValueType::ValueSet) {
        out += ",\"value\":" + JsonSet(*value.GetValueSet());
    } else if (const std::optional<std::int32_t> number = NumberOf(value)) {
        out += ",\"value\":" + std::to_string(*number);
    } else if (type == ValueType::WString) {
        const std::vector<wchar_t> units = UnitsOf(value);
        out += ",\"value\":" + JsonString(std::wstring_view(units.data(), units.size()));
        if (size % 2 != 0) out += ",\"oddLength\":" + std::to_string(size);
    } else if (type == ValueType::Blob) {
        out += ",\"value\":\"" + Hex(value.GetData(), size) + "\"";
    } else {
        out += ",\"length\":" + std::to_string(size) + ",\"hex\":\"" + Hex(value.GetData(), size) + "\"";
    }
    return out + "}";
}

std::string JsonSet(const TavroValueSet& set) {
    std::string out = "{";
    for (const TavroValueSet::Entry& entry : set.Entries()) {
        if (out.size() > 1) out += ',';
        out += QuotedKey(std::string(entry.key), Quoting::Json) + ":" + JsonValue(entry.value);
    }
    return out + "}";
}

// Reads the bytes as a value set; false when they do not read as one.
bool ReadSet(const std::uint8_t* bytes, std::uint64_t length, TavroValueSet* set) {
    return length <= static_cast<std::uint64_t>(INT32_MAX) &&
           set->Deserialize(bytes, static_cast<std::int32_t>(length));
}

// Appends "<title> {", the set's entries and "}", or "<title> malformed ..."
// when the bytes do not read as a value set.
void AppendPayload(Lines& lines, const std::string& title, const std::uint8_t* bytes, std::uint64_t length) {
    TavroValueSet set;
    if (!ReadSet(bytes, length, &set)) {
        lines.push_back(title + " malformed length=" + std::to_string(length) + " " +
                        Hex(bytes, static_cast<std::size_t>(length)));
        return;
    }
    lines.push_back(title + " {");
    AppendSet(lines, set, 1);
    lines.push_back("}");
}

std::string JsonMalformed(const std::uint8_t* bytes, std::uint64_t length) {
    return "{\"length\":" + std::to_string(length) + ",\"hex\":" +
           (bytes ? "\"" + Hex(bytes, static_cast<std::size_t>(length)) + "\"" : std::string("null")) + "}";
}

// ,"<name>":{set} or, when the bytes do not read as a value set,
// ,"<name>":null,"malformed":{"length":...,"hex":...}.
std::string JsonPayloadFields(const char* name, const std::uint8_t* bytes, std::uint64_t length) {
    TavroValueSet set;
    if (!ReadSet(bytes, length, &set)) {
        return ",\"" + std::string(name) + "\":null,\"malformed\":" + JsonMalformed(bytes, length);
    }
    return ",\"" + std::string(name) + "\":" + JsonSet(set);
}

// ---------------------------------------------------------------------------
// Update check status, from the plug-in's "[OnAppUpdateStatusInfo] <state>"
// log lines: one per application per polling pass, in the bundle's order.

const wchar_t kAppStatePrefix[] = L"[OnAppUpdateStatusInfo] ";
constexpr int kStateDropped = 16;

std::optional<int> AppStateOf(std::wstring_view line) {
    const std::size_t prefixLength = std::size(kAppStatePrefix) - 1;
    if (line.size() <= prefixLength || line.substr(0, prefixLength) != kAppStatePrefix) return std::nullopt;
    std::wstring_view digits = line.substr(prefixLength);
    const bool negative = digits.front() == L'-';
    if (negative) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    long long value = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

std::string StateName(int state) {
    switch (state) {
    case 1: case 2: case 3: case 5: case 6: return "working";
    case 4: return "update available";
    case 7: return "downloading";
    case 8: case 9: case 10: case 11: case 12: return "download/install step " + std::to_string(state);
    case 13: return "installing";
    case 14: case 16: return "nothing to do";
    case 17: return "failed";
    default: return "state " + std::to_string(state);
    }
}

// The latest known state of each application. The driver pauses about 10 ms
// between the applications of a pass and 250 ms between passes, so a longer
// silence than kPassGap means that the next line starts a new pass at the
// first application. An application reported as 16 leaves the check, and the
// ones after it move up by one place in the next pass.
class AppStates {
public:
    static constexpr Clock::duration kPassGap = std::chrono::milliseconds(125);

    void Add(int state, Clock::time_point at) {
        if (!states_.empty() && at - lastAt_ >= kPassGap) {
            states_.erase(std::remove(states_.begin(), states_.end(), kStateDropped), states_.end());
            position_ = 0;
        }
        if (position_ < states_.size()) {
            states_[position_] = state;
        } else {
            states_.push_back(state);
        }
        ++position_;
        lastAt_ = at;
    }

    void Clear() {
        states_.clear();
        position_ = 0;
    }

    const std::vector<int>& States() const { return states_; }

private:
    std::vector<int> states_;
    std::size_t position_ = 0;  // the next line's place in the current pass
    Clock::time_point lastAt_;
};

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
};

class HostState {
public:
    // Set before the first callback is registered; callbacks on the plug-in's
    // threads read it.
    std::atomic<void*> plugin{nullptr};

    // Called once, before the first callback is registered; read-only afterwards.
    void Configure(const OutputMode& mode) { mode_ = mode; }
    const OutputMode& Mode() const { return mode_; }
    bool Json() const { return mode_.format == OutputFormat::Json; }

    // Writes the lines as one block, so items from different threads never interleave.
    void Print(const Lines& lines) {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteLines(lines);
    }
    void Print(const std::string& line) { Print(Lines{line}); }

    void PrintError(const std::string& text) {
        Print(Json() ? "{\"event\":\"error\",\"text\":" + JsonString(text) + "}" : "error " + text);
    }

    // Checks the context and plug-in pointer that a callback received; a
    // mismatch is printed and counted as a fault.
    void CheckCaller(const CallbackContext& expected, void* context, void* receivedPlugin) {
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
        for (const std::string& line : lines) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (statusShown) DrawStatusLine(Clock::now());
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
        std::string line = StatusItem(false, now);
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

struct MessageHeaderFields {
    framing::MessageHeader header;
    GUID target;
    bool reserved;  // the reserved bytes are not all zero
};

MessageHeaderFields ReadHeader(const std::uint8_t* message) {
    MessageHeaderFields fields;
    std::memcpy(&fields.header, message, sizeof fields.header);
    std::memcpy(&fields.target, fields.header.Target, sizeof fields.target);
    const std::uint8_t zeros[sizeof fields.header.Reserved] = {};
    fields.reserved = std::memcmp(fields.header.Reserved, zeros, sizeof zeros) != 0;
    return fields;
}

bool TargetDiffers(const GUID* targetArgument, const GUID& target) {
    return targetArgument != nullptr && std::memcmp(targetArgument, &target, sizeof target) != 0;
}

// Header fields, then the payload set; shared by posts and requests.
Lines MessageText(const char* kind, const std::uint8_t* message, std::uint64_t length, const GUID* targetArgument) {
    Lines lines;
    if (message == nullptr || length < framing::kHeaderSize) {
        lines.push_back(std::string(kind) + " malformed length=" + std::to_string(length) +
                        (message ? " " + Hex(message, static_cast<std::size_t>(length)) : std::string(" null")));
        return lines;
    }
    const MessageHeaderFields fields = ReadHeader(message);
    const framing::MessageHeader& header = fields.header;
    std::string title = std::string(kind) + " type=" + std::to_string(header.MessageType) +
                        " source=" + std::to_string(header.SourceKind) +
                        " destination=" + std::to_string(header.DestinationKind) +
                        " marker=" + std::to_string(header.Marker) + " target=" + GuidText(fields.target);
    if (fields.reserved) title += " reserved=" + Hex(header.Reserved, sizeof header.Reserved);
    if (TargetDiffers(targetArgument, fields.target)) title += " target-argument=" + GuidText(*targetArgument);
    AppendPayload(lines, title, message + framing::kHeaderSize, length - framing::kHeaderSize);
    return lines;
}

std::string MessageJson(const char* kind, const std::uint8_t* message, std::uint64_t length,
                        const GUID* targetArgument) {
    std::string out = "{\"event\":\"" + std::string(kind) + "\"";
    if (message == nullptr || length < framing::kHeaderSize) {
        return out + ",\"malformed\":" + JsonMalformed(message, length) + "}";
    }
    const MessageHeaderFields fields = ReadHeader(message);
    const framing::MessageHeader& header = fields.header;
    out += ",\"type\":" + std::to_string(header.MessageType) + ",\"source\":" + std::to_string(header.SourceKind) +
           ",\"destination\":" + std::to_string(header.DestinationKind) +
           ",\"marker\":" + std::to_string(header.Marker) + ",\"target\":\"" + GuidText(fields.target) + "\"";
    if (fields.reserved) out += ",\"reserved\":\"" + Hex(header.Reserved, sizeof header.Reserved) + "\"";
    if (TargetDiffers(targetArgument, fields.target)) {
        out += ",\"targetArgument\":\"" + GuidText(*targetArgument) + "\"";
    }
    return out + JsonPayloadFields("payload", message + framing::kHeaderSize, length - framing::kHeaderSize) + "}";
}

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

void OnLog(void* context, void* plugin, std::uint32_t level, const wchar_t* format, ...) {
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

std::int32_t OnRequest(void* context, void* plugin, const GUID* target, const std::uint8_t* message,
                       std::uint64_t length, std::uint8_t** reply, std::uint64_t* replyLength) {
    g_host.CheckCaller(g_requestContext, context, plugin);
    PrintMessage("request", message, length, target);
    // Answered with an empty reply: no buffer, length 0.
    if (reply) *reply = nullptr;
    if (replyLength) *replyLength = 0;
    return 0;
}

std::int32_t OnPost(void* context, void* plugin, const std::uint8_t* message, std::uint64_t length) {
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
// Resources.

class LoadedLibrary {
public:
    explicit LoadedLibrary(const wchar_t* path) : module_(LoadLibraryW(path)) {}
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() {
        if (module_) FreeLibrary(module_);
    }
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

// The one reference that QueryLibrary hands out.
class PluginReference {
public:
    explicit PluginReference(void* plugin) : plugin_(plugin) {}
    PluginReference(const PluginReference&) = delete;
    PluginReference& operator=(const PluginReference&) = delete;
    ~PluginReference() {
        if (plugin_) Release();
    }
    void* get() const { return plugin_; }
    std::uint32_t Release() {
        void* plugin = plugin_;
        plugin_ = nullptr;
        return SlotOf<ReleaseFn>(plugin, kSlotRelease)(plugin);
    }

private:
    void* plugin_;
};

// ---------------------------------------------------------------------------
// Command line.

struct Options {
    std::uint32_t hostType = 1;
    std::optional<std::chrono::seconds> wait;
    std::optional<int> waitFor;
    std::optional<std::chrono::seconds> repeat;
    bool raw = false;
    bool json = false;
    bool watch = false;
    bool help = false;
    const wchar_t* pluginPath = nullptr;
    TavroValueSet request;
    bool hasRequest = false;
};

const char kUsage[] =
    "usage: zorvhost [options] PLUGIN.dll [Key[:type]=Value ...]\n"
    "       zorvhost watch [options] PLUGIN.dll [Key[:type]=Value ...]\n"
    "Loads a plug-in DLL, registers log, request and post callbacks, sends one\n"
    "request message built from the Key=Value arguments (none: no request) and\n"
    "prints the result code, the reply set, log lines, posts and requests.\n"
    "\n"
    "watch keeps the plug-in loaded until Ctrl+C (or --wait, --wait-for), prints\n"
    "notifications as they arrive and, while an update check runs, one status\n"
    "line: the time since the request and each application's state, in the\n"
    "updater's order, from the plug-in's \"[OnAppUpdateStatusInfo] <state>\" lines:\n"
    "  checking 3.2s  apps: working, downloading, update available\n"
    "On a console the line is rewritten in place; otherwise every change is a\n"
    "line of its own. The check's notification closes it with \"checked ...\".\n"
    "The state lines themselves are not printed (with --json they are). The\n"
    "updater is polled one application after the other; a pause of 125 ms or\n"
    "more between two state lines starts the next pass at the first application.\n"
    "\n"
    "  --host-type N     host type passed to QueryLibrary (default 1)\n"
    "  --wait SECONDS    keep the plug-in loaded that long and print notifications\n"
    "                    (watch: stop after that long)\n"
    "  --wait-for N      with --wait, or watch: stop once N posts/requests arrived\n"
    "  --repeat SECONDS  watch: send the request again every SECONDS\n"
    "  --json            JSON Lines: each event one JSON object on a line of its\n"
    "                    own, with \"event\" first: log, result, post, request,\n"
    "                    error, status (watch), notifications, release\n"
    "  --raw             also print the reply bytes in hex\n"
    "  --help            this text\n"
    "Types: wstr (default), i32 (signed decimal), byte (0-255), blob (hex bytes).\n"
    "Exit codes: 0 run completed (whatever the plug-in's result), 2 usage error,\n"
    "3 plug-in or export not loadable, 4 a callback got a wrong context or plug-in.\n"
    "Examples:\n"
    "  zorvhost TrellanPlugin.dll Cmd=GetUpdateInfo App=VELTRANE\n"
    "  zorvhost --wait 60 --wait-for 1 TrellanPlugin.dll Cmd=DoUpdateCheck App=VELTRANE\n"
    "  zorvhost watch --wait-for 1 TrellanPlugin.dll Cmd=DoUpdateCheck App=Lumora\n"
    "  zorvhost watch --wait 1800 --repeat 300 TrellanPlugin.dll Cmd=DoUpdateCheck App=VELTRANE\n"
    "  zorvhost --json TrellanPlugin.dll Cmd=GetUpdateInfo App=VELTRANE\n";

template <typename Number>
bool ParseNumber(const std::wstring& text, long long low, long long high, Number* out) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    errno = 0;
    const long long value = std::wcstoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != L'\0' || value < low || value > high) return false;
    *out = static_cast<Number>(value);
    return true;
}

bool ParseHexBytes(const std::wstring& text, std::vector<std::uint8_t>* bytes) {
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned byte = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const wchar_t c = text[j];
            const unsigned digit = (c >= L'0' && c <= L'9')   ? c - L'0'
                                   : (c >= L'a' && c <= L'f') ? c - L'a' + 10
                                   : (c >= L'A' && c <= L'F') ? c - L'A' + 10
                                                               : 16;
            if (digit == 16) return false;
            byte = byte * 16 + digit;
        }
        bytes->push_back(static_cast<std::uint8_t>(byte));
    }
    return true;
}

// Adds one Key[:type]=Value argument to the request; returns an error text or empty.
std::string AddRequestEntry(const std::wstring& argument, TavroValueSet* request) {
    const std::size_t equals = argument.find(L'=');
    std::wstring name = argument.substr(0, equals);
    const std::wstring value = argument.substr(equals + 1);
    std::wstring type = L"wstr";
    const std::size_t colon = name.rfind(L':');
    if (colon != std::wstring::npos) {
        type = name.substr(colon + 1);
        name.resize(colon);
    }
    std::string key;
    for (wchar_t unit : name) {
        if (static_cast<std::uint16_t>(unit) > 0xFF) return "key is not 8-bit text: " + Utf8FromWide(name);
        key += static_cast<char>(unit);
    }
    if (key.size() > TavroValueSet::kMaxKeyLength) return "key longer than 255 bytes";

    if (type == L"wstr") {
        request->SetString(key, value);
    } else if (type == L"i32") {
        std::int32_t number = 0;
        if (!ParseNumber(value, INT32_MIN, INT32_MAX, &number)) return "not an i32: " + Utf8FromWide(value);
        request->SetValue(key, TavroValueSet::ZorvValue(number));
    } else if (type == L"byte") {
        std::uint8_t byte = 0;
        if (!ParseNumber(value, 0, 255, &byte)) return "not a byte: " + Utf8FromWide(value);
        request->SetValue(key, TavroValueSet::ZorvValue(byte));
    } else if (type == L"blob") {
        std::vector<std::uint8_t> bytes;
        if (!ParseHexBytes(value, &bytes)) return "not hex bytes: " + Utf8FromWide(value);
        request->SetBlob(key, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    } else {
        return "unknown type: " + Utf8FromWide(type);
    }
    return {};
}

bool ParseSeconds(const std::wstring& text, long long low, std::chrono::seconds* out) {
    long long seconds = 0;
    if (!ParseNumber(text, low, 24 * 3600, &seconds)) return false;
    *out = std::chrono::seconds(seconds);
    return true;
}

// Returns an error text, empty when the command line is usable.
std::string ParseOptions(int argc, wchar_t** argv, Options* options) {
    int i = 1;
    if (i < argc && std::wcscmp(argv[i], L"watch") == 0) {
        options->watch = true;
        ++i;
    }
    for (; i < argc && std::wcsncmp(argv[i], L"--", 2) == 0; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--help") {
            options->help = true;
            return {};
        }
        if (option == L"--raw") {
            options->raw = true;
            continue;
        }
        if (option == L"--json") {
            options->json = true;
            continue;
        }
        if (i + 1 >= argc) return "missing value for " + Utf8FromWide(option);
        const std::wstring value = argv[++i];
        std::chrono::seconds seconds{};
        if (option == L"--host-type") {
            if (!ParseNumber(value, 0, UINT32_MAX, &options->hostType)) return "bad --host-type";
        } else if (option == L"--wait") {
            if (!ParseSeconds(value, 0, &seconds)) return "bad --wait";
            options->wait = seconds;
        } else if (option == L"--wait-for") {
            int count = 0;
            if (!ParseNumber(value, 1, INT32_MAX, &count)) return "bad --wait-for";
            options->waitFor = count;
        } else if (option == L"--repeat") {
            if (!ParseSeconds(value, 1, &seconds)) return "bad --repeat";
            options->repeat = seconds;
        } else {
            return "unknown option " + Utf8FromWide(option);
        }
    }
    if (options->waitFor && !options->wait && !options->watch) return "--wait-for needs --wait or watch";
    if (options->repeat && !options->watch) return "--repeat needs watch";
    if (i >= argc) return "no plug-in given";
    options->pluginPath = argv[i++];
    for (; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument.find(L'=') == std::wstring::npos) return "not Key=Value: " + Utf8FromWide(argument);
        const std::string error = AddRequestEntry(argument, &options->request);
        if (!error.empty()) return error;
        options->hasRequest = true;
    }
    if (options->repeat && !options->hasRequest) return "--repeat needs a request";
    return {};
}

// ---------------------------------------------------------------------------

void SendRequest(void* plugin, const Options& options) {
    GUID libraryId{};
    SlotOf<GetLibraryIdFn>(plugin, kSlotGetLibraryId)(plugin, &libraryId);
    std::uint8_t target[16];
    std::memcpy(target, &libraryId, sizeof target);

    std::size_t length = 0;
    const framing::MallocBuffer message = framing::FrameMessage(
        framing::RequestHeader(framing::OwnEndpointKind(options.hostType), target), options.request, &length);

    g_host.NoteRequestSent();
    std::uint8_t* replyBytes = nullptr;
    std::uint64_t replyLength = 0;
    const std::int32_t result = SlotOf<ProcessMessageFn>(plugin, kSlotProcessMessage)(
        plugin, plugin, message.get(), length, &replyBytes, &replyLength);
    const framing::MallocBuffer reply(replyBytes);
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
void Watch(void* plugin, const Options& options) {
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

int Run(const Options& options) {
    LoadedLibrary library(options.pluginPath);
    if (!library.get()) {
        g_host.PrintError("cannot load " + Utf8FromWide(options.pluginPath) + ": " + ResultText(GetLastError()));
        return kExitLoadFailed;
    }
    const auto queryLibrary =
        reinterpret_cast<QueryLibraryFn>(reinterpret_cast<void (*)()>(GetProcAddress(library.get(), "QueryLibrary")));
    if (!queryLibrary) {
        g_host.PrintError("no QueryLibrary export: " + ResultText(GetLastError()));
        return kExitLoadFailed;
    }
    PluginReference plugin(queryLibrary(options.hostType));
    if (!plugin.get()) {
        g_host.PrintError("QueryLibrary returned no plug-in");
        return kExitLoadFailed;
    }
    g_host.plugin = plugin.get();

    void* self = plugin.get();
    SlotOf<SetCallbackFn<LogCallbackFn>>(self, kSlotSetLogCallback)(self, &OnLog, &g_logContext);
    SlotOf<SetCallbackFn<RequestCallbackFn>>(self, kSlotSetRequestCallback)(self, &OnRequest, &g_requestContext);
    SlotOf<SetCallbackFn<PostCallbackFn>>(self, kSlotSetPostCallback)(self, &OnPost, &g_postContext);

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

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    Options options;
    const std::string error = ParseOptions(argc, argv, &options);
    if (options.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "zorvhost: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    }
    g_host.Configure({options.json ? OutputFormat::Json : OutputFormat::Text, options.watch, StdoutIsConsole()});
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    return Run(options);
}
