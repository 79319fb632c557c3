#pragma once
// The records that the stand-in programs leave beside themselves, one text per
// line in UTF-8. A record is written under a temporary name and then renamed,
// so a reader that finds it never sees half of it.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace launch_test {

constexpr const wchar_t* kFrontEndRecordSuffix = L".cmdline.txt";
constexpr const wchar_t* kHostAppRecordSuffix = L".ran.txt";

inline std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr,
                        nullptr);
    return utf8;
}

inline std::wstring FromUtf8(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), units);
    return text;
}

inline std::wstring OwnProgramPath() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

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
