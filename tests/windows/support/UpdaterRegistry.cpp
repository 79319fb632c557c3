#include "UpdaterRegistry.h"

#include <stdexcept>
#include <string>

namespace test_registry {

namespace {

constexpr const wchar_t* kTestsKey = L"SOFTWARE\\TrellanTests";
constexpr const wchar_t* kVolatileRoot = L"SOFTWARE\\TrellanTests\\VolatileRoot";

void Require(LONG result, const char* what) {
    // The registry calls return their error code directly; a denied write reads "RegSetKeyValueW
    // failed: 5".
    if (result != ERROR_SUCCESS) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

}  // namespace

void ResetUpdateKey() {
    const LONG result = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUpdateKey);
    // A key that is already missing is as good as deleted.
    if (result != ERROR_FILE_NOT_FOUND) Require(result, "RegDeleteTreeW");
}

void ResetToNoUpdateWaiting() {
    ResetUpdateKey();
    SetDword(kUpdateKey, L"UpdateAvailable", 0);
    AddClient(L"VELTRANE", L"Veltrane", L"4.1.0.0", L"4.1.0.0");
}

void SetDword(const std::wstring& subKey, const wchar_t* name, DWORD value) {
    // RegSetKeyValueW creates a missing subkey, so this also works right after ResetUpdateKey.
    Require(RegSetKeyValueW(HKEY_LOCAL_MACHINE, subKey.c_str(), name, REG_DWORD, &value, sizeof(value)),
            "RegSetKeyValueW");
}

void SetString(const std::wstring& subKey, const wchar_t* name, const std::wstring& value) {
    Require(RegSetKeyValueW(HKEY_LOCAL_MACHINE, subKey.c_str(), name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            "RegSetKeyValueW");
}

std::wstring ClientKey(const std::wstring& id) { return std::wstring(kUpdateKey) + L"\\Clients\\" + id; }

void AddClient(const std::wstring& id, std::optional<std::wstring> name, std::optional<std::wstring> installed,
               std::optional<std::wstring> next, std::optional<DWORD> updateCondition) {
    const std::wstring key = ClientKey(id);
    HKEY created = nullptr;
    // Created explicitly so that the client key exists even when every value is left out.
    Require(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr),
            "RegCreateKeyExW");
    RegCloseKey(created);
    if (name) SetString(key, L"name", *name);
    if (installed) SetString(key, L"pv", *installed);
    if (next) SetString(key, L"NextVersion", *next);
    if (updateCondition) SetDword(key, L"UpdateCondition", *updateCondition);
}

RefusingMachineKey::RefusingMachineKey() {
    // The parent is made first and lasting: created along with the volatile
    // key it would be volatile too, and refuse every lasting key of the tests.
    HKEY parent = nullptr;
    Require(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &parent, nullptr),
            "RegCreateKeyExW");
    RegCloseKey(parent);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVolatileRoot);
    Require(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVolatileRoot, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            root_.put(), nullptr),
            "RegCreateKeyExW");
    Require(RegOverridePredefKey(HKEY_LOCAL_MACHINE, root_.get()), "RegOverridePredefKey");
}

RefusingMachineKey::~RefusingMachineKey() {
    // The redirection is lifted first; otherwise the delete below would look for the path inside
    // the volatile key itself.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    root_.reset();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVolatileRoot);
}

}  // namespace test_registry
