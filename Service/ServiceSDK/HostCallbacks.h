#pragma once
// The host's callbacks, each stored with its context. The check thread reads
// them while the host may replace them, so a reader takes a pair under the
// lock and never sees a new function with an old context. Detach() ends the
// host's part: it clears every pair and waits until calls already running on
// other threads have returned, so no callback reaches the host afterwards.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "Service/ServiceSDK/IZorvPlugin.h"
#include "Service/ServiceSDK/PluginLock.h"

namespace zorv {

// The levels that the plug-in's lines carry to the host's log callback.
enum class LogLevel : std::uint32_t {
    Failure = 2,      // failures and caught exceptions
    Information = 4,  // what the commands answered and the check reported
    Trace = 6,        // the line written for every request
};

class HostCallbacks {
public:
    void SetLog(LogCallbackFn callback, void* context);
    void SetRequest(RequestCallbackFn callback, void* context);
    void SetPost(PostCallbackFn callback, void* context);
    void SetReserved1(ReservedCallbackFn callback, void* context);
    void SetReserved2(ReservedCallbackFn callback, void* context);

    bool HasRequest() const;
    bool HasPost() const;

    template <class... Args>
    void Log(IZorvPlugin* plugin, LogLevel level, const wchar_t* format, Args... args) const {
        RequireNoPluginLockHeld("log", format);
        Pair<LogCallbackFn> log;
        if (!Enter(&log_, &log)) return;
        CallInFlight running(*this);
        log.callback(log.context, plugin, static_cast<std::uint32_t>(level), format, args...);
    }

    // The callback's result, or nothing when no callback is registered.
    std::optional<std::int32_t> Request(IZorvPlugin* plugin, const GUID* target, const std::uint8_t* message,
                                        std::uint64_t length, std::uint8_t** reply, std::uint64_t* replyLength) const;
    std::optional<std::int32_t> Post(IZorvPlugin* plugin, const std::uint8_t* message, std::uint64_t length) const;

    // Clears every pair for good and waits for the calls that other threads
    // are making; calls made by the calling thread itself are not waited for.
    void Detach();

private:
    template <class Fn>
    struct Pair {
        Fn callback = nullptr;
        void* context = nullptr;
    };

    class CallInFlight {
    public:
        explicit CallInFlight(const HostCallbacks& owner) : owner_(owner) {}
        ~CallInFlight() { owner_.Leave(); }
        CallInFlight(const CallInFlight&) = delete;
        CallInFlight& operator=(const CallInFlight&) = delete;

    private:
        const HostCallbacks& owner_;
    };

    template <class Fn>
    bool Enter(const Pair<Fn>* stored, Pair<Fn>* copy) const EXCLUDES(mutex_) {
        PluginLockGuard lock(mutex_);
        if (detached_ || stored->callback == nullptr) return false;
        *copy = *stored;
        callingThreads_.push_back(GetCurrentThreadId());
        return true;
    }
    void Leave() const EXCLUDES(mutex_);

    template <class Fn>
    void Store(Pair<Fn>* pair, Fn callback, void* context) EXCLUDES(mutex_) {
        PluginLockGuard lock(mutex_);
        if (detached_) return;
        pair->callback = callback;
        pair->context = context;
    }

    // Never held while a callback runs: the host's callbacks may call the
    // plug-in again.
    mutable PluginMutex mutex_;
    mutable PluginConditionVariable callReturned_;
    Pair<LogCallbackFn> log_ GUARDED_BY(mutex_);
    Pair<RequestCallbackFn> request_ GUARDED_BY(mutex_);
    Pair<PostCallbackFn> post_ GUARDED_BY(mutex_);
    Pair<ReservedCallbackFn> reserved1_ GUARDED_BY(mutex_);
    Pair<ReservedCallbackFn> reserved2_ GUARDED_BY(mutex_);
    bool detached_ GUARDED_BY(mutex_) = false;
    // One system thread id per call in progress. Not std::thread::id: asking
    // the threads runtime for it makes the runtime keep a record (a thread
    // handle and an event) for each host thread, which it frees only when that
    // thread exits, long after a host has unloaded the plug-in.
    mutable std::vector<DWORD> callingThreads_ GUARDED_BY(mutex_);
};

}  // namespace zorv
