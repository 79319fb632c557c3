#pragma once
// The records that the stand-in programs leave beside themselves, one text per
// line in UTF-8. A record is written under a temporary name and then renamed,
// so a reader that finds it never sees half of it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "TestText.h"

namespace launch_test {

constexpr const wchar_t* kFrontEndRecordSuffix = L".cmdline.txt";
constexpr const wchar_t* kHostAppRecordSuffix = L".ran.txt";

inline bool WriteRecord(const std::wstring& path, const std::vector<std::wstring>& lines) {
    const std::filesystem::path finalPath(path);
    std::filesystem::path temporaryPath(path + L".partial");
    {
        std::ofstream out(temporaryPath, std::ios::binary | std::ios::trunc);
        for (const std::wstring& line : lines) out << ToUtf8(line) << '\n';
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporaryPath, finalPath, error);
    return !error;
}

// The record's lines, or nothing while it does not exist.
inline std::optional<std::vector<std::wstring>> ReadRecord(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
        lines.push_back(FromUtf8(bytes.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

}  // namespace launch_test
