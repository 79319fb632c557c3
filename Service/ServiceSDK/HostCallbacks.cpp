#include "Service/ServiceSDK/HostCallbacks.h"

#include <algorithm>

namespace zorv {

void HostCallbacks::SetLog(LogCallbackFn callback, void* context) { Store(&log_, callback, context); }

void HostCallbacks::SetRequest(RequestCallbackFn callback, void* context) { Store(&request_, callback, context); }

void HostCallbacks::SetPost(PostCallbackFn callback, void* context) { Store(&post_, callback, context); }

void HostCallbacks::SetReserved1(ReservedCallbackFn callback, void* context) { Store(&reserved1_, callback, context); }

void HostCallbacks::SetReserved2(ReservedCallbackFn callback, void* context) { Store(&reserved2_, callback, context); }

// The answer can be outdated once the lock is released, so Request checks again through Enter.
bool HostCallbacks::HasRequest() const {
    PluginLockGuard lock(mutex_);
    return !detached_ && request_.callback != nullptr;
}

bool HostCallbacks::HasPost() const {
    PluginLockGuard lock(mutex_);
    return !detached_ && post_.callback != nullptr;
}

std::optional<std::int32_t> HostCallbacks::Request(IZorvPlugin* plugin, const GUID* target, const std::uint8_t* message,
                                                   std::uint64_t length, std::uint8_t** reply,
                                                   std::uint64_t* replyLength) const {
    RequireNoPluginLockHeld("request");
    Pair<RequestCallbackFn> request;
    if (!Enter(&request_, &request)) return std::nullopt;
    CallInFlight running(*this);
    return request.callback(request.context, plugin, target, message, length, reply, replyLength);
}

std::optional<std::int32_t> HostCallbacks::Post(IZorvPlugin* plugin, const std::uint8_t* message,
                                                std::uint64_t length) const {
    RequireNoPluginLockHeld("post");
    Pair<PostCallbackFn> post;
    if (!Enter(&post_, &post)) return std::nullopt;
    CallInFlight running(*this);
    return post.callback(post.context, plugin, message, length);
}

void HostCallbacks::Leave() const {
    {
        PluginLockGuard lock(mutex_);
        // A thread in nested calls has several entries, and one is removed per call: when thread 7
        // leaves, {7, 9, 7} becomes {9, 7}.
        auto entry = std::find(callingThreads_.begin(), callingThreads_.end(), GetCurrentThreadId());
        callingThreads_.erase(entry);
    }
    callReturned_.notify_all();
}

void HostCallbacks::Detach() {
    PluginLockGuard lock(mutex_);
    detached_ = true;
    log_ = {};
    request_ = {};
    post_ = {};
    reserved1_ = {};
    reserved2_ = {};
    const DWORD self = GetCurrentThreadId();
    while (std::any_of(callingThreads_.begin(), callingThreads_.end(), [self](DWORD caller) { return caller != self; }))
        callReturned_.wait(mutex_);
}

}  // namespace zorv
