#include "Scenario.h"

#include "TestText.h"
#include "TextUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace standin {
namespace {

const char* const kKnownMethods[] = {
    "CreateInstance",
    "createAppBundleWeb",
    "createInstalledApp",
    "createAllInstalledApps",
    "get_length",
    "get_appWeb",
    "initialize",
    "checkForUpdate",
    "get_appId",
    "get_currentVersionWeb",
    "get_nextVersionWeb",
    "get_currentState",
    "get_version",
    "get_stateValue",
    "get_availableVersion",
    "get_bytesDownloaded",
    "get_totalBytesToDownload",
    "get_installProgress",
    "get_errorCode",
    "get_completionMessage",
    "get_installerResultCode",
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word) {
        words.push_back(word);
    }
    return words;
}

// Decimal (optionally negative, down to -2^31) or 0x-hexadecimal, read as a 32-bit pattern.
bool ParseNumber(const std::string& word, uint32_t* bits) {
    const bool negative = !word.empty() && word[0] == '-';
    std::string digits = negative ? word.substr(1) : word;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        if (negative) {
            return false;
        }
        digits = digits.substr(2);
        base = 16;
    }
    if (digits.empty() || digits.size() > 10) {
        return false;
    }
    for (char c : digits) {
        const bool valid = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        if (!valid) {
            return false;
        }
    }
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, base);
    if (negative) {
        if (value > 0x80000000ull) {
            return false;
        }
        *bits = static_cast<uint32_t>(0u - static_cast<uint32_t>(value));
        return true;
    }
    if (value > 0xFFFFFFFFull) {
        return false;
    }
    *bits = static_cast<uint32_t>(value);
    return true;
}

bool ParsePollList(const std::vector<std::string>& words, PollList* list, std::string* error) {
    list->clear();
    for (size_t i = 1; i < words.size(); ++i) {
        PollEntry entry;
        const bool fails = words[i][0] == '!';
        uint32_t bits = 0;
        if (!ParseNumber(fails ? words[i].substr(1) : words[i], &bits)) {
            *error = "not a number: '" + words[i] + "'";
            return false;
        }
        if (fails) {
            entry.failure = static_cast<HRESULT>(bits);
        } else {
            entry.value = bits;
        }
        list->push_back(entry);
    }
    if (list->empty()) {
        *error = "'" + words[0] + "' needs at least one value";
        return false;
    }
    return true;
}

bool ParseCalls(const std::string& word, CallRule* rule, std::string* error) {
    if (word == "*") {
        rule->everyCall = true;
        return true;
    }
    std::istringstream stream(word);
    std::string item;
    while (std::getline(stream, item, ',')) {
        uint32_t number = 0;
        if (!ParseNumber(item, &number) || number == 0 || item[0] == '-') {
            *error = "call numbers are '*' or a list like 1,2: '" + word + "'";
            return false;
        }
        rule->calls.push_back(number);
    }
    if (rule->calls.empty()) {
        *error = "call numbers are '*' or a list like 1,2: '" + word + "'";
        return false;
    }
    return true;
}

// The optional trailing "app <id>" of a rule that has `words` words without it.
bool ParseRuleApp(const std::vector<std::string>& words, size_t withoutApp, CallRule* rule) {
    if (words.size() == withoutApp) {
        return true;
    }
    if (words.size() != withoutApp + 2 || words[withoutApp] != "app") {
        return false;
    }
    rule->appId = FromUtf8(words[withoutApp + 1]);
    return true;
}

bool ParseBlock(const std::vector<std::string>& words, BlockRule* rule, std::string* error) {
    const char* const usage = "expected: block <method> <calls> <milliseconds> | until <event> [app <id>]";
    const bool untilEvent = words.size() >= 5 && words[3] == "until";
    if (words.size() < 4 || !ParseRuleApp(words, untilEvent ? 5 : 4, rule)) {
        *error = usage;
        return false;
    }
    if (!IsKnownMethod(words[1]) || words[1] == "CreateInstance") {
        *error = "unknown method '" + words[1] + "' (CreateInstance cannot be blocked)";
        return false;
    }
    rule->method = words[1];
    if (!ParseCalls(words[2], rule, error)) {
        return false;
    }
    if (untilEvent) {
        rule->eventName = FromUtf8(words[4]);
        return true;
    }
    uint32_t milliseconds = 0;
    if (!ParseNumber(words[3], &milliseconds) || words[3][0] == '-') {
        *error = usage;
        return false;
    }
    rule->forMs = milliseconds;
    return true;
}

bool ParseFailure(const std::vector<std::string>& words, FailureRule* rule, std::string* error) {
    if (words.size() < 4 || !ParseRuleApp(words, 4, rule)) {
        *error = "expected: fail <method> <calls> <hresult> [app <id>]";
        return false;
    }
    if (!IsKnownMethod(words[1])) {
        *error = "unknown method '" + words[1] + "'";
        return false;
    }
    rule->method = words[1];
    if (!ParseCalls(words[2], rule, error)) {
        return false;
    }
    uint32_t bits = 0;
    if (!ParseNumber(words[3], &bits)) {
        *error = "not an HRESULT: '" + words[3] + "'";
        return false;
    }
    rule->result = static_cast<HRESULT>(bits);
    return true;
}

// The rest of the line after the directive word and the blanks that follow it.
std::string RestOfLine(const std::string& line, const std::string& directive) {
    // The caller has already seen the directive as the first word, so find cannot miss it, and
    // blanks in front of it are dropped as well. Blanks inside and after the remaining text are
    // kept.
    size_t position = line.find(directive) + directive.size();
    while (position < line.size() && IsBlank(line[position])) {
        ++position;
    }
    return line.substr(position);
}

bool ParseLine(const std::string& rawLine, Scenario* scenario, std::string* error) {
    const std::vector<std::string> leading = SplitWords(rawLine);
    if (!leading.empty() && leading[0] == "message") {
        if (scenario->apps.empty()) {
            *error = "'message' before any 'app'";
            return false;
        }
        scenario->apps.back().completionMessage = FromUtf8(RestOfLine(rawLine, "message"));
        return true;
    }
    const std::vector<std::string> words = SplitWords(rawLine.substr(0, rawLine.find('#')));
    if (words.empty()) {
        return true;
    }
    const std::string& directive = words[0];
    if (directive == "idle_timeout_ms") {
        uint32_t value = 0;
        if (words.size() != 2 || !ParseNumber(words[1], &value) || value == 0 || words[1][0] == '-') {
            *error = "expected: idle_timeout_ms <positive number>";
            return false;
        }
        scenario->idleTimeoutMs = value;
        return true;
    }
    if (directive == "apps_wait_for_check") {
        if (words.size() != 1) {
            *error = "'apps_wait_for_check' takes no value";
            return false;
        }
        scenario->appsWaitForCheck = true;
        return true;
    }
    if (directive == "app") {
        if (words.size() != 3 && words.size() != 4) {
            *error = "expected: app <id> <installed version> [<next version>]";
            return false;
        }
        AppScenario app;
        app.id = FromUtf8(words[1]);
        if (scenario->FindApp(app.id) != nullptr) {
            *error = "application '" + words[1] + "' given twice";
            return false;
        }
        app.installedVersion = FromUtf8(words[2]);
        if (words.size() == 4) {
            app.nextVersion = FromUtf8(words[3]);
        }
        scenario->apps.push_back(app);
        return true;
    }
    if (directive == "block") {
        BlockRule rule;
        if (!ParseBlock(words, &rule, error)) {
            return false;
        }
        scenario->blocks.push_back(rule);
        return true;
    }
    if (directive == "fail") {
        FailureRule rule;
        if (!ParseFailure(words, &rule, error)) {
            return false;
        }
        scenario->failures.push_back(rule);
        return true;
    }
    const bool perPoll = directive == "states" || directive == "downloaded" || directive == "total" ||
                         directive == "progress";
    const bool perApp = directive == "available" || directive == "error" || directive == "installer_result";
    if (!perPoll && !perApp) {
        *error = "unknown directive '" + directive + "'";
        return false;
    }
    if (scenario->apps.empty()) {
        *error = "'" + directive + "' before any 'app'";
        return false;
    }
    AppScenario& app = scenario->apps.back();
    if (perPoll) {
        PollList& list = directive == "states"       ? app.states
                         : directive == "downloaded" ? app.downloaded
                         : directive == "total"      ? app.total
                                                     : app.progress;
        return ParsePollList(words, &list, error);
    }
    if (words.size() != 2) {
        *error = "'" + directive + "' takes one value";
        return false;
    }
    if (directive == "available") {
        app.availableVersion = FromUtf8(words[1]);
        return true;
    }
    uint32_t bits = 0;
    if (!ParseNumber(words[1], &bits)) {
        *error = "not a number: '" + words[1] + "'";
        return false;
    }
    if (directive == "error") {
        app.errorCode = static_cast<HRESULT>(bits);
    } else {
        app.installerResult = static_cast<LONG>(bits);
    }
    return true;
}

}  // namespace

// Polls count from 1 and list indexes from 0: with three entries, poll 1 reads index 0 and poll 5
// reads min(4, 2) = 2. Poll 0 is treated like poll 1; without that case the unsigned subtraction
// would wrap and select the last entry.
PollEntry EntryForPoll(const PollList& list, uint32_t poll) {
    if (list.empty()) {
        return {};
    }
    const size_t index = std::min<size_t>(poll == 0 ? 0 : poll - 1, list.size() - 1);
    return list[index];
}

// Compares ids exactly, including case. The pointer leads into apps, so it is valid only while the
// scenario lives and apps is not changed.
const AppScenario* Scenario::FindApp(const std::wstring& id) const {
    for (const AppScenario& app : apps) {
        if (app.id == id) {
            return &app;
        }
    }
    return nullptr;
}

bool IsKnownMethod(const std::string& method) {
    return std::find(std::begin(kKnownMethods), std::end(kKnownMethods), method) != std::end(kKnownMethods);
}

bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error) {
    *scenario = Scenario();
    const bool hasByteOrderMark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::istringstream stream(hasByteOrderMark ? text.substr(3) : text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(stream, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string reason;
        if (!ParseLine(line, scenario, &reason)) {
            *error = "line " + std::to_string(lineNumber) + ": " + reason;
            return false;
        }
    }
    for (const AppScenario& app : scenario->apps) {
        if (app.states.empty()) {
            *error = "application '" + ToUtf8(app.id) + "' has no 'states' line";
            return false;
        }
    }
    std::vector<std::pair<const char*, const CallRule*>> rules;
    for (const FailureRule& rule : scenario->failures) {
        rules.emplace_back("fail", &rule);
    }
    for (const BlockRule& rule : scenario->blocks) {
        rules.emplace_back("block", &rule);
    }
    for (const auto& [directive, rule] : rules) {
        if (!rule->appId.empty() && scenario->FindApp(rule->appId) == nullptr) {
            *error = std::string("'") + directive + " " + rule->method + "' names the unknown application '" +
                     ToUtf8(rule->appId) + "'";
            return false;
        }
    }
    return true;
}

}  // namespace standin
