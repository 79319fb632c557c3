/*
 * Passes the traffic between host and plug-in through one lock and records what arrives. Send
 * holds hostLock_ while it calls in, and the callbacks take it too: a call-out on the sending
 * thread enters again, one on another thread waits its turn. The records have a second lock, held
 * briefly, so they can be read while a command is still running. Where both are held, hostLock_ is
 * taken first.
 */
#include "ReenteringHost.h"

#include <cstdarg>
#include <utility>

#include "PluginRequests.h"

using namespace zorv;

void FairRecursiveMutex::lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    const DWORD self = GetCurrentThreadId();
    // The owner draws no ticket when it locks again, as it would then wait for itself.
    if (owner_ == self) {
        ++depth_;
        return;
    }
    const unsigned long long ticket = nextTicket_++;
    // With ticket 5 being served, a newcomer that draws 6 sleeps until the holder's last unlock
    // raises serving_ to 6.
    turnChanged_.wait(lock, [&] { return serving_ == ticket; });
    owner_ = self;
    depth_ = 1;
}

void FairRecursiveMutex::unlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the outermost unlock hands the lock on: from depth_ 2 the first call leaves 1 and
        // the thread stays owner.
        if (--depth_ != 0) return;
        owner_ = 0;
        ++serving_;
    }
    // Wakes all waiters because each waits for its own ticket; a single wake-up could reach the
    // wrong one and leave the next in line asleep.
    turnChanged_.notify_all();
}

void ReenteringHost::Attach(host_abi::PluginObject* plugin, LineAction onLine) {
    plugin_ = plugin;
    onLine_ = std::move(onLine);
    host_abi::SetCallback<host_abi::LogCallbackFn>(plugin, host_abi::kSetLogCallback, &ReenteringHost::Log, this);
    host_abi::SetCallback<host_abi::RequestCallbackFn>(plugin, host_abi::kSetRequestCallback, &ReenteringHost::Request,
                                                       this);
    host_abi::SetCallback<host_abi::PostCallbackFn>(plugin, host_abi::kSetPostCallback, &ReenteringHost::Post, this);
}

HRESULT ReenteringHost::Send(const wchar_t* command, const std::optional<std::wstring>& app, TavroValueSet* reply) {
    std::lock_guard<FairRecursiveMutex> hold(hostLock_);
    return SendCommand(plugin_, command, app, reply);
}

std::vector<LoggedLine> ReenteringHost::Lines() const {
    std::lock_guard<std::mutex> lock(receivedLock_);
    return lines_;
}

std::size_t ReenteringHost::PostCount() const {
    std::lock_guard<std::mutex> lock(receivedLock_);
    return posts_;
}

void ReenteringHost::Log(void* context, host_abi::PluginObject*, std::uint32_t level, const wchar_t* format, ...) {
    auto* self = static_cast<ReenteringHost*>(context);
    va_list args;
    va_start(args, format);
    const std::wstring line = FormatLikeMsvcHost(format, args);
    va_end(args);
    std::lock_guard<FairRecursiveMutex> hold(self->hostLock_);
    {
        // Released before the action runs, so that the action may call Lines(), which takes this
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(self->receivedLock_);
        self->lines_.push_back({level, line});
    }
    if (self->onLine_) self->onLine_(line);
}

std::int32_t ReenteringHost::Request(void* context, host_abi::PluginObject*, const GUID*, const std::uint8_t*,
                                     std::uint64_t, std::uint8_t** reply, std::uint64_t* replyLength) {
    auto* self = static_cast<ReenteringHost*>(context);
    std::lock_guard<FairRecursiveMutex> hold(self->hostLock_);
    *reply = nullptr;
    *replyLength = 0;
    return 0;
}

std::int32_t ReenteringHost::Post(void* context, host_abi::PluginObject*, const std::uint8_t*, std::uint64_t) {
    auto* self = static_cast<ReenteringHost*>(context);
    std::lock_guard<FairRecursiveMutex> hold(self->hostLock_);
    std::lock_guard<std::mutex> lock(self->receivedLock_);
    ++self->posts_;
    return 0;
}
