#include "HostRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cwchar>

#include "HostRuntimeHeap.h"
#include "Service/ServiceSDK/MessageFraming.h"

using namespace zorv;

std::wstring FormatLikeMsvcHost(const wchar_t* format, va_list args) {
    // msvcrt's _vsnwprintf reads %s as a wide text, as the MSVC runtime does.
    std::wstring text(256, L'\0');
    // Doubles the buffer until the text fits with its terminator. A 300-character line fails at
    // 256, is written at 512, and is then cut to 300.
    for (;;) {
        va_list copy;
        // Formatting uses up the argument list, so each attempt needs its own copy of it.
        va_copy(copy, args);
        const int written = _vsnwprintf(text.data(), text.size(), format, copy);
        va_end(copy);
        // _vsnwprintf returns a negative value when the text is too long, and the full size when
        // it fits without a terminator; exactly 256 characters in a buffer of 256 therefore take
        // another round.
        if (written >= 0 && static_cast<std::size_t>(written) < text.size()) {
            text.resize(static_cast<std::size_t>(written));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

void HostRecorder::Attach(host_abi::PluginObject* plugin) {
    // Set before the registrations, because Check() compares against it as soon as a callback
    // runs.
    plugin_ = plugin;
    host_abi::SetCallback<host_abi::LogCallbackFn>(plugin, host_abi::kSetLogCallback, &HostRecorder::Log, this);
    host_abi::SetCallback<host_abi::RequestCallbackFn>(plugin, host_abi::kSetRequestCallback, &HostRecorder::Request,
                                                       this);
    host_abi::SetCallback<host_abi::PostCallbackFn>(plugin, host_abi::kSetPostCallback, &HostRecorder::Post, this);
}

// Callers hold mutex_, which guards foreign_. The flag is never cleared, so one mismatch marks the
// whole recording.
void HostRecorder::Check(void* context, host_abi::PluginObject* plugin) {
    if (context != this || plugin != plugin_) foreign_ = true;
}

void HostRecorder::Log(void* context, host_abi::PluginObject* plugin, std::uint32_t level, const wchar_t* format, ...) {
    auto* self = static_cast<HostRecorder*>(context);
    va_list args;
    va_start(args, format);
    // Formatted before the lock is taken, so that other callbacks and readers don't wait for it.
    std::wstring text = FormatLikeMsvcHost(format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->Check(context, plugin);
    self->lines_.push_back({level, std::move(text)});
}

std::int32_t HostRecorder::Request(void* context, host_abi::PluginObject* plugin, const GUID* target,
                                   const std::uint8_t* message, std::uint64_t length, std::uint8_t** reply,
                                   std::uint64_t* replyLength) {
    auto* self = static_cast<HostRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->Check(context, plugin);
    // The bytes are copied, so the record doesn't depend on the plug-in's buffer after the
    // callback returns.
    self->requests_.push_back({std::vector<std::uint8_t>(message, message + length), *target});
    // Until SetRequestReply() has been called, the reply arguments stay untouched and just the
    // result, 0 by default, is returned.
    if (self->requestReply_) {
        const std::vector<std::uint8_t>& bytes = *self->requestReply_;
        *reply = static_cast<std::uint8_t*>(host_heap::Allocate(bytes.empty() ? 1 : bytes.size()));
        std::copy(bytes.begin(), bytes.end(), *reply);
        *replyLength = bytes.size();
        self->handedReplies_.push_back(*reply);
    }
    self->arrived_.notify_all();
    return self->requestResult_;
}

std::int32_t HostRecorder::Post(void* context, host_abi::PluginObject* plugin, const std::uint8_t* message,
                                std::uint64_t length) {
    auto* self = static_cast<HostRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->Check(context, plugin);
    // A post has no target argument, so a zero GUID fills the field that it shares with requests.
    self->posts_.push_back({std::vector<std::uint8_t>(message, message + length), GUID{}});
    self->arrived_.notify_all();
    return 0;
}

void HostRecorder::SetRequestReply(std::vector<std::uint8_t> reply, std::int32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    requestReply_ = std::move(reply);
    requestResult_ = result;
}

std::vector<const void*> HostRecorder::HandedReplies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handedReplies_;
}

std::vector<LoggedLine> HostRecorder::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::wstring> HostRecorder::LinesAt(std::uint32_t level) const {
    std::vector<std::wstring> texts;
    // Lines() locks mutex_ itself and returns a copy; holding the mutex here as well would
    // deadlock, since std::mutex is not recursive.
    for (const LoggedLine& line : Lines())
        if (line.level == level) texts.push_back(line.text);
    return texts;
}

bool HostRecorder::HasLine(const std::wstring& text) const {
    for (const LoggedLine& line : Lines())
        if (line.text == text) return true;
    return false;
}

std::size_t HostRecorder::PostCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_.size();
}

std::size_t HostRecorder::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

namespace {

// A template because HostRecorder::Raw is private and can't be named here, though it can be
// deduced. The callers keep mutex_ locked throughout, as raw refers to the live list.
template <class Raw>
std::vector<SentMessage> Decode(const std::vector<Raw>& raw) {
    std::vector<SentMessage> messages;
    for (const Raw& message : raw) {
        SentMessage decoded;
        decoded.bytes = message.bytes;
        decoded.target = message.target;
        // A message shorter than the header keeps its bytes but gets a default payload; without
        // this test the subtraction would wrap around.
        if (message.bytes.size() >= framing::kHeaderSize)
            decoded.payload.Deserialize(message.bytes.data() + framing::kHeaderSize,
                                        static_cast<std::int32_t>(message.bytes.size() - framing::kHeaderSize));
        messages.push_back(std::move(decoded));
    }
    return messages;
}

}  // namespace

std::vector<SentMessage> HostRecorder::Posts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Decode(posts_);
}

std::vector<SentMessage> HostRecorder::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Decode(requests_);
}

// Counts everything since the recorder was made, not just new arrivals: with one post and one
// request recorded, a count of 2 returns true at once. False means that the timeout passed first.
bool HostRecorder::WaitForMessages(std::size_t count, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return posts_.size() + requests_.size() >= count; });
}

bool HostRecorder::SawForeignArguments() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return foreign_;
}
