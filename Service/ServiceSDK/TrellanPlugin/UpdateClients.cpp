// The client update query and version comparison.
#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "RegKey.h"
#include "TextConversion.h"
#include "TrellanPlugin.h"
#include "UpdateRegistry.h"

namespace {

constexpr std::size_t kVersionParts = 4;

// Converts one dotted part the way std::stoi reads text: leading white space,
// an optional sign, decimal digits up to the first other character. Returns the
// failure text for a part that std::stoi would reject.
std::optional<const wchar_t*> ConvertVersionPart(const wchar_t* begin, const wchar_t* end, std::uint32_t* part) {
    const wchar_t* at = begin;
    while (at != end && std::iswspace(*at)) ++at;
    bool negative = false;
    if (at != end && (*at == L'+' || *at == L'-')) negative = *at++ == L'-';
    if (at == end || *at < L'0' || *at > L'9') return L"invalid stoi argument";

    constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    bool outOfRange = false;
    for (; at != end && *at >= L'0' && *at <= L'9'; ++at) {
        magnitude = magnitude * 10 + (*at - L'0');
        if (magnitude > kLimit) {
            outOfRange = true;
            magnitude = kLimit;
        }
    }
    if (outOfRange || (!negative && magnitude == kLimit)) return L"stoi argument out of range";
    *part = static_cast<std::uint32_t>(static_cast<std::int32_t>(negative ? -magnitude : magnitude));
    return std::nullopt;
}

}  // namespace

std::uint64_t TrellanPlugin::ParseVersion(const std::wstring& text) const {
    if (text.find(L'.') == std::wstring::npos) return 0;
    std::uint32_t parts[kVersionParts] = {};
    const wchar_t* const end = text.data() + text.size();
    const wchar_t* partBegin = text.data();
    // A version has room for four parts; any further ones are not read.
    for (std::size_t index = 0; index < kVersionParts; ++index) {
        const wchar_t* partEnd = partBegin;
        while (partEnd != end && *partEnd != L'.') ++partEnd;
        if (const auto failure = ConvertVersionPart(partBegin, partEnd, &parts[index]))
            Log(2, L"[TrellanPlugin] std::stoi exception %s", *failure);
        if (partEnd == end) break;
        partBegin = partEnd + 1;
    }
    std::uint64_t version = 0;
    for (const std::uint32_t part : parts) version = (version << 16) | part;
    return version;
}

bool TrellanPlugin::QueryClientUpdates(TavroValueSet* updateSet, std::wstring* updateList) {
    std::lock_guard<std::mutex> lock(ClientQueryLock);
    updateSet->Clear();
    updateList->clear();
    bool critical = false;

    // Names come in the clients' order, not in key order: they are gathered
    // and put into the set sorted, so that each lands at its end.
    std::vector<std::pair<std::string, std::wstring>> newerClients;
    const winreg::RegKey clientsKey(update_registry::kClientsKeyPath);
    for (const std::wstring& id : clientsKey.EnumSubKeys()) {
        const winreg::RegKey clientKey(update_registry::kClientsKeyPath + id);
        if (const auto name = clientKey.TryGetString(L"name")) AppCatalogue.emplace(id, *name);

        const auto nextVersion = clientKey.TryGetString(L"NextVersion");
        const auto installedVersion = clientKey.TryGetString(L"pv");
        if (nextVersion && installedVersion) {
            const std::uint64_t next = ParseVersion(*nextVersion);
            const std::uint64_t installed = ParseVersion(*installedVersion);
            if (next <= installed) continue;
            // A newer client without a display name is reported under its application id.
            const std::wstring name = clientKey.TryGetString(L"name").value_or(id);
            newerClients.emplace_back(NarrowToKey(name), *nextVersion);
            if (!updateList->empty()) updateList->push_back(L',');
            updateList->append(name).append(L",").append(*nextVersion);
        }
        const auto condition = clientKey.TryGetDword(L"UpdateCondition");
        if (condition && *condition == 2) critical = true;
    }
    // A stable sort keeps clients of the same name in their order, so the later one's version wins.
    std::stable_sort(newerClients.begin(), newerClients.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    for (const auto& [name, version] : newerClients) updateSet->SetString(name, version);
    return critical;
}
