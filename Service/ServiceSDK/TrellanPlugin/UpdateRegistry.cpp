#include "Service/ServiceSDK/TrellanPlugin/UpdateRegistry.h"

namespace trellan {

zorv::Result<bool> ReadUpdateAvailable(std::uint32_t* value) {
    const auto updateKey = winreg::RegKey::Open(update_registry::kUpdateKeyPath);
    if (!updateKey) return updateKey.Error();
    const auto available = updateKey.Value().TryGetDword(L"UpdateAvailable");
    if (!available) return false;
    *value = available.value;
    return *value != 0;
}

zorv::Result<void> ForEachClient(
    const std::function<void(const std::wstring& id, const winreg::RegKey& client)>& visit) {
    const auto clientsKey = winreg::RegKey::Open(update_registry::kClientsKeyPath);
    if (!clientsKey) return clientsKey.Error();
    const auto ids = clientsKey.Value().EnumSubKeys();
    if (!ids) return ids.Error();
    for (const std::wstring& id : ids.Value()) {
        const auto client = winreg::RegKey::OpenExisting(update_registry::kClientsKeyPath + id);
        if (!client) return client.Error();
        if (client.Value()) visit(id, *client.Value());
    }
    return {};
}

}  // namespace trellan
