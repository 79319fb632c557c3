#include "Session.h"

#include "CallLog.h"

#include <algorithm>

namespace standin {

bool RuleMatchesCall(const CallRule& rule, uint32_t callNumber) {
    return rule.everyCall || std::find(rule.calls.begin(), rule.calls.end(), callNumber) != rule.calls.end();
}

namespace {

// The first rule for this call, counted over the session or, for a rule of
// an application, over that application's objects.
template <class Rule>
const Rule* FirstMatch(const std::vector<Rule>& rules, const std::string& method, const std::wstring& appId,
                       uint32_t callNumber, uint32_t appCallNumber) {
    for (const Rule& rule : rules) {
        if (rule.method != method) {
            continue;
        }
        if (rule.appId.empty() ? RuleMatchesCall(rule, callNumber)
                               : rule.appId == appId && RuleMatchesCall(rule, appCallNumber)) {
            return &rule;
        }
    }
    return nullptr;
}

}  // namespace

Session::Session(Scenario scenario, std::wstring callLogPath)
    : scenario_(std::move(scenario)), callLogPath_(std::move(callLogPath)) {}

CallPlan Session::CountCall(const std::string& method, const std::wstring& appId) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t callNumber = ++callsPerMethod_[method];
    const uint32_t appCallNumber = appId.empty() ? 0 : ++callsPerAppMethod_[{method, appId}];
    CallPlan plan;
    if (const FailureRule* failure = FirstMatch(scenario_.failures, method, appId, callNumber, appCallNumber)) {
        plan.failure = failure->result;
    }
    plan.block = FirstMatch(scenario_.blocks, method, appId, callNumber, appCallNumber);
    return plan;
}

unsigned Session::NextObjectNumber(const std::string& kind) {
    std::lock_guard<std::mutex> guard(lock_);
    return ++objectsPerKind_[kind];
}

void Session::Log(const std::string& line) const { AppendLogLine(callLogPath_, line); }

}  // namespace standin
