// The client update query and version comparison.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "Service/ServiceSDK/TextConversion.h"
#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"
#include "Service/ServiceSDK/TrellanPlugin/TrellanPlugin.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/TrellanPlugin/VersionText.h"

namespace trellan {

std::uint64_t TrellanPlugin::ParseVersion(const std::wstring& text) const {
    std::vector<DeferredLogLine> failures;
    const std::uint64_t version = ConvertVersion(text, &failures);
    LogDeferred(failures);
    return version;
}

std::uint64_t TrellanPlugin::ConvertVersion(const std::wstring& text, std::vector<DeferredLogLine>* failures) {
    const ParsedVersion version = ParseVersionText(text);
    for (std::size_t index = 0; index < version.partCount; ++index) {
        if (const wchar_t* failure = version.parts[index].failure)
            failures->push_back({L"[TrellanPlugin] std::stoi exception %s", failure});
    }
    return version.number;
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
