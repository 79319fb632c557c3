#pragma once
// The findings of `zorvhost diagnose`: one line each, marked ok, warning or
// problem, naming what it is about and, for a problem, what to do; or the
// same as JSON Lines. They are printed at the end, the ones that are not ok
// first, each kind in its section's order (zorvhost, the Update key, the COM
// server, the plug-in, the clients' outcome, the clients); the clients whose
// findings are all ok are summed up in one line unless every client is to
// be listed. A summary closes them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvhost {

enum class Verdict { Ok, Warning, Problem };

// "ok", "warning", "problem".
const char* VerdictWord(Verdict verdict);

// A member of a finding's JSON object beside its texts: its name and its
// value, already written as JSON.
struct FindingField {
    std::string name;
    std::string json;
};

// Field values written as JSON.
FindingField TextField(std::string name, std::wstring_view text);
FindingField TextField(std::string name, const std::string& utf8);
FindingField NumberField(std::string name, std::uint64_t number);
FindingField BoolField(std::string name, bool value);

struct Finding {
    Verdict verdict = Verdict::Ok;
    // The kind of thing it is about, for scripts: "update-key", "value", "client", "com-class", ...
    std::string topic;
    // The key, value, file or class it is about, as a reader looks for it.
    std::string subject;
    // What was found and what it means to the plug-in; no closing period.
    std::string text;
    // What to do; given for every problem.
    std::string action;
    std::vector<FindingField> fields;
};

class DiagnosisReport {
public:
    DiagnosisReport(bool json, bool listEveryClient) : json_(json), listEveryClient_(listEveryClient) {}

    // Keeps the finding and counts it.
    void Add(Finding finding);
    // The findings added from now on belong to one client, until the next
    // call, and are printed together; countsAsUpdate tells the summed-up
    // line whether the client counts as an update.
    void StartClient(bool countsAsUpdate);
    void EndClients() { inClient_ = false; }
    // The findings in their order, then "summary: N ok, N warnings, N
    // problems; exit code N", or its JSON event.
    void Print(int exitCode) const;
    int Problems() const { return problems_; }

private:
    struct ClientGroup {
        std::vector<std::size_t> findings;
        bool ok = true;
        bool countsAsUpdate = false;
    };

    void PrintFinding(const Finding& finding) const;

    bool json_;
    bool listEveryClient_;
    std::vector<Finding> findings_;
    std::vector<ClientGroup> clients_;
    bool inClient_ = false;
    int ok_ = 0;
    int warnings_ = 0;
    int problems_ = 0;
};

}  // namespace zorvhost
