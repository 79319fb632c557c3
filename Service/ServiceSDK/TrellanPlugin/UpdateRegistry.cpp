/*
 * Reads the updater's state afresh on each call and keeps nothing between calls, so two calls in a
 * row may give different answers.
 */
#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"

namespace trellan {

bool ReadUpdateAvailable(std::uint32_t* value) {
    const winreg::RegKey updateKey(update_registry::kUpdateKeyPath);
    const auto available = updateKey.TryGetDword(L"UpdateAvailable");
    if (!available) return false;
    *value = available.value;
    return *value != 0;
}

void ForEachClient(const std::function<void(const std::wstring& id, const winreg::RegKey& client)>& visit) {
    const winreg::RegKey clientsKey(update_registry::kClientsKeyPath);
    for (const std::wstring& id : clientsKey.EnumSubKeys()) {
        // The path constant ends in a backslash, so the id can be appended directly.
        if (const auto client = winreg::RegKey::OpenExisting(update_registry::kClientsKeyPath + id))
            visit(id, *client);
    }
}

}  // namespace trellan
