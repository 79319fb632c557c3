#include "CallLog.h"

#include "Service/ServiceSDK/Win32Resources.h"
#include "TextUtil.h"

#include <mutex>

using namespace zorv;

namespace standin {

const wchar_t kSettingsKey[] = L"Software\\TrellanTests\\StandInUpdater";

std::wstring ConfiguredCallLogPath() {
    std::wstring path;
    ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, L"CallLog", &path);
    return path;
}

void AppendLogLine(const std::wstring& path, const std::string& line) {
    if (path.empty()) {
        return;
    }
    // Serializes the appends of all threads of the process.
    static std::mutex appendLock;
    std::lock_guard<std::mutex> guard(appendLock);
    // Append access without general write access makes Windows put each write at the file's
    // current end. The sharing flags let others read, write or delete the log meanwhile.
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return;
    }
    // Text and line ending go out in a single write.
    const std::string bytes = line + "\r\n";
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace standin
