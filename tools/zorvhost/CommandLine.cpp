#include "CommandLine.h"

#include <cerrno>
#include <cwchar>
#include <set>
#include <vector>

#include "AppStates.h"
#include "Formatting.h"

namespace zorvhost {

static_assert(AppStates::kPassGap == std::chrono::milliseconds(125), "the help text names the pass gap");

const char kUsageLine[] = "usage: zorvhost [watch] [options] PLUGIN.dll [Key[:type]=Value ...]";
const char kDiagnoseUsageLine[] = "usage: zorvhost diagnose [--json] [--connect] [--all] [PLUGIN.dll]";

const char kHelp[] =
    "usage: zorvhost [watch] [options] PLUGIN.dll [Key[:type]=Value ...]\n"
    "       zorvhost diagnose [--json] [--connect] [--all] [PLUGIN.dll]\n"
    "watch (if wanted) comes first; then the plug-in DLL and the request's\n"
    "Key=Value arguments in that order, with the options anywhere among them,\n"
    "each given once. After --, every argument is the DLL or a Key=Value, even\n"
    "one that begins with -.\n"
    "\n"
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
    "diagnose changes nothing: it reads the updater's registry state, its\n"
    "front-end and its COM server's registration as the plug-in finds them and\n"
    "prints one finding per line, ok, warning or problem, with what it is about\n"
    "and, for a problem, what to do; then a summary. --connect also creates the\n"
    "updater's COM object as the update check does and releases it at once (no\n"
    "check is begun). With PLUGIN.dll it also loads the plug-in and reports its\n"
    "identity and version, without sending a command. The findings that are not\n"
    "ok come first; the clients that are ok are summed up in one line, which\n"
    "--all replaces by every client's findings. --json gives the findings as\n"
    "JSON Lines.\n"
    "\n"
    "  --host-type N     host type passed to QueryLibrary, 0 to 4294967295\n"
    "                    (default 1)\n"
    "  --wait SECONDS    keep the plug-in loaded that long (0 to 86400) and print\n"
    "                    notifications (watch: stop after that long)\n"
    "  --wait-for N      with --wait, or watch: stop once N posts/requests arrived\n"
    "  --repeat SECONDS  watch: send the request again every SECONDS (1 to 86400)\n"
    "  --time elapsed|clock\n"
    "                    watch: what the time stamp that starts each item shows:\n"
    "                    seconds since zorvhost started (default) or the local\n"
    "                    clock time; with --json it is the member \"time\"\n"
    "  --json            JSON Lines: each event one JSON object on a line of its\n"
    "                    own, with \"event\" first: log, result, post, request,\n"
    "                    error, status (watch), notifications, release\n"
    "  --raw             also print the reply bytes in hex\n"
    "  -h, --help        this text\n"
    "  --version         zorvhost's version\n"
    "Types: wstr (default), i32 (signed decimal), byte (0-255), blob (hex bytes).\n"
    "Keys are 8-bit texts of 1 to 255 bytes, each given once.\n"
    "Exit codes: 0 run completed (whatever the plug-in's result) or diagnose\n"
    "found no problem, 2 usage error, 3 plug-in not loadable (the reason goes to\n"
    "standard error; for diagnose, to its finding), 4 a callback got a wrong\n"
    "context or plug-in, 5 diagnose found a problem.\n"
    "Examples:\n"
    "  zorvhost TrellanPlugin.dll Cmd=GetUpdateInfo App=VELTRANE\n"
    "  zorvhost --wait 60 --wait-for 1 TrellanPlugin.dll Cmd=DoUpdateCheck App=VELTRANE\n"
    "  zorvhost watch --wait-for 1 TrellanPlugin.dll Cmd=DoUpdateCheck App=Lumora\n"
    "  zorvhost watch --wait 1800 --repeat 300 TrellanPlugin.dll Cmd=DoUpdateCheck App=VELTRANE\n"
    "  zorvhost --json TrellanPlugin.dll Cmd=GetUpdateInfo App=VELTRANE\n"
    "  zorvhost diagnose\n"
    "  zorvhost diagnose --json --connect TrellanPlugin.dll > diagnose.jsonl\n";

namespace {

// Accepts a decimal number from low to high, both included, and writes the result only on success.
// The range is tested on the long long before the cast, so 256 for a byte is refused and does not
// turn into 0.
template <typename Number>
bool ParseNumber(const std::wstring& text, long long low, long long high, Number* out) {
    // wcstoll reads an empty text as 0 and leaves end on the terminator, which would pass the test
    // below.
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    // wcstoll sets errno on overflow but does not clear it on success, so a value left from
    // earlier would look like a failure.
    errno = 0;
    const long long value = std::wcstoll(text.c_str(), &end, 10);
    // end must have reached the terminator: for 12x it stops at the x, and the text is refused
    // although 12 was read.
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

// This is 86400, the upper limit of both --wait and --repeat; their accepts texts and kHelp spell
// the number out.
constexpr long long kMaxSeconds = 24 * 3600;

// low separates the two users: --wait may be 0, --repeat must be at least 1. The optional is
// assigned only for a good value, so an empty one still means that the option was not given.
bool ParseSeconds(const std::wstring& text, long long low, std::optional<std::chrono::seconds>* out) {
    long long seconds = 0;
    if (!ParseNumber(text, low, kMaxSeconds, &seconds)) return false;
    *out = std::chrono::seconds(seconds);
    return true;
}

// Matches the two words exactly, in lower case. The optional stays empty when --time is not given,
// which is what lets ParseCommandLine refuse the option outside watch.
bool ParseTimeStamps(const std::wstring& text, std::optional<TimeStamps>* out) {
    if (text == L"elapsed") {
        *out = TimeStamps::Elapsed;
    } else if (text == L"clock") {
        *out = TimeStamps::LocalClock;
    } else {
        return false;
    }
    return true;
}

// An option that takes a value: its name, what it accepts (for messages) and
// how the value is stored; Read returns false for a value out of range.
struct ValueOption {
    const wchar_t* name;
    // Printed after both "needs a value: " and "takes " in ReadOption's messages, so it has to
    // read well after either.
    const char* accepts;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work only
    // through their parameters.
    bool (*Read)(const std::wstring& value, Options* options);
};

// A new row is enough for ReadOption to accept another option with a value. If an option is given
// twice, the later value replaces the earlier one.
const ValueOption kValueOptions[] = {
    {L"--host-type", "a whole number from 0 to 4294967295",
     [](const std::wstring& value, Options* options) { return ParseNumber(value, 0, UINT32_MAX, &options->hostType); }},
    {L"--wait", "whole seconds from 0 to 86400",
     [](const std::wstring& value, Options* options) { return ParseSeconds(value, 0, &options->wait); }},
    {L"--wait-for", "a count from 1 to 2147483647",
     [](const std::wstring& value, Options* options) {
         // Parsed into a local first, so waitFor is assigned only after the range check has
         // passed.
         int count = 0;
         if (!ParseNumber(value, 1, INT32_MAX, &count)) return false;
         options->waitFor = count;
         return true;
     }},
    {L"--repeat", "whole seconds from 1 to 86400",
     [](const std::wstring& value, Options* options) { return ParseSeconds(value, 1, &options->repeat); }},
    {L"--time", "elapsed or clock",
     [](const std::wstring& value, Options* options) { return ParseTimeStamps(value, &options->timeStamps); }},
};

// Names must match in full, so --wait=60 is not found; null makes ReadOption report an unknown
// option.
const ValueOption* FindValueOption(const std::wstring& name) {
    for (const ValueOption& option : kValueOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// A lone "-" is not taken for an option. The second character is looked at only when the first is
// a dash, so an empty argument is not read past its terminator.
bool LooksLikeOption(const wchar_t* argument) { return argument[0] == L'-' && argument[1] != L'\0'; }

const wchar_t kEndOfOptions[] = L"--";

// An option given a second time is refused rather than one of the two
// silently winning; -h and --help are one option.
std::string RefuseRepeat(const std::wstring& option, std::set<std::wstring>* given) {
    const std::wstring name = option == L"-h" ? L"--help" : option;
    if (given->insert(name).second) return {};
    return Utf8FromWide(option) + " is given twice: give each option once";
}

// Reads the option at argv[*i] (and its value, moving *i past it); returns an error text or empty.
std::string ReadOption(int argc, wchar_t** argv, int* i, Options* options) {
    const std::wstring option = argv[*i];
    if (option == L"-h" || option == L"--help") {
        options->help = true;
    } else if (option == L"--version") {
        options->version = true;
    } else if (option == L"--raw") {
        options->raw = true;
    } else if (option == L"--json") {
        options->json = true;
    } else if (const ValueOption* valueOption = FindValueOption(option)) {
        const std::string name = Utf8FromWide(option);
        if (*i + 1 >= argc) return name + " needs a value: " + valueOption->accepts;
        // Leaves *i on the value, and the caller's loop then steps past it. The next argument is
        // taken whatever it looks like: --wait --json fails because --json is not a number of
        // seconds.
        const std::wstring value = argv[++*i];
        if (!valueOption->Read(value, options)) {
            return name + " takes " + valueOption->accepts + ", not " + Utf8FromWide(value);
        }
    } else {
        return "unknown option " + Utf8FromWide(option);
    }
    return {};
}

// Adds one Key[:type]=Value argument to the request; returns an error text or empty.
std::string AddRequestEntry(const std::wstring& argument, std::set<std::string>* keys, host_abi::ValueSet* request) {
    const std::size_t equals = argument.find(L'=');
    std::wstring name = argument.substr(0, equals);
    const std::wstring value = argument.substr(equals + 1);
    std::wstring type = L"wstr";
    const std::size_t colon = name.rfind(L':');
    if (colon != std::wstring::npos) {
        type = name.substr(colon + 1);
        name.resize(colon);
    }
    const std::string shown = Utf8FromWide(argument);
    std::string key;
    for (wchar_t unit : name) {
        if (static_cast<std::uint16_t>(unit) > 0xFF) return "key is not 8-bit text: " + Utf8FromWide(name);
        key += static_cast<char>(unit);
    }
    if (key.empty()) return "empty key: " + shown;
    if (key.size() > host_abi::kMaxKeyLength) return "key longer than 255 bytes";
    if (!keys->insert(key).second) return "key given twice: " + Utf8FromWide(name);

    if (type == L"wstr") {
        host_abi::Put(request, key, host_abi::TextValue(std::wstring_view(value)));
    } else if (type == L"i32") {
        std::int32_t number = 0;
        if (!ParseNumber(value, INT32_MIN, INT32_MAX, &number)) {
            return shown + ": i32 takes a whole number from -2147483648 to 2147483647";
        }
        host_abi::Put(request, key, host_abi::Int32Value(number));
    } else if (type == L"byte") {
        std::uint8_t byte = 0;
        if (!ParseNumber(value, 0, 255, &byte)) return shown + ": byte takes a whole number from 0 to 255";
        host_abi::Put(request, key, host_abi::ByteValue(byte));
    } else if (type == L"blob") {
        std::vector<std::uint8_t> bytes;
        if (!ParseHexBytes(value, &bytes)) return shown + ": blob takes hex bytes (two digits each)";
        host_abi::Put(request, key, host_abi::BlobValue(bytes.data(), bytes.size()));
    } else {
        return "unknown type " + Utf8FromWide(type) + " in " + shown + " (types: wstr, i32, byte, blob)";
    }
    return {};
}

const char kWatchFirst[] = "watch must come first: zorvhost watch [options] PLUGIN.dll ...";

// zorvhost diagnose [--json] [--connect] [--all] [PLUGIN.dll], from argv[2] on.
std::string ParseDiagnose(int argc, wchar_t** argv, Options* options) {
    options->diagnose = true;
    std::set<std::wstring> given;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (!optionsEnded && argument == kEndOfOptions) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && LooksLikeOption(argv[i])) {
            if (argument == L"-h" || argument == L"--help") {
                options->help = true;
                return {};
            }
            if (argument != L"--json" && argument != L"--connect" && argument != L"--all")
                return "diagnose takes --json, --connect and --all, not " + Utf8FromWide(argument);
            const std::string repeated = RefuseRepeat(argument, &given);
            if (!repeated.empty()) return repeated;
            (argument == L"--json" ? options->json : argument == L"--connect" ? options->connect : options->all) = true;
        } else if (options->pluginPath) {
            return "diagnose takes one plug-in DLL at most, not also " + Utf8FromWide(argument);
        } else {
            options->pluginPath = argv[i];
        }
    }
    return {};
}

}  // namespace

std::string ParseCommandLine(int argc, wchar_t** argv, Options* options) {
    int i = 1;
    if (i < argc && std::wcscmp(argv[i], L"diagnose") == 0) return ParseDiagnose(argc, argv, options);
    if (i < argc && std::wcscmp(argv[i], L"watch") == 0) {
        options->watch = true;
        ++i;
    }
    std::set<std::wstring> given;
    std::set<std::string> keys;
    bool optionsEnded = false;
    for (; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (!optionsEnded && argument == kEndOfOptions) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && LooksLikeOption(argv[i])) {
            std::string error = RefuseRepeat(argument, &given);
            if (error.empty()) error = ReadOption(argc, argv, &i, options);
            if (!error.empty()) return error;
            if (options->help || options->version) return {};
            continue;
        }
        if (!optionsEnded && argument == L"watch") return kWatchFirst;
        if (!options->pluginPath) {
            options->pluginPath = argv[i];
            continue;
        }
        if (argument.find(L'=') == std::wstring::npos) return "not Key=Value: " + Utf8FromWide(argument);
        const std::string error = AddRequestEntry(argument, &keys, &options->request);
        if (!error.empty()) return error;
        options->hasRequest = true;
    }
    if (!options->pluginPath) return "no plug-in DLL given";
    if (options->waitFor && !options->wait && !options->watch) return "--wait-for needs --wait or watch";
    if (options->repeat && !options->watch) return "--repeat needs watch";
    if (options->timeStamps && !options->watch) return "--time needs watch";
    if (options->repeat && !options->hasRequest) return "--repeat needs a request";
    return {};
}

}  // namespace zorvhost
