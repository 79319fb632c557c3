/*
 * Lists the process's threads whose start address lies in the C runtime's module, and waits until
 * none is left that was not there at construction. The ids noted then stay fixed, and each poll
 * compares them with a fresh list.
 */
#include "RuntimeThreadWatch.h"

#include <process.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>

#include "Service/ServiceSDK/Win32Resources.h"
#include "WaitUntil.h"

using namespace zorv;

namespace {

// The module that holds _beginthreadex: every thread it starts begins there.
HMODULE RuntimeModule() {
    HMODULE module = nullptr;
    // Looks the module up by an address inside it; the reference count stays unchanged, so there
    // is nothing to free.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&_beginthreadex), &module);
    return module;
}

bool StartedByRuntime(DWORD threadId, HMODULE runtime) {
    const UniqueHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId));
    // A thread that cannot be opened, perhaps because it ended after the snapshot, counts as not
    // started by the runtime.
    if (!thread) return false;
    void* start = nullptr;
    if (NtQueryInformationThread(thread.get(), ThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) != 0)
        return false;
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(start), &module) &&
           module == runtime;
}

std::set<DWORD> RuntimeThreads() {
    std::set<DWORD> threads;
    const HMODULE runtime = RuntimeModule();
    // A thread snapshot covers the whole system whatever process id is given, hence the owner
    // check in the loop.
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (runtime == nullptr || !snapshot) return threads;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in.
    entry.dwSize = sizeof entry;
    for (BOOL found = Thread32First(snapshot.get(), &entry); found; found = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && StartedByRuntime(entry.th32ThreadID, runtime))
            threads.insert(entry.th32ThreadID);
    }
    return threads;
}

}  // namespace

RuntimeThreadWatch::RuntimeThreadWatch() : known_(RuntimeThreads()) {}

bool RuntimeThreadWatch::WaitForNewThreadsToEnd(DWORD timeoutMs) const {
    return WaitUntil(
        [this] {
            const std::set<DWORD> running = RuntimeThreads();
            // Both sets are sorted, as std::includes requires. With 4, 8 and 12 known, running 4
            // and 12 gives true, running 4 and 16 false.
            return std::includes(known_.begin(), known_.end(), running.begin(), running.end());
        },
        timeoutMs);
}
