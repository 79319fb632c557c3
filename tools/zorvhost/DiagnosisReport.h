#pragma once
// The findings of `zorvhost diagnose`, printed as they are made: one line
// each, marked ok, warning or problem, naming what it is about and, for a
// problem, what to do; or the same as JSON Lines. A summary closes them.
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
    explicit DiagnosisReport(bool json) : json_(json) {}

    // Prints the finding at once and counts it.
    void Add(const Finding& finding);
    // "summary: N ok, N warnings, N problems", or its JSON event with the exit code.
    void PrintSummary(int exitCode);
    int Problems() const { return problems_; }

private:
    bool json_;
    int ok_ = 0;
    int warnings_ = 0;
    int problems_ = 0;
};

}  // namespace zorvhost
