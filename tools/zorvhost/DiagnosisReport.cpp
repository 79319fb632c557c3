#include "DiagnosisReport.h"

#include <cstdio>
#include <utility>

#include "Formatting.h"

namespace zorvhost {

const char* VerdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return "ok";
        case Verdict::Warning:
            return "warning";
        case Verdict::Problem:
            return "problem";
    }
    return "problem";
}

namespace {

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string Counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

FindingField TextField(std::string name, std::wstring_view text) { return {std::move(name), JsonString(text)}; }

FindingField TextField(std::string name, const std::string& utf8) { return {std::move(name), JsonString(utf8)}; }

FindingField NumberField(std::string name, std::uint64_t number) { return {std::move(name), std::to_string(number)}; }

FindingField BoolField(std::string name, bool value) { return {std::move(name), value ? "true" : "false"}; }

namespace {

// The sections in the order they are printed.
int Section(const Finding& finding) {
    const std::string& topic = finding.topic;
    if (topic == "zorvhost") return 0;
    if (topic == "update-key" || topic == "update-key-elsewhere" || topic == "value" || topic == "main-program" ||
        topic == "front-end" || topic == "updater-process")
        return 1;
    if (topic.rfind("com-", 0) == 0 || topic == "type-library" || topic == "connect") return 2;
    if (topic == "plugin") return 3;
    if (topic == "clients-key" || topic == "is-critical" || topic == "reply") return 4;
    return 5;
}

constexpr int kSections = 6;

}  // namespace

void DiagnosisReport::StartClient(bool countsAsUpdate) {
    inClient_ = true;
    clients_.push_back({{}, true, countsAsUpdate});
}

void DiagnosisReport::Add(Finding finding) {
    ++(finding.verdict == Verdict::Ok ? ok_ : finding.verdict == Verdict::Warning ? warnings_ : problems_);
    if (inClient_) {
        clients_.back().findings.push_back(findings_.size());
        clients_.back().ok = clients_.back().ok && finding.verdict == Verdict::Ok;
    }
    findings_.push_back(std::move(finding));
}

void DiagnosisReport::PrintFinding(const Finding& finding) const {
    if (json_) {
        std::string event = "{\"event\":\"finding\",\"verdict\":\"" + std::string(VerdictWord(finding.verdict)) +
                            "\",\"topic\":" + JsonString(finding.topic) +
                            ",\"subject\":" + JsonString(finding.subject) + ",\"text\":" + JsonString(finding.text);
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

void DiagnosisReport::Print(int exitCode) const {
    // Where each client's findings are printed: in the first pass when one of
    // them is not ok, else in the second, listed or summed up.
    std::vector<const ClientGroup*> groupOf(findings_.size(), nullptr);
    for (const ClientGroup& group : clients_) {
        for (const std::size_t index : group.findings) groupOf[index] = &group;
    }
    for (const bool okPass : {false, true}) {
        for (int section = 0; section < kSections; ++section) {
            for (std::size_t index = 0; index < findings_.size(); ++index) {
                const Finding& finding = findings_[index];
                if (Section(finding) != section) continue;
                const ClientGroup* group = groupOf[index];
                if (group) {
                    // A client is printed whole, at its first finding.
                    if (group->ok != okPass || group->findings.front() != index) continue;
                    if (okPass && !listEveryClient_) continue;
                    for (const std::size_t member : group->findings) PrintFinding(findings_[member]);
                    continue;
                }
                if ((finding.verdict == Verdict::Ok) == okPass) PrintFinding(finding);
            }
        }
    }
    std::size_t okClients = 0;
    std::size_t okUpdates = 0;
    for (const ClientGroup& group : clients_) {
        if (!group.ok) continue;
        ++okClients;
        if (group.countsAsUpdate) ++okUpdates;
    }
    if (!listEveryClient_ && okClients > 0) {
        const std::string count = std::to_string(okClients) + (okClients == 1 ? " client" : " clients");
        PrintFinding({Verdict::Ok,
                      "clients-ok",
                      "clients",
                      count + " with only ok findings, " + std::to_string(okUpdates) +
                          " of them counting as an update, not listed; zorvhost diagnose --all lists them",
                      "",
                      {NumberField("clients", okClients), NumberField("updates", okUpdates)}});
    }
    if (json_) {
        PrintLine("{\"event\":\"summary\",\"ok\":" + std::to_string(ok_) +
                  ",\"warnings\":" + std::to_string(warnings_) + ",\"problems\":" + std::to_string(problems_) +
                  ",\"exitCode\":" + std::to_string(exitCode) + "}");
        std::fflush(stdout);
        return;
    }
    PrintLine("summary: " + Counted(ok_, "ok", "ok") + ", " + Counted(warnings_, "warning", "warnings") + ", " +
              Counted(problems_, "problem", "problems") + "; exit code " + std::to_string(exitCode));
    std::fflush(stdout);
}

}  // namespace zorvhost
