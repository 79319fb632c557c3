#pragma once
#include <windows.h>

#include <vector>

// Ids of the running processes whose executable is named exeName, in any letter case.
std::vector<DWORD> ProcessIdsNamed(const wchar_t* exeName);
