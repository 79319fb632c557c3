/*
 * Counts the calls and objects of one session and decides from the counts whether the scenario
 * makes a call fail. If several rules match, the first in scenario order wins.
 */
#include "Session.h"

#include "CallLog.h"

#include <algorithm>

namespace standin {

bool RuleMatchesCall(const FailureRule& rule, uint32_t callNumber) {
    return rule.everyCall || std::find(rule.calls.begin(), rule.calls.end(), callNumber) != rule.calls.end();
}

Session::Session(Scenario scenario, std::wstring callLogPath)
    : scenario_(std::move(scenario)), callLogPath_(std::move(callLogPath)) {}

std::optional<HRESULT> Session::CountCall(const std::string& method, const std::wstring& appId) {
    std::lock_guard<std::mutex> guard(lock_);
    // Both counts advance before the rules are examined, so calls that end in an injected failure
    // are counted too. A rule with an application uses that application's own count: the third
    // get_stateValue of the session may be the first for X.
    const uint32_t callNumber = ++callsPerMethod_[method];
    const uint32_t appCallNumber = appId.empty() ? 0 : ++callsPerAppMethod_[{method, appId}];
    for (const FailureRule& rule : scenario_.failures) {
        if (rule.method != method) {
            continue;
        }
        if (rule.appId.empty() ? RuleMatchesCall(rule, callNumber)
                               : rule.appId == appId && RuleMatchesCall(rule, appCallNumber)) {
            return rule.result;
        }
    }
    return std::nullopt;
}

unsigned Session::NextObjectNumber(const std::string& kind) {
    std::lock_guard<std::mutex> guard(lock_);
    return ++objectsPerKind_[kind];
}

void Session::Log(const std::string& line) const {
    AppendLogLine(callLogPath_, line);
}

}  // namespace standin
