#include "TextUtil.h"

#include <objbase.h>

#include <cstdio>
#include <vector>

namespace standin {

std::string HResultText(HRESULT result) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(result)));
    return buffer;
}

std::wstring GuidText(REFGUID guid) {
    wchar_t buffer[40];
    const int length = StringFromGUID2(guid, buffer, 40);
    // The returned length includes the terminator: 39 for a GUID, of which 38 characters are kept.
    return std::wstring(buffer, length > 0 ? static_cast<size_t>(length - 1) : 0);
}

bool ReadRegistryString(HKEY root, const wchar_t* subKey, const wchar_t* valueName, std::wstring* value) {
    DWORD size = 0;
    if (RegGetValueW(root, subKey, valueName, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegGetValueW(root, subKey, valueName, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    value->assign(buffer.data());
    return true;
}

}  // namespace standin
