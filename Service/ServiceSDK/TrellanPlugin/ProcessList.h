#pragma once
#include <windows.h>

#include <vector>

#include "Service/ServiceSDK/Win32Resources.h"

namespace trellan {

// Ids of the running processes whose executable is named exeName, in any letter case.
std::vector<DWORD> ProcessIdsNamed(const wchar_t* exeName);

// The process opened with the one right that ending it takes (PROCESS_TERMINATE);
// empty when it cannot be opened, with the thread's last error telling why.
zorv::UniqueHandle OpenProcessToEnd(DWORD processId);

}  // namespace trellan
