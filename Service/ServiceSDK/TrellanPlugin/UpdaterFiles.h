#pragma once
// The updater's files and process as LaunchUpdater finds them: where the
// front-end lies, given the updater's registry values, and whether a file is
// there. Kept apart from the command so that a support tool finds them
// exactly as the command does.
#include <windows.h>

#include <string>

#include "Service/ServiceSDK/ResultError.h"

namespace trellan {

constexpr const wchar_t* kFrontEndFileName = L"TavroUpdater.exe";
constexpr const wchar_t* kUpdaterProcessName = L"TavroUpdate.exe";

// The folder of the updater's main program (its last component removed, the
// separator before it kept), then the version folder, then the front-end.
std::wstring FrontEndPath(const std::wstring& mainProgramPath, const std::wstring& version);

// Whether a file-system entry exists at path, following a link to its target.
// Fails when the system cannot tell, with the text "GetFileAttributesW failed
// with error <code>: " and the system's message, composed here so that the
// log line reads the same with every C++ runtime.
zorv::Result<bool> FileSystemEntryExists(const std::wstring& path);

}  // namespace trellan
