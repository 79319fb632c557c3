#include "Service/ServiceSDK/TrellanPlugin/ProcessList.h"

#include <tlhelp32.h>

#include <cwchar>

namespace trellan {

std::vector<DWORD> ProcessIdsNamed(const wchar_t* exeName) {
    std::vector<DWORD> ids;
    const zorv::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return ids;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, exeName) == 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

zorv::UniqueHandle OpenProcessToEnd(DWORD processId) {
    return zorv::UniqueHandle(OpenProcess(PROCESS_TERMINATE, FALSE, processId));
}

}  // namespace trellan
