#include "UpdateRegistry.h"

#include "RegKey.h"

bool ReadUpdateAvailable(std::uint32_t* value) {
    const winreg::RegKey updateKey(update_registry::kUpdateKeyPath);
    const auto available = updateKey.TryGetDword(L"UpdateAvailable");
    if (!available) return false;
    *value = *available;
    return *value != 0;
}
