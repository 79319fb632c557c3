#include "Service/ServiceSDK/TrellanPlugin/ClientCatalogue.h"

#include <algorithm>
#include <utility>

#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRules.h"

namespace trellan {

namespace {

void AddConversionFailures(const ParsedVersion& version, std::vector<DeferredLogLine>* failures) {
    for (const wchar_t* failure : ConversionFailures(version)) failures->push_back({kVersionPartFailureLine, failure});
}

const std::wstring* TextOrNull(const winreg::RegResult<std::wstring>& read) { return read ? &read.value : nullptr; }

}  // namespace

std::uint64_t ConvertVersion(const std::wstring& text, std::vector<DeferredLogLine>* failures) {
    const ParsedVersion version = ParseVersionText(text);
    AddConversionFailures(version, failures);
    return version.number;
}

void ClientCatalogue::Add(const std::wstring& id, const std::wstring& name) {
    zorv::PluginLockGuard lock(lock_);
    names_.emplace(id, name);
}

void ClientCatalogue::Clear() {
    zorv::PluginLockGuard lock(lock_);
    names_.clear();
}

std::wstring ClientCatalogue::NameOf(const std::wstring& appId) const {
    zorv::PluginLockGuard lock(lock_);
    const auto entry = names_.find(appId);
    return entry != names_.end() ? entry->second : appId;
}

std::map<std::wstring, std::wstring> ClientCatalogue::Snapshot() const {
    zorv::PluginLockGuard lock(lock_);
    return names_;
}

zorv::Result<void> ClientCatalogue::ReadUpdates(ClientUpdates* updates, std::vector<DeferredLogLine>* lines) {
    zorv::PluginLockGuard lock(lock_);
    updates->set.Clear();
    updates->list.clear();
    updates->critical = false;

    // Names come in the clients' order, not in key order: they are gathered
    // and put into the set sorted, so that each lands at its end.
    std::vector<std::pair<std::string, std::wstring>> newerClients;
    // Called before ForEachClient returns, so under this call's lock.
    ZORV_RETURN_IF_ERROR(ForEachClient([&](const std::wstring& id, const winreg::RegKey& clientKey) REQUIRES(lock_) {
        if (const auto name = clientKey.TryGetString(L"name")) names_.emplace(id, name.value);

        const auto nextVersion = clientKey.TryGetString(L"NextVersion");
        const auto installedVersion = clientKey.TryGetString(L"pv");
        const VersionComparison versions = CompareClientVersions(TextOrNull(nextVersion), TextOrNull(installedVersion));
        AddConversionFailures(versions.next, lines);
        AddConversionFailures(versions.installed, lines);
        if (versions.newer) {
            const auto storedName = clientKey.TryGetString(L"name");
            ReplyEntry entry = ReplyEntryFor(id, TextOrNull(storedName));
            if (!entry.fits) {
                // No reply could carry it, and it must not cost the other clients
                // their answer. Its update still waits, so its UpdateCondition
                // below still counts toward the critical flag.
                lines->push_back({kClientSkippedLine, id});
            } else {
                newerClients.emplace_back(std::move(entry.key), nextVersion.value);
                if (!updates->list.empty()) updates->list.push_back(L',');
                updates->list.append(entry.name).append(L",").append(nextVersion.value);
            }
        }
        if (!versions.conditionRead) return;
        const auto condition = clientKey.TryGetDword(L"UpdateCondition");
        if (condition && IsCriticalCondition(condition.value)) updates->critical = true;
    }));
    // A stable sort keeps clients of the same name in their order, so the later one's version wins.
    std::stable_sort(newerClients.begin(), newerClients.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    for (const auto& [name, version] : newerClients) updates->set.SetString(name, version);
    return {};
}

}  // namespace trellan
