#pragma once

#include "Scenario.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace standin {

// What the scenario makes of one call: a failure to return instead of its
// work, and a wait before either.
struct CallPlan {
    std::optional<HRESULT> failure;
    const BlockRule* block = nullptr;  // the session's, which outlives the call
};

// Everything that one IUpdaterWeb object and the objects made from it share: the
// scenario read when it was created, its call counters, object numbers and call log.
class Session {
public:
    Session(Scenario scenario, std::wstring callLogPath);

    const Scenario& GetScenario() const { return scenario_; }

    // Counts a call of `method` (on an object of application `appId`, empty for none) and
    // returns what the scenario does to it: the first matching fail and block rules.
    CallPlan CountCall(const std::string& method, const std::wstring& appId);

    // The next number, from 1, of the objects of this kind ("bundle", "app", ...).
    unsigned NextObjectNumber(const std::string& kind);

    void Log(const std::string& line) const;

private:
    const Scenario scenario_;
    const std::wstring callLogPath_;
    // Guards the counters below; objects of the session call in from any RPC thread.
    std::mutex lock_;
    std::map<std::string, uint32_t> callsPerMethod_;
    std::map<std::pair<std::string, std::wstring>, uint32_t> callsPerAppMethod_;
    std::map<std::string, unsigned> objectsPerKind_;
};

// Whether a rule fires for the call with this number.
bool RuleMatchesCall(const CallRule& rule, uint32_t callNumber);

}  // namespace standin
