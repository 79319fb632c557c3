#pragma once
// The set of file names that the plug-in lists to the host: case-insensitive,
// hashed with 64-bit FNV-1a over the lowered UTF-16 units, low byte first.
#include <cstddef>
#include <string>
#include <unordered_set>

namespace trellan {

struct CaseInsensitiveFnv1aHash {
    std::size_t operator()(const std::wstring& text) const noexcept;
};

struct CaseInsensitiveEqual {
    bool operator()(const std::wstring& left, const std::wstring& right) const noexcept;
};

using PluginFileSet = std::unordered_set<std::wstring, CaseInsensitiveFnv1aHash, CaseInsensitiveEqual>;

// An empty set with 8 buckets and a maximum load factor of 1.0.
PluginFileSet MakePluginFileSet();

}  // namespace trellan
