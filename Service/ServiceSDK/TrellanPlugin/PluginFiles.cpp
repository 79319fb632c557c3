#include "Service/ServiceSDK/TrellanPlugin/PluginFiles.h"

#include <cstdint>
#include <cwchar>
#include <cwctype>

namespace trellan {

std::size_t CaseInsensitiveFnv1aHash::operator()(const std::wstring& text) const noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t unit : text) {
        const auto lowered = static_cast<std::uint16_t>(std::towlower(unit));
        for (const std::uint8_t byte :
             {static_cast<std::uint8_t>(lowered & 0xFF), static_cast<std::uint8_t>(lowered >> 8)}) {
            hash ^= byte;
            hash *= 0x100000001b3ull;
        }
    }
    return static_cast<std::size_t>(hash);
}

bool CaseInsensitiveEqual::operator()(const std::wstring& left, const std::wstring& right) const noexcept {
    return _wcsicmp(left.c_str(), right.c_str()) == 0;
}

PluginFileSet MakePluginFileSet() {
    PluginFileSet files(8);
    files.max_load_factor(1.0f);
    return files;
}

}  // namespace trellan
