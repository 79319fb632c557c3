/*
 * Reads the update clients from the registry, works out which ones the plug-in would offer as
 * updates, and adds findings that explain the outcome. DiagnoseClients drives it: ReadClients
 * fills a vector of Client, Decide applies the plug-in's comparison to each, and the other
 * functions only read these records. Decide has to finish for all clients first, because reply
 * keys are matched across clients through pointers into that vector, which must not grow or move
 * afterwards. The versions are also compared as texts, and a disagreement with the plug-in's
 * numbers is reported as a hidden or invented update.
 */
#include "ClientsDiagnosis.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Formatting.h"
#include "PluginLibrary.h"
#include "ReadOnlyKey.h"
#include "Service/ServiceSDK/TavroValueSet.h"
#include "Service/ServiceSDK/TrellanPlugin/ClientCatalogue.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRules.h"
#include "Service/ServiceSDK/TrellanPlugin/VersionText.h"
#include "StoredValue.h"

namespace zorvhost {

namespace {

using trellan::ParsedVersion;

// One registry value in two forms: as stored, which is what the findings show, and as the typed
// read returns it, on which the decisions rest. The two can disagree: a value of another type than
// REG_SZ is present in the first and unreadable in the second.
struct TextValue {
    StoredValue stored;
    winreg::RegResult<std::wstring> read;
};

// One client as the client query reads it, and what the query makes of it.
struct Client {
    // The client's subkey name alone; keyName holds the whole path in the form that findings show.
    std::wstring id;
    std::string keyName;
    TextValue name, installed, next;
    StoredValue storedCondition;
    // Converts to false when UpdateCondition is absent or not a REG_DWORD, so test it before using
    // its value.
    winreg::RegResult<DWORD> condition;

    // From here on the members are results that Decide fills in; after ReadClients alone they hold
    // only their defaults.
    ParsedVersion installedVersion, nextVersion;
    // Both versions could be read, so they are compared.
    bool compared = false;
    // The verdict of the plug-in's packed numbers, which DiagnoseReading later checks against the
    // version texts.
    bool newer = false;
    // The name the replies use (the id when there is no "name") and its reply key.
    std::wstring replyName;
    std::string replyKey;
    // Newer, and with a name that fits in a reply key. A newer client with too long a name stays
    // false here and is left out of the replies.
    bool reported = false;
    // UpdateCondition is read: the versions were not compared, or the offered one is newer.
    bool conditionRead = false;
    // Does not depend on reported: a client whose versions could not be compared can still set
    // IsCritical, which is the case that DiagnoseCritical warns about.
    bool critical = false;
};

// The key must be open, because the reader is dereferenced without a test; ReadClients skips a
// client whose key did not open before it gets here.
TextValue ReadText(const ReadOnlyKey& key, const wchar_t* name) {
    return {ReadStoredValue(key.handle.get(), name), key.reader->TryGetString(name)};
}

// Keeps an unreadable value apart from an empty one: the first gives null, the second a pointer to
// an empty string. The pointer refers into the argument, so it is good only as long as that
// TextValue.
const std::wstring* TextOrNull(const TextValue& value) { return value.read ? &value.read.value : nullptr; }

// As the client query decides, client by client, by its own rules.
void Decide(Client* client) {
    // The offered version goes first and the installed one second; swapped, each update would look
    // like a downgrade.
    const trellan::VersionComparison versions = trellan::CompareClientVersions(TextOrNull(client->next),
                                                                               TextOrNull(client->installed));
    client->nextVersion = versions.next;
    client->installedVersion = versions.installed;
    client->compared = versions.compared;
    client->newer = versions.newer;
    client->conditionRead = versions.conditionRead;
    // Name and key are worked out for newer clients only, so for the others replyName and replyKey
    // stay empty and must not be shown or looked up.
    if (client->newer) {
        trellan::ReplyEntry entry = trellan::ReplyEntryFor(client->id, TextOrNull(client->name));
        client->replyName = std::move(entry.name);
        client->replyKey = std::move(entry.key);
        client->reported = entry.fits;
    }
    // The condition counts only if the query gets as far as reading it. A client that is compared
    // and not newer is therefore not critical, whatever its UpdateCondition holds.
    client->critical = client->conditionRead && client->condition &&
                       trellan::IsCriticalCondition(client->condition.value);
}

// A line of the plug-in's log, its one "%s" replaced by the argument.
std::string LoggedLine(std::wstring format, const std::wstring& argument) {
    const std::size_t at = format.find(L"%s");
    // Replaces once and does not scan the result again, so a "%s" inside the argument stays as it
    // is. A format without "%s" passes through unchanged.
    if (at != std::wstring::npos) format.replace(at, 2, argument);
    return Utf8FromWide(format);
}

// "four", the number of parts that a version number has room for.
std::string PartCount() {
    static const char* const kWords[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight"};
    // The count is used as an index into the words, so it must stay below their number: nine words
    // cover counts from 0 to 8.
    static_assert(trellan::kVersionParts < std::size(kWords), "a word for the count");
    return kWords[trellan::kVersionParts];
}

std::string RecordVersions() {
    return "have TavroUpdate record both versions as at most " + PartCount() + " numbers of 0 to " +
           std::to_string(trellan::kLargestPackedPart);
}

std::string CriticalCondition() { return "UpdateCondition " + std::to_string(trellan::kCriticalCondition); }

std::string Quoted(const std::wstring& text) { return "\"" + Utf8FromWide(text, Quoting::Quoted) + "\""; }

// A reply key as zorvhost shows the keys of the plug-in's replies.
std::string KeyShown(const std::string& key) { return KeyText(key, Quoting::Quoted); }
FindingField KeyField(std::string name, const std::string& key) {
    return {std::move(name), KeyText(key, Quoting::Json)};
}

std::string NumberText(std::uint64_t number) {
    // Holds "0x", 16 digits and the terminator, 19 characters in all. The fixed width lets two
    // packed numbers be compared by eye, digit under digit.
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(number));
    return text;
}

// The parts as the plug-in read them: 4.1.0.0.
std::string ReadForm(const ParsedVersion& version) {
    // A text in which no part was found counts as 0, so it is shown as "0" and not as an empty
    // string.
    if (version.partCount == 0) return "0";
    std::string text;
    for (std::size_t index = 0; index < version.partCount; ++index) {
        text += (index ? "." : "") + std::to_string(version.parts[index].value);
    }
    return text;
}

std::string ClientLabel(const Client& client) {
    return Utf8FromWide(client.id) + (client.name.read ? " " + Quoted(client.name.read.value) : "");
}

// Names the application by its display name when that can be read. The phrase has no closing stop
// because it stands alone as a finding's action.
std::string RepairClient(const Client& client) {
    return "repair or reinstall " +
           (client.name.read ? Quoted(client.name.read.value) : std::string("the application")) +
           " so that TavroUpdate records its versions anew";
}

FindingField StoredObject(const char* name, const StoredValue& stored) {
    std::string json = "{";
    // The opening brace makes the length 1, so a length above 1 means that a field was already
    // written and a comma is due.
    for (const FindingField& field : StoredFields(stored)) {
        json += (json.size() > 1 ? "," : "") + JsonString(field.name) + ":" + field.json;
    }
    return {name, json + "}"};
}

// Shows the four values as they are stored, before any judgement, so the line is Ok even when the
// plug-in cannot use one of them. The findings that follow for the same client say what is wrong.
void ListClient(DiagnosisReport* report, const Client& client) {
    report->Add({Verdict::Ok,
                 "client",
                 client.keyName,
                 "name " + StoredText(client.name.stored) + ", pv " + StoredText(client.installed.stored) +
                     ", NextVersion " + StoredText(client.next.stored) + ", UpdateCondition " +
                     StoredText(client.storedCondition),
                 "",
                 {TextField("id", std::wstring_view(client.id)), StoredObject("name", client.name.stored),
                  StoredObject("pv", client.installed.stored), StoredObject("NextVersion", client.next.stored),
                  StoredObject("UpdateCondition", client.storedCondition)}});
}

// Accepts the digits 0 to 9 only: an empty text, a sign, a blank or a digit of another script
// makes it false. CompareNumberTexts relies on this, as it compares characters and not values.
bool IsPlainNumber(const std::wstring& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// Lets several notes share one finding without a later, milder one lowering the verdict: after
// Problem, a Warning changes nothing. This relies on Verdict's enumerators being ordered from mild
// to severe.
void Raise(Verdict* verdict, Verdict to) {
    if (static_cast<int>(to) > static_cast<int>(*verdict)) *verdict = to;
}

// What the parse of a version text found, added to the finding.
void DescribeParse(Finding* finding, const std::wstring& text, const ParsedVersion& version, bool isNext) {
    // One pass builds two results: the JSON array with an entry for each part, and the notes,
    // which exist only for parts that are read differently from how they are written.
    std::string parts = "[";
    std::vector<std::string> notes;
    for (std::size_t index = 0; index < version.partCount; ++index) {
        const trellan::VersionPart& part = version.parts[index];
        // Offset and length refer to the text that this version was parsed from. With another text
        // the parts would be cut wrongly, or substr would throw for an offset past its end.
        const std::wstring partText = text.substr(part.offset, part.length);
        const std::string label = "part " + std::to_string(index + 1) + " " + Quoted(partText);
        parts += std::string(index ? "," : "") + "{\"text\":" + JsonString(std::wstring_view(partText)) +
                 ",\"value\":" + std::to_string(part.value) +
                 ",\"failure\":" + (part.failure ? JsonString(std::wstring_view(part.failure)) : std::string("null")) +
                 "}";
        // The tests run from the worst case down and only the first that holds is noted. A failed
        // part counts as 0, so testing its value or its digits as well would add a second,
        // misleading note.
        if (part.failure) {
            Raise(&finding->verdict, Verdict::Problem);
            notes.push_back(label + " cannot be read (" + Utf8FromWide(part.failure) +
                            ") and counts as 0; the plug-in logs \"" +
                            LoggedLine(trellan::kVersionPartFailureLine, part.failure) +
                            "\", which names neither the client nor the value");
        } else if (part.value > trellan::kLargestPackedPart) {
            Raise(&finding->verdict, Verdict::Warning);
            // The part itself was read correctly; it is the packed number that has no room for it.
            // Hence a Warning, while DiagnoseReading decides whether the comparison really came
            // out wrong.
            notes.push_back(label + " is read as " + std::to_string(part.value) + ", which does not fit in " +
                            std::to_string(trellan::kVersionPartBits) +
                            " bits: it spills into the part before it, so versions "
                            "compare as their packed numbers say, not as their parts");
        } else if (!IsPlainNumber(partText)) {
            Raise(&finding->verdict, Verdict::Warning);
            // A part such as "12b" ends up here: it is read as 12, and the rest of it has no
            // influence on the comparison.
            notes.push_back(label + " is read as " + std::to_string(part.value) +
                            ": only a sign and the leading digits are read");
        }
    }
    if (version.partCount == 0) {
        // Here the loop above had nothing to go through, so this note is the only trace of the
        // misreading. The effect depends on the side: 0 as the offered version is newer than
        // nothing, 0 as the installed one is older than any other number.
        Raise(&finding->verdict, Verdict::Problem);
        notes.push_back(std::string(text.empty() ? "it is empty" : "it has no '.'") +
                        ", so the plug-in reads it as 0 and logs nothing: " +
                        (isNext ? "the client never counts as an update" : "any offered version counts as newer"));
    }
    if (version.partsUnread) {
        Raise(&finding->verdict, Verdict::Warning);
        notes.push_back("it has more than " + PartCount() + " parts; the plug-in reads the first " + PartCount());
    }
    std::string described = "read as " + ReadForm(version) + " (" + NumberText(version.number) + ")";
    for (const std::string& note : notes) described += "; " + note;
    // Appends to what the caller has put there, the stored value, so finding->text must be set
    // before this call.
    finding->text += ": " + described;
    finding->fields.push_back(TextField("number", NumberText(version.number)));
    finding->fields.push_back({"parts", parts + "]"});
}

void DiagnoseVersion(DiagnosisReport* report, const Client& client, const char* valueName, const TextValue& value,
                     const ParsedVersion& parsed, bool isNext) {
    Finding finding{Verdict::Ok,
                    "client-version",
                    client.keyName + " \"" + valueName + "\"",
                    "",
                    "",
                    {TextField("id", std::wstring_view(client.id)), TextField("value", std::string(valueName))}};
    for (FindingField& field : StoredFields(value.stored)) finding.fields.push_back(std::move(field));
    // Without a text there is nothing to parse, so the finding ends here and DescribeParse is not
    // reached; value.read.value must not be used on this path.
    if (!value.read) {
        const bool absent = !value.stored.Present();
        finding.verdict = absent ? Verdict::Warning : Verdict::Problem;
        finding.text = StoredText(value.stored) + (absent ? "" : ", not the REG_SZ that the plug-in reads") +
                       ": the plug-in takes it as absent and does not compare the client's versions, so it never "
                       "reports it as an update, and logs nothing";
        // Versions that cannot be compared do not stop the query from reading the condition, so
        // this client can still raise the critical flag for everyone.
        if (client.critical) finding.text += "; its " + CriticalCondition() + " still makes IsCritical 1";
        if (!absent) finding.action = RepairClient(client);
        report->Add(finding);
        return;
    }
    finding.text = StoredText(value.stored);
    DescribeParse(&finding, value.read.value, parsed, isNext);
    // DescribeParse may have raised the verdict. A repair is advised only for a Problem; a Warning
    // goes out without an action.
    if (finding.verdict == Verdict::Problem) finding.action = RepairClient(client);
    report->Add(finding);
}

// How two version texts compare part by part when every part is read whole,
// as the updater and a reader take them: numbers of any size, any count of
// parts, missing parts 0. Unclear when parts that differ are not plain numbers.
enum class TextOrder { Older, Equal, Newer, Unclear };

// Yields one part more than there are dots, so the result is never empty: "" gives one empty part,
// and "4.1." gives "4", "1" and "". An empty part is not a plain number, which CompareAsTexts
// takes into account.
std::vector<std::wstring> DottedParts(const std::wstring& text) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find(L'.', start);
        parts.push_back(text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
        if (dot == std::wstring::npos) return parts;
        start = dot + 1;
    }
}

// Compares decimal texts without converting them, so a part of any length works and cannot
// overflow. Both arguments must satisfy IsPlainNumber. Returns -1, 0 or 1.
int CompareNumberTexts(std::wstring left, std::wstring right) {
    // For a text of zeros only, the search finds nothing and returns npos; the minimum turns that
    // into "erase everything". So "000" and "0" both become empty and compare as equal.
    left.erase(0, std::min(left.find_first_not_of(L'0'), left.size()));
    right.erase(0, std::min(right.find_first_not_of(L'0'), right.size()));
    // Without leading zeros the longer number is the larger one: "010" becomes "10" and beats "9".
    // At equal length the order of the characters is the order of the values.
    if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    return left.compare(right) < 0 ? -1 : left.compare(right) > 0 ? 1 : 0;
}

TextOrder CompareAsTexts(const std::wstring& next, const std::wstring& installed) {
    const std::vector<std::wstring> nextParts = DottedParts(next), installedParts = DottedParts(installed);
    for (std::size_t index = 0; index < std::max(nextParts.size(), installedParts.size()); ++index) {
        // A missing part counts as 0, so "4.1" and "4.1.0" come out equal and not as older and
        // newer.
        const std::wstring a = index < nextParts.size() ? nextParts[index] : L"0";
        const std::wstring b = index < installedParts.size() ? installedParts[index] : L"0";
        // Parts that are not numbers have no order, but identical ones cannot make a difference,
        // so the comparison goes on behind them. An earlier numeric difference has already
        // decided: "5.x" is newer than "4.y".
        if (!IsPlainNumber(a) || !IsPlainNumber(b)) {
            if (a == b) continue;
            return TextOrder::Unclear;
        }
        // The first differing part decides, as the more significant parts come first.
        if (const int order = CompareNumberTexts(a, b)) return order > 0 ? TextOrder::Newer : TextOrder::Older;
    }
    return TextOrder::Equal;
}

// Why the plug-in's numbers differ from the texts: what of its reading of the two texts departs from them.
std::string ReadingDeparture(const std::wstring& nextText, const ParsedVersion& next, const std::wstring& installedText,
                             const ParsedVersion& installed) {
    std::vector<std::string> causes;
    // Both versions often suffer from the same cause, so each wording is kept once, in the order
    // in which it was found. The comparison is by text, hence the wordings name no part or
    // version.
    const auto note = [&causes](const std::string& cause) {
        if (std::find(causes.begin(), causes.end(), cause) == causes.end()) causes.push_back(cause);
    };
    // The pairs hold references, so neither text nor version is copied; both are used only within
    // this loop.
    for (const auto& [text, version] :
         {std::pair<const std::wstring&, const ParsedVersion&>{nextText, next}, {installedText, installed}}) {
        if (version.partCount == 0) note("a text without '.' is read as 0");
        if (version.partsUnread) note("it reads the first " + PartCount() + " parts only");
        for (std::size_t index = 0; index < version.partCount; ++index) {
            // The same tests in the same order as in DescribeParse. Keep the two in step, or the
            // reason given for a wrong comparison will not match the notes on the single values.
            const trellan::VersionPart& part = version.parts[index];
            const std::wstring partText = text.substr(part.offset, part.length);
            if (part.failure) {
                note("a part that is not a number counts as 0");
            } else if (part.value > trellan::kLargestPackedPart) {
                note("a part over " + std::to_string(trellan::kLargestPackedPart) + " spills into the part before it");
            } else if (!IsPlainNumber(partText)) {
                note("of a part it reads only a sign and the leading digits");
            }
        }
    }
    std::string text;
    for (const std::string& cause : causes) text += (text.empty() ? "" : "; ") + cause;
    return text;
}

// A newer version that the plug-in's reading hides, or one that it invents,
// as a problem on the client's line; false when its reading agrees with the texts.
bool DiagnoseReading(Finding* finding, const Client& client) {
    // Needs both values to have been read; DiagnoseUpdate makes sure by handling clients that were
    // not compared first.
    const std::wstring& next = client.next.read.value;
    const std::wstring& installed = client.installed.read.value;
    const TextOrder order = CompareAsTexts(next, installed);
    const std::string texts = "NextVersion " + Quoted(next) + " against pv " + Quoted(installed);
    const std::string reading = "the plug-in reads " + ReadForm(client.nextVersion) + " (" +
                                NumberText(client.nextVersion.number) + ") against " +
                                ReadForm(client.installedVersion) + " (" + NumberText(client.installedVersion.number) +
                                ")";
    const std::string why = ReadingDeparture(next, client.nextVersion, installed, client.installedVersion);
    const std::string repair = " (repair or reinstall " +
                               (client.name.read ? Quoted(client.name.read.value) : std::string("the application")) +
                               ")";
    if (!client.newer && order == TextOrder::Newer) {
        finding->text = "hides an update: " + texts + " is newer part by part, but " + reading +
                        " and reports no update (" + why + ")";
        finding->action = RecordVersions() + repair + "; until then no application is told of this update";
    } else if (client.newer && (order == TextOrder::Older || order == TextOrder::Equal)) {
        finding->text = std::string("invents an update: ") + texts + " is " +
                        (order == TextOrder::Equal ? "the same version" : "older") + " part by part, but " + reading +
                        " and reports it as an update (" + why + ")";
        finding->action = RecordVersions() + repair +
                          "; until then the applications are told of an update that is none";
    } else if (!client.newer && order == TextOrder::Unclear &&
               client.nextVersion.number == client.installedVersion.number) {
        finding->text = "may hide an update: " + texts + " differ, but " + reading +
                        ", the same number, and reports no update (" + why + ")";
        finding->action = RecordVersions() + repair + "; until then no application is told of an update between them";
    } else {
        // The finding has not been touched at this point, so the caller can go on to describe the
        // ordinary outcome.
        return false;
    }
    finding->verdict = Verdict::Problem;
    return true;
}

// Gives each client one "client-update" finding. The branches are ordered: versions that could not
// be compared, then a reading at odds with the texts, and only then the ordinary outcomes, which
// may take the plug-in's numbers at their word.
void DiagnoseUpdate(DiagnosisReport* report, const Client& client, const UpdateKeyState& updateKey,
                    const std::map<std::string, std::vector<const Client*>>& byKey) {
    Finding finding{Verdict::Ok,
                    "client-update",
                    client.keyName,
                    "",
                    "",
                    {TextField("id", std::wstring_view(client.id)), BoolField("update", client.reported)}};
    // Decide works out a key only for newer clients; for the others the field would show an empty
    // key.
    if (client.newer) finding.fields.push_back(KeyField("replyKey", client.replyKey));
    const std::string versions = "NextVersion " + ReadForm(client.nextVersion) + " than pv " +
                                 ReadForm(client.installedVersion);
    if (!client.compared) {
        finding.verdict = Verdict::Warning;
        // When both values are unreadable, only "pv" is named here.
        finding.text = std::string("no update: not compared, its ") +
                       (!client.installed.read ? "\"pv\"" : "\"NextVersion\"") + " cannot be read";
    } else if (DiagnoseReading(&finding, client)) {
        // The reading problem took this client away from the branch for names that are too long,
        // so that second obstacle is added here.
        if (client.newer && !client.reported) finding.text += "; its name is too long for a reply key besides";
    } else if (!client.newer) {
        // Not newer means equal or older; equal packed numbers tell the two apart. The condition
        // is not read in either case, so it cannot make IsCritical 1.
        finding.text = "no update: " +
                       (client.nextVersion.number == client.installedVersion.number
                            ? "NextVersion " + ReadForm(client.nextVersion) + " equals pv " +
                                  ReadForm(client.installedVersion)
                            : "older " + versions) +
                       " as the plug-in reads them; its UpdateCondition is not read";
    } else if (!client.reported) {
        finding.verdict = Verdict::Problem;
        finding.text = "newer " + versions + ", but its name is " + std::to_string(client.replyKey.size()) +
                       " bytes as a reply key, more than " + std::to_string(zorv::TavroValueSet::kMaxKeyLength) +
                       ": it is left out of every reply, and the plug-in logs \"" +
                       LoggedLine(trellan::kClientSkippedLine, client.id) + "\"";
        finding.action = "give the application a display name of at most " +
                         std::to_string(zorv::TavroValueSet::kMaxKeyLength) +
                         " characters in its TavroUpdate registration (repair or reinstall it)";
    } else {
        // A client that counts as an update is not yet one that everybody sees: who reads the
        // clients at all depends on UpdateAvailable, so the text spells that out for each way of
        // asking.
        finding.text = "counts as an update: newer " + versions + "; replies carry " + KeyShown(client.replyKey) +
                       " = " + Quoted(client.next.read.value) +
                       " (GetUpdateInfo for VELTRANE: " + ClientsReadFor(updateKey.available, L"VELTRANE") +
                       "; for Lumora: " + ClientsReadFor(updateKey.available, L"Lumora") +
                       "; DoUpdateCheck's stored results and the check notifications: " +
                       (updateKey.available && updateKey.available.value != 0 ? "yes"
                                                                              : "no, UpdateAvailable is not set") +
                       ")";
        if (!client.name.read) {
            finding.verdict = Verdict::Warning;
            finding.text += "; it has no readable \"name\" (" + StoredText(client.name.stored) +
                            "), so the replies name it by its id";
        } else if (std::any_of(client.replyName.begin(), client.replyName.end(), [](wchar_t c) { return c > 0xFF; })) {
            finding.verdict = Verdict::Warning;
            finding.text += "; its name has characters beyond U+00FF, of which the reply key keeps the low 8 bits";
        }
        // The caller enters each reported client under its key, so the lookup succeeds in this
        // branch; at() would throw for a client that is not reported.
        const std::vector<const Client*>& sameKey = byKey.at(client.replyKey);
        // The list keeps the order of the clients, so its last entry is the one that survives in a
        // set ordered by key. Identity is tested by address, which holds because the clients stay
        // in place in their vector.
        if (sameKey.back() != &client) {
            finding.verdict = Verdict::Warning;
            finding.text += "; a later client, " + Utf8FromWide(sameKey.back()->id) +
                            ", has the same reply key: the \"S_OK\" set carries that one's version";
        }
    }
    if (client.conditionRead) {
        finding.text += client.critical ? "; its " + CriticalCondition() + " makes IsCritical 1" : "; not critical";
    }
    report->Add(finding);
    // A finding of its own, since a condition of the wrong type is worth knowing even when the
    // query did not get as far as reading it for this client.
    if (client.storedCondition.Present() && !client.condition) {
        report->Add({Verdict::Warning, "client-condition", client.keyName + " \"UpdateCondition\"",
                     StoredText(client.storedCondition) +
                         ", not the REG_DWORD that the plug-in reads: it takes it as absent, not critical",
                     "", StoredFields(client.storedCondition)});
    }
}

void DiagnoseCritical(DiagnosisReport* report, const std::vector<Client>& clients) {
    std::vector<const Client*> critical;
    for (const Client& client : clients) {
        // The flag is one for all clients, so a single critical client is enough to set it.
        if (client.critical) critical.push_back(&client);
    }
    Finding finding{Verdict::Ok, "is-critical", "IsCritical", "", "", {NumberField("value", critical.empty() ? 0 : 1)}};
    if (critical.empty()) {
        finding.text = "0: no client that the query examines has " + CriticalCondition();
        report->Add(finding);
        return;
    }
    std::string from;
    bool anyReported = false;
    for (const Client* client : critical) {
        from += (from.empty() ? "" : ", ") + ClientLabel(*client);
        anyReported = anyReported || client->reported;
    }
    finding.text = "1, from " + from;
    // This happens when the critical clients could not be compared or have names too long for a
    // key: they set the flag without appearing in a reply.
    if (!anyReported) {
        finding.verdict = Verdict::Warning;
        finding.text +=
            ", which no reply lists as an update: replies that carry IsCritical tell the applications "
            "of a critical update that none of their entries names";
    }
    report->Add(finding);
}

// GetUpdateInfo's answer to VELTRANE and to Lumora, from what the commands read.
void DiagnoseReplies(DiagnosisReport* report, const std::vector<Client>& clients, const UpdateKeyState& updateKey) {
    // Pointers into clients, in their order; the set and the list below are both built from this
    // one selection.
    std::vector<const Client*> reported;
    for (const Client& client : clients) {
        if (client.reported) reported.push_back(&client);
    }
    // The set is ordered by key, the later of two clients of one key winning; the list keeps the clients' order.
    std::map<std::string, const Client*> set;
    std::wstring list;
    for (const Client* client : reported) {
        // Assignment replaces an earlier client with the same key, which is how the later one
        // wins; insert or emplace would keep the first.
        set[client->replyKey] = client;
        list += (list.empty() ? L"" : L",") + client->replyName + L"," + client->next.read.value;
    }
    // Looks at all clients and not just the reported ones, so that the value agrees with the one
    // that DiagnoseCritical gives.
    const bool critical = std::any_of(clients.begin(), clients.end(), [](const Client& c) { return c.critical; });
    for (const wchar_t* app : {L"VELTRANE", L"Lumora"}) {
        // The first letter is enough to tell these two names apart; another name in the loop may
        // need a real comparison.
        const bool lumora = app[0] == L'L';
        const bool readsClients = ReadsClientsFor(updateKey.available, app);
        Finding finding{Verdict::Ok, "reply", "GetUpdateInfo for " + Utf8FromWide(app),
                        "",          "",      {TextField("app", std::wstring_view(app))}};
        if (readsClients && !reported.empty()) {
            if (lumora) {
                finding.text = "answers \"TrellanPlugin\" = " + Quoted(L"S_OK," + list);
                finding.fields.push_back(TextField("TrellanPlugin", std::wstring_view(L"S_OK," + list)));
            } else {
                std::string entries;
                std::string json;
                for (const auto& [key, client] : set) {
                    entries += (entries.empty() ? "" : ", ") + KeyShown(key) + " = " + Quoted(client->next.read.value);
                    json += (json.empty() ? "" : ",") + KeyText(key, Quoting::Json) + ":" +
                            JsonString(std::wstring_view(client->next.read.value));
                }
                finding.fields.push_back({"S_OK", "{" + json + "}"});
                finding.text = "answers \"S_OK\" {" + entries + "}, \"UpdateAvailable\" " +
                               std::to_string(updateKey.available.value) + ", \"IsCritical\" " + (critical ? "1" : "0");
            }
        } else {
            const std::string lastChecked = std::to_string(updateKey.lastChecked);
            // Two different situations give the same answer, namely no newer client and clients
            // that are not read for this application; the text in brackets or after the colon
            // tells which it is.
            finding.text = std::string("answers ") +
                           (lumora ? "\"TrellanPlugin\" = \"No update," + lastChecked + "\""
                                   : "\"No update\" = " + lastChecked) +
                           (readsClients
                                ? ": no client has a newer version"
                                : " without reading the clients (" + ClientsReadReason(updateKey.available, app) + ")");
            // The reply is right by the plug-in's rules but withholds a known update, so it is
            // raised to a Warning. If the clients are read and none is reported, the finding stays
            // Ok.
            if (!readsClients && !reported.empty()) {
                finding.verdict = Verdict::Warning;
                finding.text += ", although " + std::to_string(reported.size()) +
                                (reported.size() == 1 ? " client has" : " clients have") +
                                " a newer version: TavroUpdate's UpdateAvailable does not tell this application of it";
            }
        }
        report->Add(finding);
    }
}

// Reads the clients in the key's order, after a finding on the Clients key.
void ReadClients(DiagnosisReport* report, std::vector<Client>* clients) {
    // The ids are appended below without a separator, so this constant has to end in a backslash.
    const std::wstring clientsPath = trellan::update_registry::kClientsKeyPath;
    const std::string keyName = MachineKeyName(clientsPath);
    const ReadOnlyKey clientsKey = ReadOnlyKey::Open(clientsPath);
    Finding finding{Verdict::Problem, "clients-key", keyName, "", "", {TextField("key", keyName)}};
    std::vector<std::wstring> ids;
    // One status for both steps, opening the key and listing its subkeys, so that the branches
    // below need not know which of them failed.
    LONG status = clientsKey.status;
    if (clientsKey) {
        zorv::Result<std::vector<std::wstring>> listed = clientsKey.reader->EnumSubKeys();
        if (listed) {
            ids = std::move(listed).Value();
        } else {
            // The listing reports its error in another form than the opening does; it is turned
            // into a Win32 code because the comparisons below and WindowsErrorText work with
            // those.
            status = static_cast<LONG>(zorv::Win32CodeOf(listed.Error().result));
        }
    }
    if (status == ERROR_FILE_NOT_FOUND) {
        finding.text =
            "absent: no client is read, so GetUpdateInfo answers \"No update\" to every application; the "
            "plug-in creates this key, empty, when it is loaded";
        finding.action = "repair or reinstall TavroUpdate: its applications register under this key";
    } else if (status != ERROR_SUCCESS) {
        // The verdict is still the Problem that the finding was created with; only success changes
        // it.
        finding.text = "cannot be read: " + WindowsErrorText(static_cast<DWORD>(status)) +
                       "; GetUpdateInfo and DoUpdateCheck fail with that error when they read the clients";
        finding.action =
            "run zorvhost from an elevated prompt; if the error stays, give SYSTEM and Administrators "
            "read access to the key";
    } else {
        finding.verdict = ids.empty() ? Verdict::Warning : Verdict::Ok;
        finding.text = ids.empty()
                           ? "present, with no client: no application can be reported"
                           : "present, " + std::to_string(ids.size()) + (ids.size() == 1 ? " client" : " clients");
        finding.fields.push_back(NumberField("clients", ids.size()));
    }
    report->Add(finding);
    // The finding is added first, so the failure is reported even though no client follows. The
    // vector stays empty, and the caller's loops do nothing.
    if (status != ERROR_SUCCESS) return;

    for (const std::wstring& id : ids) {
        const std::wstring path = clientsPath + id;
        const ReadOnlyKey key = ReadOnlyKey::Open(path);
        // The id was listed a moment ago, so "not found" means that the key has gone since. That
        // is a Warning without an action; any other error is a Problem.
        if (!key) {
            report->Add(
                {key.status == ERROR_FILE_NOT_FOUND ? Verdict::Warning : Verdict::Problem,
                 "client",
                 MachineKeyName(path),
                 key.status == ERROR_FILE_NOT_FOUND
                     ? "deleted while it was read; the plug-in skips such a client"
                     : "cannot be opened: " + WindowsErrorText(static_cast<DWORD>(key.status)) +
                           "; the client query fails with that error",
                 key.status == ERROR_FILE_NOT_FOUND ? "" : "give SYSTEM and Administrators read access to the key",
                 {TextField("id", std::wstring_view(id))}});
            // Goes on with the next id, so one unreadable key does not keep the remaining clients
            // out of the report.
            continue;
        }
        Client client;
        client.id = id;
        client.keyName = MachineKeyName(path);
        client.name = ReadText(key, L"name");
        client.installed = ReadText(key, L"pv");
        client.next = ReadText(key, L"NextVersion");
        // Read twice, like the texts: the stored form shows what is there, and the typed read
        // below gives what the plug-in makes of it. Only both together reveal a condition of the
        // wrong type.
        client.storedCondition = ReadStoredValue(key.handle.get(), L"UpdateCondition");
        client.condition = key.reader->TryGetDword(L"UpdateCondition");
        clients->push_back(std::move(client));
    }
}

}  // namespace

void DiagnoseClients(DiagnosisReport* report, const UpdateKeyState& updateKey) {
    std::vector<Client> clients;
    ReadClients(report, &clients);
    // The clients are complete at this point and the vector is not changed again after this loop,
    // so the pointers taken below remain valid to the end.
    for (Client& client : clients) Decide(&client);
    std::map<std::string, std::vector<const Client*>> byKey;
    for (const Client& client : clients) {
        // Built before any finding is written, because a client can be overridden by one that
        // comes after it.
        if (client.reported) byKey[client.replyKey].push_back(&client);
    }
    for (const Client& client : clients) {
        // Must come before the client's first finding, with EndClients after the last client and
        // before the findings that concern all of them.
        report->StartClient(client.reported);
        ListClient(report, client);
        // A value that is not there gets no finding of its own: the listing shows it as stored,
        // and DiagnoseUpdate says that the versions were not compared.
        if (client.installed.read || client.installed.stored.Present()) {
            DiagnoseVersion(report, client, "pv", client.installed, client.installedVersion, false);
        }
        if (client.next.read || client.next.stored.Present()) {
            DiagnoseVersion(report, client, "NextVersion", client.next, client.nextVersion, true);
        }
        DiagnoseUpdate(report, client, updateKey, byKey);
    }
    report->EndClients();
    DiagnoseCritical(report, clients);
    DiagnoseReplies(report, clients, updateKey);
}

}  // namespace zorvhost
