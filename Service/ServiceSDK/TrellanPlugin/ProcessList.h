#pragma once
#include <windows.h>

#include <vector>

namespace trellan {

// Ids of the running processes whose executable is named exeName, in any letter case.
std::vector<DWORD> ProcessIdsNamed(const wchar_t* exeName);

}  // namespace trellan
