// The test build's count of the plug-in locks each thread holds. It lives in
// a TLS slot of the system's rather than in a thread_local, whose emulation
// keeps per-thread records in the threads runtime for the host's threads.
#include "Service/ServiceSDK/PluginLock.h"

#include <cstring>

namespace zorv::lock_check {

namespace {

constexpr UINT kHeldWhileCallingOut = 0xC0DE10CC;

INIT_ONCE gSlotOnce = INIT_ONCE_STATIC_INIT;
DWORD gHeldSlot = TLS_OUT_OF_INDEXES;

// Frees the slot when the module is unloaded, so a host that reloads the
// plug-in does not run out of them.
struct SlotRelease {
    ~SlotRelease() {
        if (gHeldSlot != TLS_OUT_OF_INDEXES) TlsFree(gHeldSlot);
    }
} gSlotRelease;

BOOL CALLBACK AllocateSlot(INIT_ONCE*, void*, void**) {
    gHeldSlot = TlsAlloc();
    return gHeldSlot != TLS_OUT_OF_INDEXES;
}

[[noreturn]] void Fail(const char* what) noexcept {
    char line[320] = "plug-in lock check failed: ";
    std::strncat(line, what, sizeof line - std::strlen(line) - 2);
    std::strcat(line, "\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    OutputDebugStringA(line);
    TerminateProcess(GetCurrentProcess(), kHeldWhileCallingOut);
    ExitProcess(kHeldWhileCallingOut);
}

// The calling thread's count; TlsGetValue and TlsSetValue reset the thread's
// last error, which a lock must leave as the code around it set it.
std::uintptr_t Held() noexcept {
    if (!InitOnceExecuteOnce(&gSlotOnce, AllocateSlot, nullptr, nullptr)) Fail("no TLS slot for the count");
    return reinterpret_cast<std::uintptr_t>(TlsGetValue(gHeldSlot));
}

void SetHeld(std::uintptr_t count) noexcept { TlsSetValue(gHeldSlot, reinterpret_cast<void*>(count)); }

}  // namespace

void NoteAcquired() noexcept {
    const DWORD lastError = GetLastError();
    SetHeld(Held() + 1);
    SetLastError(lastError);
}

void NoteReleased() noexcept {
    const DWORD lastError = GetLastError();
    const std::uintptr_t held = Held();
    if (held == 0) Fail("a plug-in lock released that this thread does not hold");
    SetHeld(held - 1);
    SetLastError(lastError);
}

void RequireNoneHeld(const char* callOut, const wchar_t* detail) noexcept {
    const DWORD lastError = GetLastError();
    if (Held() != 0) {
        char what[200] = "host called under a plug-in lock: ";
        std::strncat(what, callOut, sizeof what - std::strlen(what) - 1);
        std::size_t end = std::strlen(what);
        if (detail != nullptr && end + 3 < sizeof what) {
            what[end++] = ' ';
            what[end++] = '"';
            // The log format, ASCII in every line the plug-in writes.
            for (; *detail != L'\0' && end + 2 < sizeof what; ++detail)
                what[end++] = *detail < 0x80 ? static_cast<char>(*detail) : '?';
            what[end++] = '"';
            what[end] = '\0';
        }
        Fail(what);
    }
    SetLastError(lastError);
}

}  // namespace zorv::lock_check
