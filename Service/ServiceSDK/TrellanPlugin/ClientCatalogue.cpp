#include "Service/ServiceSDK/TrellanPlugin/ClientCatalogue.h"

#include <algorithm>
#include <utility>

#include "Service/ServiceSDK/TextConversion.h"
#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"
#include "Service/ServiceSDK/TrellanPlugin/VersionText.h"

namespace trellan {

std::uint64_t ConvertVersion(const std::wstring& text, std::vector<DeferredLogLine>* failures) {
    const ParsedVersion version = ParseVersionText(text);
    for (std::size_t index = 0; index < version.partCount; ++index) {
        if (const wchar_t* failure = version.parts[index].failure)
            failures->push_back({L"[TrellanPlugin] std::stoi exception %s", failure});
    }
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

void ClientCatalogue::ReadUpdates(ClientUpdates* updates, std::vector<DeferredLogLine>* lines) {
    zorv::PluginLockGuard lock(lock_);
    updates->set.Clear();
    updates->list.clear();
    updates->critical = false;

    // Names come in the clients' order, not in key order: they are gathered
    // and put into the set sorted, so that each lands at its end.
    std::vector<std::pair<std::string, std::wstring>> newerClients;
    ForEachClient([&](const std::wstring& id, const winreg::RegKey& clientKey) {
        if (const auto name = clientKey.TryGetString(L"name")) names_.emplace(id, name.value);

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
                if (!updates->list.empty()) updates->list.push_back(L',');
                updates->list.append(name).append(L",").append(nextVersion.value);
            }
        }
        const auto condition = clientKey.TryGetDword(L"UpdateCondition");
        if (condition && condition.value == 2) updates->critical = true;
    });
    // A stable sort keeps clients of the same name in their order, so the later one's version wins.
    std::stable_sort(newerClients.begin(), newerClients.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    for (const auto& [name, version] : newerClients) updates->set.SetString(name, version);
}

}  // namespace trellan
