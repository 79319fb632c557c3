#include "Service/ServiceSDK/BaseZorvPlugin.h"

#include <cstring>
#include <cwchar>

#include "Service/ServiceSDK/MessageFraming.h"
#include "Service/ServiceSDK/ResultError.h"
#include "Service/ServiceSDK/TextConversion.h"

namespace zorv {

namespace {

// Sizes count wchar_t units including the terminator, not bytes. For L"abc" needed is 4: a caller
// with *size 3 gets 4 stored there and ZORV_E_BUFFER_TOO_SMALL. On success *size keeps the
// caller's value.
HRESULT QueryText(const wchar_t* text, wchar_t* buffer, std::uint64_t* size) {
    const std::uint64_t needed = std::wcslen(text) + 1;
    // Tested before the buffer, so a null buffer with size 0 is a valid way to ask for the length.
    if (*size < needed) {
        *size = needed;
        return ZORV_E_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) return E_INVALIDARG;
    std::memcpy(buffer, text, needed * sizeof(wchar_t));
    return S_OK;
}

}  // namespace

// The name and description pointers are kept without copying the text, so both strings must
// outlive the object. RefCount starts at 1: the creator already owns a reference.
BaseZorvPlugin::BaseZorvPlugin(const GUID& libraryId, const GUID& secondaryId, const wchar_t* name,
                               const wchar_t* description, const PluginVersion& version, std::uint32_t hostType)
    : Name(name),
      LibraryId(libraryId),
      SecondaryId(secondaryId),
      Description(description),
      Version(version),
      HostType(hostType) {}

BaseZorvPlugin::~BaseZorvPlugin() = default;

HRESULT BaseZorvPlugin::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // The interfaces form a single inheritance chain, so one pointer serves all three ids.
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IZorvLibrary) && !IsEqualGUID(iid, IID_IZorvPlugin))
        return E_NOINTERFACE;
    *object = static_cast<IZorvPlugin*>(this);
    AddRef();
    return S_OK;
}

ULONG BaseZorvPlugin::AddRef() { return RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG BaseZorvPlugin::Release() {
    // fetch_sub returns the count before the decrement. The acquire-release order makes other
    // threads' earlier writes to the object visible to the thread that destroys it.
    const std::uint32_t before = RefCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before != 1) return before - 1;
    // No member may be touched after this call, hence the constant result.
    DeletingDestructor(1);
    return 0;
}

void BaseZorvPlugin::GetLibraryId(GUID* id) { *id = LibraryId; }

void BaseZorvPlugin::GetSecondaryId(GUID* id) { *id = SecondaryId; }

HRESULT BaseZorvPlugin::GetName(wchar_t* buffer, std::uint64_t* size) { return QueryText(Name, buffer, size); }

HRESULT BaseZorvPlugin::GetDescription(wchar_t* buffer, std::uint64_t* size) {
    return QueryText(Description, buffer, size);
}

// Copies 16 bytes, so the caller's array must hold all four numbers.
void BaseZorvPlugin::GetVersion(std::uint32_t version[4]) { std::memcpy(version, Version.data(), sizeof(Version)); }

void BaseZorvPlugin::SetLogCallback(LogCallbackFn callback, void* context) { callbacks_.SetLog(callback, context); }

void BaseZorvPlugin::SetRequestCallback(RequestCallbackFn callback, void* context) {
    callbacks_.SetRequest(callback, context);
}

void BaseZorvPlugin::SetPostCallback(PostCallbackFn callback, void* context) { callbacks_.SetPost(callback, context); }

void BaseZorvPlugin::SetReservedCallback1(ReservedCallbackFn callback, void* context) {
    callbacks_.SetReserved1(callback, context);
}

void BaseZorvPlugin::SetReservedCallback2(ReservedCallbackFn callback, void* context) {
    callbacks_.SetReserved2(callback, context);
}

std::int32_t BaseZorvPlugin::Reserved11() { return 0; }

std::int32_t BaseZorvPlugin::Reserved12() { return ZORV_E_NOT_IMPLEMENTED; }

std::int32_t BaseZorvPlugin::Reserved13() { return ZORV_E_NOT_IMPLEMENTED; }

void* BaseZorvPlugin::DeletingDestructor(unsigned int flags) {
    // With bit 0 set the object must have come from new; otherwise only the destructor runs and
    // the storage stays with the caller.
    if (flags & 1) {
        delete this;
    } else {
        this->~BaseZorvPlugin();
    }
    return this;
}

HRESULT BaseZorvPlugin::ProcessMessage(IZorvLibrary* sender, const std::uint8_t* message, std::uint64_t length,
                                       std::uint8_t** reply, std::uint64_t* replyLength) {
    // An exception must not unwind through the vtable call into the host, which is built with
    // another compiler, so it is turned into a result code here.
    try {
        return HandleMessage(sender, message, length, reply, replyLength);
    } catch (...) {
        return ReportEscapedException();
    }
}

HRESULT BaseZorvPlugin::HandleMessage(IZorvLibrary* sender, const std::uint8_t* message, std::uint64_t length,
                                      std::uint8_t** reply, std::uint64_t* replyLength) {
    if (message == nullptr || length < framing::kHeaderSize) return E_INVALIDARG;
    const std::uint8_t type = message[0];
    if (type != framing::kRequestMessage && type != framing::kPostMessage) return ZORV_E_NOT_HANDLED;
    if (type == framing::kRequestMessage && (reply == nullptr || replyLength == nullptr)) return E_INVALIDARG;

    TavroValueSet request;
    framing::ReceivedMessage received;
    if (framing::ParseMessage(message, length, &received, &request) != framing::ParseResult::Ok) return E_INVALIDARG;

    if (type == framing::kPostMessage) {
        ProcessPost(received.sourceKind, &request);
        return S_OK;
    }
    TavroValueSet replySet;
    const CommandResult answer = Dispatch(sender, &request, &replySet);
    // A failed command is answered as an exception that escapes it: no reply.
    if (!answer) return ReportCommandFailure(answer.Error());
    std::size_t size = 0;
    framing::MallocBuffer bytes = framing::SerializeReply(replySet, &size);
    *replyLength = size;
    *reply = bytes.release();
    return answer.Value();
}

HRESULT BaseZorvPlugin::ReportCommandFailure(const Failure& failure) const {
    LogFailure({"ProcessMessage"}, failure);
    return failure.result;
}

HRESULT BaseZorvPlugin::ReportEscapedException() {
    const CaughtFailure failure = DescribeCaughtException();
    LogFailure({"ProcessMessage"}, failure);
    return failure.result;
}

void BaseZorvPlugin::LogFailure(const FailureLine& line, HRESULT result, std::string_view text) const noexcept {
    try {
        std::string composed = std::string("[") + line.operation + "] " + line.label + " = ";
        composed.append(text);
        if (line.withSystemMessage)
            composed.append("; Windows API error code message = ").append(SystemErrorMessage(Win32CodeOf(result)));
        Log(LogLevel::Failure, L"%s", WidenThreadAnsi(composed).c_str());
    } catch (...) {
    }
}

HRESULT BaseZorvPlugin::ProcessRequest(IZorvLibrary* sender, TavroValueSet* request, TavroValueSet* reply) {
    try {
        const CommandResult answer = Dispatch(sender, request, reply);
        return answer ? answer.Value() : ReportCommandFailure(answer.Error());
    } catch (...) {
        return ReportEscapedException();
    }
}

CommandResult BaseZorvPlugin::Dispatch(IZorvLibrary* sender, TavroValueSet* request, TavroValueSet* reply) {
    if (reply == nullptr) return E_INVALIDARG;
    const std::wstring name = request != nullptr ? request->GetString("Cmd") : std::wstring();
    Log(LogLevel::Trace, L"ProcessRequest, Cmd:%s", name.c_str());
    const auto command = Commands.find(name);
    if (command != Commands.end()) return command->second(sender, request, reply);
    reply->SetString("Error", L"Unknown Command");
    return ZORV_E_UNKNOWN_COMMAND;
}

// By default a post is accepted and ignored; a derived class overrides this to react.
HRESULT BaseZorvPlugin::ProcessPost(std::uint8_t, TavroValueSet*) { return S_OK; }

std::uint8_t BaseZorvPlugin::OwnEndpointKind() const { return framing::OwnEndpointKind(HostType); }

HRESULT BaseZorvPlugin::SendRequest(const GUID& target, const TavroValueSet& request, TavroValueSet* reply) {
    if (!callbacks_.HasRequest()) return ZORV_E_NOT_HANDLED;
    std::uint8_t targetBytes[16];
    std::memcpy(targetBytes, &target, sizeof(targetBytes));
    std::size_t length = 0;
    const framing::MallocBuffer message = framing::FrameMessage(framing::RequestHeader(OwnEndpointKind(), targetBytes),
                                                                request, &length);

    std::uint8_t* replyBytes = nullptr;
    std::uint64_t replyLength = 0;
    const auto* header = reinterpret_cast<const framing::MessageHeader*>(message.get());
    const std::optional<std::int32_t> result = callbacks_.Request(this, reinterpret_cast<const GUID*>(header->Target),
                                                                  message.get(), length, &replyBytes, &replyLength);
    const framing::MallocBuffer replyOwner(replyBytes);
    if (!result) return ZORV_E_NOT_HANDLED;
    if (replyLength != 0) {
        // A reply that the reader cannot count is read as no reply at all.
        reply->Deserialize(replyBytes, replyLength <= INT32_MAX ? static_cast<std::int32_t>(replyLength) : 0);
    }
    return *result;
}

HRESULT BaseZorvPlugin::PostToHost(std::uint8_t destinationKind, const TavroValueSet& message) {
    if (!callbacks_.HasPost()) return ZORV_E_NOT_HANDLED;
    std::size_t length = 0;
    const framing::MallocBuffer bytes = framing::FrameMessage(framing::PostHeader(destinationKind), message, &length);
    // The buffer is freed when this function returns, so it is valid for the host only during the
    // call.
    return callbacks_.Post(this, bytes.get(), length).value_or(ZORV_E_NOT_HANDLED);
}

}  // namespace zorv
