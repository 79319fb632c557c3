#include "DiagnosisReport.h"

#include <cstdio>
#include <utility>

#include "Formatting.h"

namespace zorvhost {

const char* VerdictWord(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok: return "ok";
    case Verdict::Warning: return "warning";
    case Verdict::Problem: return "problem";
    }
    return "problem";
}

namespace {

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

FindingField TextField(std::string name, std::wstring_view text) { return {std::move(name), JsonString(text)}; }

FindingField TextField(std::string name, const std::string& utf8) { return {std::move(name), JsonString(utf8)}; }

FindingField NumberField(std::string name, std::uint64_t number) {
    return {std::move(name), std::to_string(number)};
}

FindingField BoolField(std::string name, bool value) { return {std::move(name), value ? "true" : "false"}; }

void DiagnosisReport::Add(const Finding& finding) {
    ++(finding.verdict == Verdict::Ok ? ok_ : finding.verdict == Verdict::Warning ? warnings_ : problems_);
    if (json_) {
        std::string event = "{\"event\":\"finding\",\"verdict\":\"" + std::string(VerdictWord(finding.verdict)) +
                            "\",\"topic\":" + JsonString(finding.topic) + ",\"subject\":" +
                            JsonString(finding.subject) + ",\"text\":" + JsonString(finding.text);
        if (!finding.action.empty()) event += ",\"action\":" + JsonString(finding.action);
        for (const FindingField& field : finding.fields) event += "," + JsonString(field.name) + ":" + field.json;
        PrintLine(event + "}");
        return;
    }
    char verdict[16];
    std::snprintf(verdict, sizeof verdict, "%-8s", VerdictWord(finding.verdict));
    std::string line = verdict + finding.subject + ": " + finding.text;
    if (!finding.action.empty()) line += ". To do: " + finding.action;
    PrintLine(line);
}

void DiagnosisReport::PrintSummary(int exitCode) {
    if (json_) {
        PrintLine("{\"event\":\"summary\",\"ok\":" + std::to_string(ok_) + ",\"warnings\":" +
                  std::to_string(warnings_) + ",\"problems\":" + std::to_string(problems_) +
                  ",\"exitCode\":" + std::to_string(exitCode) + "}");
        return;
    }
    PrintLine("summary: " + Counted(ok_, "ok", "ok") + ", " + Counted(warnings_, "warning", "warnings") + ", " +
              Counted(problems_, "problem", "problems") + "; exit code " + std::to_string(exitCode));
}

}  // namespace zorvhost
