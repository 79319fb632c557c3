// The client update query and version comparison.
#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Service/ServiceSDK/TextConversion.h"
#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"

namespace trellan {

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
    std::vector<DeferredLogLine> failures;
    const std::uint64_t version = ConvertVersion(text, &failures);
    LogDeferred(failures);
    return version;
}

std::uint64_t TrellanPlugin::ConvertVersion(const std::wstring& text, std::vector<DeferredLogLine>* failures) {
    if (text.find(L'.') == std::wstring::npos) return 0;
    std::uint32_t parts[kVersionParts] = {};
    const wchar_t* const end = text.data() + text.size();
    const wchar_t* partBegin = text.data();
    // A version has room for four parts; any further ones are not read.
    for (std::size_t index = 0; index < kVersionParts; ++index) {
        const wchar_t* partEnd = partBegin;
        while (partEnd != end && *partEnd != L'.') ++partEnd;
        if (const auto failure = ConvertVersionPart(partBegin, partEnd, &parts[index]))
            failures->push_back({L"[TrellanPlugin] std::stoi exception %s", *failure});
        if (partEnd == end) break;
        partBegin = partEnd + 1;
    }
    std::uint64_t version = 0;
    for (const std::uint32_t part : parts) version = (version << 16) | part;
    return version;
}

void TrellanPlugin::LogDeferred(const std::vector<DeferredLogLine>& lines) const {
    for (const DeferredLogLine& line : lines) Log(2, line.format, line.argument.c_str());
}

bool TrellanPlugin::QueryClientUpdates(zorv::TavroValueSet* updateSet, std::wstring* updateList) {
    std::vector<DeferredLogLine> lines;
    bool critical = false;
    std::exception_ptr failure;
    {
        zorv::PluginLockGuard lock(clientQueryLock_);
        try {
            critical = ReadClientUpdates(updateSet, updateList, &lines);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    LogDeferred(lines);
    if (failure) std::rethrow_exception(failure);
    return critical;
}

bool TrellanPlugin::ReadClientUpdates(zorv::TavroValueSet* updateSet, std::wstring* updateList,
                                      std::vector<DeferredLogLine>* lines) {
    updateSet->Clear();
    updateList->clear();
    bool critical = false;

    // Names come in the clients' order, not in key order: they are gathered
    // and put into the set sorted, so that each lands at its end.
    std::vector<std::pair<std::string, std::wstring>> newerClients;
    ForEachClient([&](const std::wstring& id, const winreg::RegKey& clientKey) {
        if (const auto name = clientKey.TryGetString(L"name")) AppCatalogue.emplace(id, name.value);

        const auto nextVersion = clientKey.TryGetString(L"NextVersion");
        const auto installedVersion = clientKey.TryGetString(L"pv");
        if (nextVersion && installedVersion) {
            const std::uint64_t next = ConvertVersion(nextVersion.value, lines);
            const std::uint64_t installed = ConvertVersion(installedVersion.value, lines);
            if (next <= installed) return;
            // A newer client without a display name is reported under its application id.
            const auto storedName = clientKey.TryGetString(L"name");
            const std::wstring name = storedName ? storedName.value : id;
            std::string key = zorv::NarrowToKey(name);
            if (key.size() > zorv::TavroValueSet::kMaxKeyLength) {
                // No reply could carry it, and it must not cost the other clients
                // their answer. Its update still waits, so its UpdateCondition
                // below still counts toward the critical flag.
                lines->push_back({L"[TrellanPlugin] Client %s skipped: its name is too long for a reply key", id});
            } else {
                newerClients.emplace_back(std::move(key), nextVersion.value);
                if (!updateList->empty()) updateList->push_back(L',');
                updateList->append(name).append(L",").append(nextVersion.value);
            }
        }
        const auto condition = clientKey.TryGetDword(L"UpdateCondition");
        if (condition && condition.value == 2) critical = true;
    });
    // A stable sort keeps clients of the same name in their order, so the later one's version wins.
    std::stable_sort(newerClients.begin(), newerClients.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    for (const auto& [name, version] : newerClients) updateSet->SetString(name, version);
    return critical;
}

}  // namespace trellan
