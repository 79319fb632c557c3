#include "Registration.h"

#include "Service/ServiceSDK/Win32Resources.h"
#include "TextUtil.h"
#include "UpdaterInterfaces.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <vector>

using namespace zorv;

using Microsoft::WRL::ComPtr;

namespace standin {
namespace {

// The automation marshaller's proxy/stub class.
const wchar_t kAutomationProxyStub[] = L"{00020424-0000-0000-C000-000000000046}";
// Ends in a backslash because the key paths are built by plain concatenation.
const wchar_t kClassesRoot[] = L"Software\\Classes\\";

struct ServedInterface {
    const IID* iid;
    const wchar_t* name;
};

// Registration and removal both walk this table, so the keys written for an interface are also the
// ones deleted.
const ServedInterface kServedInterfaces[] = {
    {&IID_IUpdaterWeb, L"IUpdaterWeb"}, {&IID_IAppBundleWeb, L"IAppBundleWeb"}, {&IID_IAppWeb, L"IAppWeb"},
    {&IID_IWebVersion, L"IWebVersion"}, {&IID_IWebAppState, L"IWebAppState"},
};

// Access denied, Win32 error 5, becomes 0x80070005, which FAILED recognises; a bare positive
// status would count as success.
HRESULT FromWin32(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

std::wstring ClassKeyPath() { return std::wstring(kClassesRoot) + L"CLSID\\" + GuidText(CLSID_UpdaterWebClass); }

std::wstring InterfaceKeyPath(const IID& iid) { return std::wstring(kClassesRoot) + L"Interface\\" + GuidText(iid); }

// Creates the key below HKLM and sets a string value of it (the default one for a null name).
HRESULT WriteString(const std::wstring& keyPath, const wchar_t* valueName, const std::wstring& value) {
    UniqueRegKey key;
    HRESULT result = FromWin32(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                               nullptr, key.put(), nullptr));
    if (FAILED(result)) {
        return result;
    }
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return FromWin32(
        RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes));
}

// Removes the key with everything below it. An absent key counts as success, so removal can be
// repeated or can follow a partial registration.
HRESULT DeleteTree(const std::wstring& keyPath) {
    const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath.c_str());
    if (status == ERROR_FILE_NOT_FOUND) {
        return S_OK;
    }
    return FromWin32(status);
}

bool ExecutablePath(std::wstring* path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return false;
        }
        if (length < buffer.size()) {
            path->assign(buffer.data(), length);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

HRESULT RegisterServer(const std::wstring& typeLibraryPath) {
    std::wstring executable;
    if (!ExecutablePath(&executable)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // Registering the library first: our own Interface entries below then have the last word.
    ComPtr<ITypeLib> library;
    HRESULT result = LoadTypeLibEx(typeLibraryPath.c_str(), REGKIND_REGISTER, &library);
    if (FAILED(result)) {
        return result;
    }
    const std::wstring classKey = ClassKeyPath();
    result = WriteString(classKey, nullptr, L"UpdaterWebClass");
    if (SUCCEEDED(result)) {
        result = WriteString(classKey + L"\\LocalServer32", nullptr, L"\"" + executable + L"\"");
    }
    const std::wstring libraryId = GuidText(LIBID_TavroUpdaterLib);
    for (const ServedInterface& served : kServedInterfaces) {
        if (FAILED(result)) {
            break;
        }
        const std::wstring interfaceKey = InterfaceKeyPath(*served.iid);
        result = WriteString(interfaceKey, nullptr, served.name);
        if (SUCCEEDED(result)) {
            result = WriteString(interfaceKey + L"\\ProxyStubClsid32", nullptr, kAutomationProxyStub);
        }
        if (SUCCEEDED(result)) {
            result = WriteString(interfaceKey + L"\\TypeLib", nullptr, libraryId);
        }
        if (SUCCEEDED(result)) {
            result = WriteString(interfaceKey + L"\\TypeLib", L"Version", L"1.0");
        }
    }
    return result;
}

HRESULT UnregisterServer() {
    HRESULT firstFailure = S_OK;
    const auto keep = [&firstFailure](HRESULT result) {
        if (FAILED(result) && SUCCEEDED(firstFailure)) {
            firstFailure = result;
        }
    };
    const std::wstring libraryKey = std::wstring(kClassesRoot) + L"TypeLib\\" + GuidText(LIBID_TavroUpdaterLib);
    UniqueRegKey registeredLibrary;
    // UnRegisterTypeLib fails for a library that is not registered, which is no failure here.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, libraryKey.c_str(), 0, KEY_READ, registeredLibrary.put()) == ERROR_SUCCESS) {
        keep(UnRegisterTypeLib(LIBID_TavroUpdaterLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64));
    }
    keep(DeleteTree(libraryKey));
    keep(DeleteTree(ClassKeyPath()));
    for (const ServedInterface& served : kServedInterfaces) {
        keep(DeleteTree(InterfaceKeyPath(*served.iid)));
    }
    return firstFailure;
}

}  // namespace standin
