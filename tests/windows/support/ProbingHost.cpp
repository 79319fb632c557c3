#include "ProbingHost.h"

#include <cstdarg>
#include <optional>

#include "HostRecorder.h"
#include "MessageBytes.h"
#include "PluginRequests.h"
#include "Service/ServiceSDK/TavroValueSet.h"
#include "Service/ServiceSDK/Win32Resources.h"
#include "TestBounds.h"
#include "TestText.h"
#include "ValueSetBytes.h"

namespace {

// Set on the threads that send the probing commands: their own call-outs are
// not probed. A TLS slot of the system's rather than a thread_local: with
// emulated TLS, clang 19's CodeView record of a thread_local names a symbol
// that does not exist, and the link fails.
const DWORD probingThreadSlot = TlsAlloc();

}  // namespace

ProbingHost::~ProbingHost() {
    std::vector<std::thread> probers;
    {
        // The threads are taken out under the lock but joined without it, so a call-out that needs
        // mutex_ cannot hold up a prober that is being joined.
        std::lock_guard<std::mutex> lock(mutex_);
        probers.swap(probers_);
    }
    for (std::thread& prober : probers) prober.join();
}

void ProbingHost::Attach(host_abi::PluginObject* plugin) {
    // Set before the callbacks are registered, since a call-out may follow at once and Probe hands
    // plugin_ to its thread.
    plugin_ = plugin;
    host_abi::SetCallback<host_abi::LogCallbackFn>(plugin, host_abi::kSetLogCallback, &ProbingHost::Log, this);
    host_abi::SetCallback<host_abi::RequestCallbackFn>(plugin, host_abi::kSetRequestCallback, &ProbingHost::Request,
                                                       this);
    host_abi::SetCallback<host_abi::PostCallbackFn>(plugin, host_abi::kSetPostCallback, &ProbingHost::Post, this);
}

std::vector<std::string> ProbingHost::Probed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return probed_;
}

std::vector<std::string> ProbingHost::Blocked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocked_;
}

DWORD ProbingHost::SlowestProbeMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slowestMs_;
}

void ProbingHost::Probe(const std::string& callOut) {
    if (TlsGetValue(probingThreadSlot) != nullptr) return;
    const zorv::UniqueHandle answered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!seen_.insert(callOut).second) return;
        probed_.push_back(callOut);
        // The event is shared with the thread, which may outlive this call.
        HANDLE event = nullptr;
        DuplicateHandle(GetCurrentProcess(), answered.get(), GetCurrentProcess(), &event, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        probers_.emplace_back([plugin = plugin_, app = app_, event] {
            const zorv::UniqueHandle done(event);
            TlsSetValue(probingThreadSlot, reinterpret_cast<void*>(1));
            for (const wchar_t* command : {L"GetUpdateInfo", L"DoUpdateCheck", L"LaunchUpdater"}) {
                zorv::TavroValueSet reply;
                SendCommand(plugin, command, app, &reply);
            }
            SetEvent(done.get());
        });
    }
    const ULONGLONG started = GetTickCount64();
    const bool answeredInTime = WaitForSingleObject(answered.get(), kProbedCommandsBoundMs) == WAIT_OBJECT_0;
    const auto took = static_cast<DWORD>(GetTickCount64() - started);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answeredInTime) blocked_.push_back(callOut);
    if (answeredInTime && took > slowestMs_) slowestMs_ = took;
}

std::string ProbingHost::MessageTopic(const char* kind, const std::uint8_t* message, std::uint64_t length) {
    // A notification is named by its keys and the texts that say what happened.
    std::string topic = kind;
    host_abi::ValueSet payload;
    if (length < host_abi::kHeaderSize ||
        !host_abi::ReadValueSet(message + host_abi::kHeaderSize,
                                static_cast<std::size_t>(length - host_abi::kHeaderSize), &payload))
        return topic + " (unreadable)";
    for (const host_abi::Entry& entry : payload) {
        topic += " " + entry.key;
        if (entry.value.tag == host_abi::kTagWString &&
            (entry.key == "Cmd" || entry.key.find("Update") != std::string::npos))
            topic += "=" + ToUtf8(host_abi::TextOf<wchar_t>(entry.value));
    }
    return topic;
}

void ProbingHost::Log(void* context, host_abi::PluginObject*, std::uint32_t level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The formatted text is part of what Probe compares, so one format with two different
    // arguments is probed twice.
    const std::wstring line = FormatLikeMsvcHost(format, args);
    va_end(args);
    static_cast<ProbingHost*>(context)->Probe("log " + std::to_string(level) + " \"" + ToUtf8(line) + "\"");
}

std::int32_t ProbingHost::Request(void* context, host_abi::PluginObject*, const GUID*, const std::uint8_t* message,
                                  std::uint64_t length, std::uint8_t** reply, std::uint64_t* replyLength) {
    auto* self = static_cast<ProbingHost*>(context);
    self->Probe(MessageTopic("request", message, length));
    *reply = nullptr;
    *replyLength = 0;
    return 0;
}

std::int32_t ProbingHost::Post(void* context, host_abi::PluginObject*, const std::uint8_t* message,
                               std::uint64_t length) {
    auto* self = static_cast<ProbingHost*>(context);
    self->Probe(MessageTopic("post", message, length));
    return 0;
}
