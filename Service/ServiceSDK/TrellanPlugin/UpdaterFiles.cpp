#include "Service/ServiceSDK/TrellanPlugin/UpdaterFiles.h"

#include <string_view>
#include <utility>

#include "Service/ServiceSDK/TextConversion.h"
#include "Service/ServiceSDK/Win32Resources.h"

namespace trellan {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Appends right to left, with a backslash between them unless left is empty
// or already ends in a separator.
std::wstring JoinPath(std::wstring left, std::wstring_view right) {
    if (!left.empty() && !IsSeparator(left.back())) left += L'\\';
    left += right;
    return left;
}

// Errors outside this list, such as access denied, leave the question open and must not pass for a
// missing file.
bool MeansNothingThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH ||
           error == ERROR_INVALID_NAME;
}

// The thread's last error as the test's answer: nothing there, or a failure.
zorv::Result<bool> AnswerFromLastError() {
    const DWORD error = GetLastError();
    if (MeansNothingThere(error)) return false;
    return zorv::Failure{zorv::ResultFromWin32(error), "GetFileAttributesW failed with error " + std::to_string(error) +
                                                           ": " + zorv::SystemErrorMessage(error)};
}

}  // namespace

std::wstring FrontEndPath(const std::wstring& mainProgramPath, const std::wstring& version) {
    const std::size_t lastSeparator = mainProgramPath.find_last_of(L"\\/");
    std::wstring folder = lastSeparator == std::wstring::npos ? std::wstring()
                                                              : mainProgramPath.substr(0, lastSeparator + 1);
    return JoinPath(JoinPath(std::move(folder), version), kFrontEndFileName);
}

zorv::Result<bool> FileSystemEntryExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return AnswerFromLastError();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;

    // The attributes are the link's own; opening it reaches the target.
    const zorv::UniqueHandle target(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (target) return true;
    return AnswerFromLastError();
}

}  // namespace trellan
