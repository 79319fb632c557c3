#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// One poll's value of a per-poll list: a value, or the failure its getter returns.
struct PollEntry {
    std::optional<HRESULT> failure;
    uint32_t value = 0;
};

using PollList = std::vector<PollEntry>;

// The entry for the poll-th poll (from 1); past the end the last entry repeats,
// and an empty list gives the value 0.
PollEntry EntryForPoll(const PollList& list, uint32_t poll);

struct AppScenario {
    std::wstring id;
    std::wstring installedVersion;
    std::wstring nextVersion;
    PollList states;
    PollList downloaded;
    PollList total;
    PollList progress;
    std::optional<std::wstring> availableVersion;
    HRESULT errorCode = S_OK;
    LONG installerResult = 0;
    std::wstring completionMessage;
};

// The calls numbered in `calls` (or every call) of `method`; with an
// application id, only calls on that application's objects count.
struct CallRule {
    std::string method;
    bool everyCall = false;
    std::vector<uint32_t> calls;
    std::wstring appId;
};

// Makes the calls it names return `result`.
struct FailureRule : CallRule {
    HRESULT result = S_OK;
};

// Makes the calls it names wait before they do their work (or fail as
// injected): for forMs, or, with an event name, until that named event is set.
struct BlockRule : CallRule {
    DWORD forMs = 0;
    std::wstring eventName;
};

struct Scenario {
    static constexpr DWORD kDefaultIdleTimeoutMs = 30000;

    DWORD idleTimeoutMs = kDefaultIdleTimeoutMs;
    // Applications stay at their first poll until their bundle is checked.
    bool appsWaitForCheck = false;
    std::vector<AppScenario> apps;
    std::vector<FailureRule> failures;
    std::vector<BlockRule> blocks;

    const AppScenario* FindApp(const std::wstring& id) const;
};

// Parses the scenario text (UTF-8). On failure returns false and says why, with the line number.
bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error);

// The method names that failure rules may name.
bool IsKnownMethod(const std::string& method);

}  // namespace standin
