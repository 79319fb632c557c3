#include "RawRegistryQuery.h"

#include <windows.h>

#include <cwchar>
#include <stdexcept>
#include <string>

#include "Service/ServiceSDK/Win32Resources.h"

using namespace zorv;

namespace raw_registry {

namespace {

constexpr const wchar_t kUpdateKeyPath[] = L"SOFTWARE\\WOW6432Node\\Tavro\\Update\\";
constexpr const wchar_t kClientsKeyPath[] = L"SOFTWARE\\WOW6432Node\\Tavro\\Update\\Clients\\";
// Leaves out the terminator, so the client id written at this offset follows the final backslash
// directly.
constexpr std::size_t kClientsKeyPathLength = sizeof(kClientsKeyPath) / sizeof(wchar_t) - 1;
// Registry key names are at most 255 units long.
constexpr std::size_t kMaxKeyName = 256;
constexpr DWORD kTextUnits = 512;

UniqueRegKey OpenKey(const wchar_t* path) {
    UniqueRegKey key;
    // Creates the key if it is missing, so an absent key reads as empty instead of failing.
    const LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_READ, nullptr, key.put(), nullptr);
    if (result != ERROR_SUCCESS) throw std::runtime_error("RegCreateKeyExW failed: " + std::to_string(result));
    return key;
}

bool ReadText(HKEY key, const wchar_t* name, wchar_t (*text)[kTextUnits]) {
    DWORD bytes = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return false;
    if (bytes > sizeof(*text)) return false;
    return RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, *text, &bytes) == ERROR_SUCCESS;
}

// Tells whether a DWORD could be read and drops its value, so a stored 0 also returns true.
bool ReadNumber(HKEY key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    return RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS;
}

}  // namespace

bool ReadUpdateAvailable() {
    const UniqueRegKey update = OpenKey(kUpdateKeyPath);
    return ReadNumber(update.get(), L"UpdateAvailable");
}

std::size_t QueryClients() {
    const UniqueRegKey clients = OpenKey(kClientsKeyPath);
    DWORD count = 0;
    DWORD longestName = 0;
    if (RegQueryInfoKeyW(clients.get(), nullptr, nullptr, nullptr, &count, &longestName, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("RegQueryInfoKeyW failed");

    wchar_t path[kClientsKeyPathLength + kMaxKeyName] = {};
    std::wmemcpy(path, kClientsKeyPath, kClientsKeyPathLength);
    wchar_t* const id = path + kClientsKeyPathLength;
    wchar_t name[kTextUnits];
    wchar_t next[kTextUnits];
    wchar_t installed[kTextUnits];
    std::size_t complete = 0;
    for (DWORD index = 0; index < count; ++index) {
        DWORD length = kMaxKeyName;
        if (RegEnumKeyExW(clients.get(), index, id, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("RegEnumKeyExW failed");
        const UniqueRegKey client = OpenKey(path);
        const bool haveName = ReadText(client.get(), L"name", &name);
        const bool haveNext = ReadText(client.get(), L"NextVersion", &next);
        const bool haveInstalled = ReadText(client.get(), L"pv", &installed);
        ReadText(client.get(), L"name", &name);
        ReadNumber(client.get(), L"UpdateCondition");
        if (haveName && haveNext && haveInstalled) ++complete;
    }
    return complete;
}

}  // namespace raw_registry
