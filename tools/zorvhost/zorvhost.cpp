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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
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
// Text output: UTF-8, one item per line, flushed line by line.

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

enum class Quoting { Bare, Quoted };

// Control characters become \xNN and lone surrogates \uXXXX so that every
// item stays on one line and every unit stays visible; quoted texts also
// escape the quote and the backslash.
void AppendEscapedUnit(std::string& out, char32_t code, Quoting quoting) {
    if (code < 0x20 || code == 0x7F) {
        out += "\\x";
        AppendHexByte(out, static_cast<unsigned>(code));
    } else if (quoting == Quoting::Quoted && (code == '"' || code == '\\')) {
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

// Keys are 8-bit texts; bytes outside printable ASCII are shown as \xNN.
std::string QuotedKey(const std::string& key) {
    std::string out = "\"";
    for (unsigned char byte : key) {
        if (byte >= 0x80) {
            out += "\\x";
            AppendHexByte(out, byte);
        } else {
            AppendEscapedUnit(out, byte, Quoting::Quoted);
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

std::string ValueText(const TavroValueSet::ZorvValue& value) {
    const std::uint8_t* data = value.GetData();
    const std::uint32_t size = value.GetSize();
    switch (value.GetType()) {
    case ValueType::Byte:
        if (size == 1) return std::to_string(data[0]);
        break;
    case ValueType::Int32:
        if (size == 4) {
            const std::uint32_t bits = data[0] | (data[1] << 8) | (data[2] << 16) |
                                       (static_cast<std::uint32_t>(data[3]) << 24);
            return std::to_string(static_cast<std::int32_t>(bits));
        }
        break;
    case ValueType::WString: {
        std::vector<wchar_t> units(size / 2);
        if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
        std::string text = "\"" + Utf8FromWide(units.data(), units.size(), Quoting::Quoted) + "\"";
        if (size % 2 != 0) text += " odd-length=" + std::to_string(size);
        return text;
    }
    case ValueType::Blob:
        return Hex(data, size);
    default:
        break;
    }
    // A block tag without a name of its own, or a size that does not fit the type.
    return "length=" + std::to_string(size) + " " + Hex(data, size);
}

void AppendSet(Lines& lines, const TavroValueSet& set, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const TavroValueSet::Entry& entry : set.Entries()) {
        const ValueType type = entry.value.GetType();
        const char* name = TypeName(type);
        std::string line = indent + QuotedKey(entry.key) + " " +
                           (name ? std::string(name) : "Tag" + std::to_string(static_cast<unsigned>(type)));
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

// Appends "<title> {", the set's entries and "}", or "<title> malformed ..."
// when the bytes do not read as a value set.
void AppendPayload(Lines& lines, const std::string& title, const std::uint8_t* bytes, std::uint64_t length) {
    TavroValueSet set;
    const bool readable = length <= static_cast<std::uint64_t>(INT32_MAX) &&
                          set.Deserialize(bytes, static_cast<std::int32_t>(length));
    if (!readable) {
        lines.push_back(title + " malformed length=" + std::to_string(length) + " " +
                        Hex(bytes, static_cast<std::size_t>(length)));
        return;
    }
    lines.push_back(title + " {");
    AppendSet(lines, set, 1);
    lines.push_back("}");
}

// ---------------------------------------------------------------------------
// State shared between the main thread and the plug-in's callback threads.

struct CallbackContext {
    const char* name;
};
CallbackContext g_logContext{"log"};
CallbackContext g_requestContext{"request"};
CallbackContext g_postContext{"post"};

class HostState {
public:
    // Set before the first callback is registered; callbacks on the plug-in's
    // threads read it.
    std::atomic<void*> plugin{nullptr};

    // Writes the lines as one block, so items from different threads never interleave.
    void Print(const Lines& lines) {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteLines(lines);
    }
    void Print(const std::string& line) { Print(Lines{line}); }

    // Checks the context and plug-in pointer that a callback received; a
    // mismatch is printed and counted as a fault.
    void CheckCaller(const CallbackContext& expected, void* context, void* receivedPlugin) {
        Lines errors;
        char text[96];
        if (context != &expected) {
            std::snprintf(text, sizeof text, "error %s callback: wrong context 0x%016llX", expected.name,
                          static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(context)));
            errors.push_back(text);
        }
        if (receivedPlugin != plugin.load()) {
            std::snprintf(text, sizeof text, "error %s callback: wrong plug-in 0x%016llX", expected.name,
                          static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(receivedPlugin)));
            errors.push_back(text);
        }
        if (errors.empty()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        faults_ += static_cast<int>(errors.size());
        WriteLines(errors);
    }

    void PrintNotification(const Lines& lines) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            WriteLines(lines);
            ++notifications_;
        }
        arrived_.notify_all();
    }

    // Waits until `count` notifications have arrived (for the whole time when
    // no count is given) or the time is up; returns how many arrived.
    int WaitForNotifications(std::chrono::seconds limit, std::optional<int> count) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, limit, [&] { return count && notifications_ >= *count; });
        return notifications_;
    }

    int Faults() {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_;
    }

private:
    void WriteLines(const Lines& lines) {
        for (const std::string& line : lines) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    }

    // Guards stdout, notifications_ and faults_: callbacks arrive on the
    // plug-in's threads while the main thread prints and waits.
    std::mutex mutex_;
    std::condition_variable arrived_;  // notified after notifications_ grows
    int notifications_ = 0;
    int faults_ = 0;
};

HostState g_host;

// Header fields, then the payload set; shared by posts and requests.
void PrintMessage(const char* kind, const std::uint8_t* message, std::uint64_t length, const GUID* targetArgument) {
    Lines lines;
    if (message == nullptr || length < framing::kHeaderSize) {
        lines.push_back(std::string(kind) + " malformed length=" + std::to_string(length) +
                        (message ? " " + Hex(message, static_cast<std::size_t>(length)) : std::string(" null")));
        g_host.PrintNotification(lines);
        return;
    }
    framing::MessageHeader header;
    std::memcpy(&header, message, sizeof header);
    GUID target;
    std::memcpy(&target, header.Target, sizeof target);

    std::string title = std::string(kind) + " type=" + std::to_string(header.MessageType) +
                        " source=" + std::to_string(header.SourceKind) +
                        " destination=" + std::to_string(header.DestinationKind) +
                        " marker=" + std::to_string(header.Marker) + " target=" + GuidText(target);
    const std::uint8_t zeros[sizeof header.Reserved] = {};
    if (std::memcmp(header.Reserved, zeros, sizeof zeros) != 0) {
        title += " reserved=" + Hex(header.Reserved, sizeof header.Reserved);
    }
    if (targetArgument != nullptr && std::memcmp(targetArgument, &target, sizeof target) != 0) {
        title += " target-argument=" + GuidText(*targetArgument);
    }
    AppendPayload(lines, title, message + framing::kHeaderSize, length - framing::kHeaderSize);
    g_host.PrintNotification(lines);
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
    if (format == nullptr) {
        g_host.Print("log " + std::to_string(level) + " (null format)");
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::wstring line = FormatLogLine(format, arguments);
    va_end(arguments);
    g_host.Print("log " + std::to_string(level) + " " + Utf8FromWide(line));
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
    bool raw = false;
    bool help = false;
    const wchar_t* pluginPath = nullptr;
    TavroValueSet request;
    bool hasRequest = false;
};

const char kUsage[] =
    "usage: zorvhost [options] PLUGIN.dll [Key[:type]=Value ...]\n"
    "Loads a plug-in DLL, registers log, request and post callbacks, sends one\n"
    "request message built from the Key=Value arguments (none: no request) and\n"
    "prints the result code, the reply set, log lines, posts and requests.\n"
    "  --host-type N    host type passed to QueryLibrary (default 1)\n"
    "  --wait SECONDS   keep the plug-in loaded that long and print notifications\n"
    "  --wait-for N     with --wait: stop waiting once N posts/requests arrived\n"
    "  --raw            also print the reply bytes in hex\n"
    "  --help           this text\n"
    "Types: wstr (default), i32 (signed decimal), byte (0-255), blob (hex bytes).\n"
    "Exit codes: 0 run completed (whatever the plug-in's result), 2 usage error,\n"
    "3 plug-in or export not loadable, 4 a callback got a wrong context or plug-in.\n"
    "Example: zorvhost --wait 10 --wait-for 1 TrellanPlugin.dll Cmd=DoUpdateCheck App=VELTRANE\n";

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

// Returns an error text, empty when the command line is usable.
std::string ParseOptions(int argc, wchar_t** argv, Options* options) {
    int i = 1;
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
        if (i + 1 >= argc) return "missing value for " + Utf8FromWide(option);
        const std::wstring value = argv[++i];
        if (option == L"--host-type") {
            if (!ParseNumber(value, 0, UINT32_MAX, &options->hostType)) return "bad --host-type";
        } else if (option == L"--wait") {
            long long seconds = 0;
            if (!ParseNumber(value, 0, 24 * 3600, &seconds)) return "bad --wait";
            options->wait = std::chrono::seconds(seconds);
        } else if (option == L"--wait-for") {
            int count = 0;
            if (!ParseNumber(value, 1, INT32_MAX, &count)) return "bad --wait-for";
            options->waitFor = count;
        } else {
            return "unknown option " + Utf8FromWide(option);
        }
    }
    if (options->waitFor && !options->wait) return "--wait-for needs --wait";
    if (i >= argc) return "no plug-in given";
    options->pluginPath = argv[i++];
    for (; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument.find(L'=') == std::wstring::npos) return "not Key=Value: " + Utf8FromWide(argument);
        const std::string error = AddRequestEntry(argument, &options->request);
        if (!error.empty()) return error;
        options->hasRequest = true;
    }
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

    std::uint8_t* replyBytes = nullptr;
    std::uint64_t replyLength = 0;
    const std::int32_t result = SlotOf<ProcessMessageFn>(plugin, kSlotProcessMessage)(
        plugin, plugin, message.get(), length, &replyBytes, &replyLength);
    const framing::MallocBuffer reply(replyBytes);

    Lines lines{"result " + ResultText(static_cast<std::uint32_t>(result))};
    if (!reply) {
        lines.push_back("reply none length=" + std::to_string(replyLength));
    } else {
        AppendPayload(lines, "reply", reply.get(), replyLength);
        if (options.raw) lines.push_back("raw " + std::to_string(replyLength) + " " + Hex(reply.get(), replyLength));
    }
    g_host.Print(lines);
}

int Run(const Options& options) {
    LoadedLibrary library(options.pluginPath);
    if (!library.get()) {
        g_host.Print("error cannot load " + Utf8FromWide(options.pluginPath) + ": " + ResultText(GetLastError()));
        return kExitLoadFailed;
    }
    const auto queryLibrary = reinterpret_cast<QueryLibraryFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(library.get(), "QueryLibrary")));
    if (!queryLibrary) {
        g_host.Print("error no QueryLibrary export: " + ResultText(GetLastError()));
        return kExitLoadFailed;
    }
    PluginReference plugin(queryLibrary(options.hostType));
    if (!plugin.get()) {
        g_host.Print("error QueryLibrary returned no plug-in");
        return kExitLoadFailed;
    }
    g_host.plugin = plugin.get();

    void* self = plugin.get();
    SlotOf<SetCallbackFn<LogCallbackFn>>(self, kSlotSetLogCallback)(self, &OnLog, &g_logContext);
    SlotOf<SetCallbackFn<RequestCallbackFn>>(self, kSlotSetRequestCallback)(self, &OnRequest, &g_requestContext);
    SlotOf<SetCallbackFn<PostCallbackFn>>(self, kSlotSetPostCallback)(self, &OnPost, &g_postContext);

    if (options.hasRequest) SendRequest(self, options);
    if (options.wait) {
        const int arrived = g_host.WaitForNotifications(*options.wait, options.waitFor);
        g_host.Print("notifications " + std::to_string(arrived));
    }
    g_host.Print("release " + std::to_string(plugin.Release()));
    return g_host.Faults() == 0 ? kExitOk : kExitCallbackFault;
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
    return Run(options);
}
