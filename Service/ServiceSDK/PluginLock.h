#pragma once
// The plug-in's locks and the one rule they carry: no call to the host while a
// lock of the plug-in is held, since hosts take their own locks in their
// callbacks and call the plug-in again.
//
// PluginMutex is a slim reader/writer lock taken exclusively, and
// PluginConditionVariable the system's condition variable that waits on it:
// both are plain system objects, with no per-thread state in the C++ runtime
// for the host's threads that take them.
//
// The test build (TRELLAN_TEST_BUILD) counts, per thread, the plug-in locks
// held; RequireNoPluginLockHeld, which every call-out to the host passes,
// ends the process with the call-out's name when the count is not zero. So
// every test proves the rule on every path it drives. The shipped build
// compiles the count and the check away.
//
// Which lock guards which field is written on the field (GUARDED_BY), and
// clang checks every access as it compiles the plug-in.
#include <windows.h>

#include <mutex>

#include "Service/ServiceSDK/LockAnnotations.h"

namespace zorv {

#if TRELLAN_TEST_BUILD
namespace lock_check {
void NoteAcquired() noexcept;
void NoteReleased() noexcept;
// Ends the process, naming the call-out and its detail (a log line's format,
// or null), when the calling thread holds a plug-in lock.
void RequireNoneHeld(const char* callOut, const wchar_t* detail) noexcept;
}  // namespace lock_check
#endif

inline void RequireNoPluginLockHeld([[maybe_unused]] const char* callOut,
                                    [[maybe_unused]] const wchar_t* detail = nullptr) noexcept {
#if TRELLAN_TEST_BUILD
    lock_check::RequireNoneHeld(callOut, detail);
#endif
}

// Meets the standard's Lockable requirements; the plug-in's code holds it
// through PluginLockGuard.
class CAPABILITY("mutex") PluginMutex {
public:
    PluginMutex() noexcept = default;
    PluginMutex(const PluginMutex&) = delete;
    PluginMutex& operator=(const PluginMutex&) = delete;

    void lock() noexcept ACQUIRE() {
        AcquireSRWLockExclusive(&lock_);
        NoteAcquired();
    }
    bool try_lock() noexcept TRY_ACQUIRE(true) {
        if (!TryAcquireSRWLockExclusive(&lock_)) return false;
        NoteAcquired();
        return true;
    }
    void unlock() noexcept RELEASE() {
        NoteReleased();
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    friend class PluginConditionVariable;

    static void NoteAcquired() noexcept {
#if TRELLAN_TEST_BUILD
        lock_check::NoteAcquired();
#endif
    }
    static void NoteReleased() noexcept {
#if TRELLAN_TEST_BUILD
        lock_check::NoteReleased();
#endif
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
};

// Holds a PluginMutex from its construction to the end of its scope.
class SCOPED_CAPABILITY PluginLockGuard {
public:
    explicit PluginLockGuard(PluginMutex& mutex) noexcept ACQUIRE(mutex) : mutex_(mutex) { mutex.lock(); }
    // Takes over a lock that the calling thread has taken already.
    PluginLockGuard(PluginMutex& mutex, std::adopt_lock_t) noexcept REQUIRES(mutex) : mutex_(mutex) {}
    ~PluginLockGuard() RELEASE() { mutex_.unlock(); }
    PluginLockGuard(const PluginLockGuard&) = delete;
    PluginLockGuard& operator=(const PluginLockGuard&) = delete;

private:
    PluginMutex& mutex_;
};

class PluginConditionVariable {
public:
    PluginConditionVariable() noexcept = default;
    PluginConditionVariable(const PluginConditionVariable&) = delete;
    PluginConditionVariable& operator=(const PluginConditionVariable&) = delete;

    // Lets go of the lock while asleep and holds it again on return. A wait
    // may end without a notification, so callers wait in a loop on their
    // condition: while (!ready_) changed_.wait(mutex_);
    void wait(PluginMutex& mutex) noexcept REQUIRES(mutex) {
        // The lock is let go while asleep, so it is not counted as held meanwhile.
        PluginMutex::NoteReleased();
        SleepConditionVariableSRW(&condition_, &mutex.lock_, INFINITE, 0);
        PluginMutex::NoteAcquired();
    }
    void notify_all() noexcept { WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

}  // namespace zorv
