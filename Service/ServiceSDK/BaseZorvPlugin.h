#pragma once
// The framework's plug-in base: identity, reference count, host callbacks,
// the message entry, the command table and the requests and posts to the host.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Service/ServiceSDK/HostCallbacks.h"
#include "Service/ServiceSDK/IZorvPlugin.h"
#include "Service/ServiceSDK/ResultError.h"
#include "Service/ServiceSDK/TavroValueSet.h"

namespace zorv {

// What a command answers: its result, which becomes the result of the host's
// ProcessMessage call, or the expected failure that ended it, which the host
// gets as it gets an exception that escapes a command: the failure's result,
// no reply, and the failure line "[ProcessMessage] Exception = " and its text.
using CommandResult = Result<HRESULT>;
using CommandHandler = std::function<CommandResult(IZorvLibrary* sender, TavroValueSet* request, TavroValueSet* reply)>;

// How a failure line reads: "[operation] label = " and the failure's text,
// then, with withSystemMessage, "; Windows API error code message = " and the
// system's message for the failure's Win32 code.
struct FailureLine {
    const char* operation;
    const char* label = "Exception";
    bool withSystemMessage = false;
};
using PluginVersion = std::array<std::uint32_t, 4>;

class BaseZorvPlugin : public IZorvPlugin {
public:
    BaseZorvPlugin(const GUID& libraryId, const GUID& secondaryId, const wchar_t* name, const wchar_t* description,
                   const PluginVersion& version, std::uint32_t hostType);
    // Declared after every interface slot, so it adds entries past the end of
    // the host's view of the vtable and shifts nothing.
    virtual ~BaseZorvPlugin();

    BaseZorvPlugin(const BaseZorvPlugin&) = delete;
    BaseZorvPlugin& operator=(const BaseZorvPlugin&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    void STDMETHODCALLTYPE GetLibraryId(GUID* id) override;
    void STDMETHODCALLTYPE GetSecondaryId(GUID* id) override;
    HRESULT STDMETHODCALLTYPE GetName(wchar_t* buffer, std::uint64_t* size) override;
    HRESULT STDMETHODCALLTYPE GetDescription(wchar_t* buffer, std::uint64_t* size) override;
    void STDMETHODCALLTYPE GetVersion(std::uint32_t version[4]) override;

    void STDMETHODCALLTYPE SetLogCallback(LogCallbackFn callback, void* context) override;
    HRESULT STDMETHODCALLTYPE ProcessMessage(IZorvLibrary* sender, const std::uint8_t* message, std::uint64_t length,
                                             std::uint8_t** reply, std::uint64_t* replyLength) override;
    void STDMETHODCALLTYPE SetRequestCallback(RequestCallbackFn callback, void* context) override;
    std::int32_t STDMETHODCALLTYPE Reserved11() override;
    std::int32_t STDMETHODCALLTYPE Reserved12() override;
    std::int32_t STDMETHODCALLTYPE Reserved13() override;
    void STDMETHODCALLTYPE SetPostCallback(PostCallbackFn callback, void* context) override;
    void STDMETHODCALLTYPE SetReservedCallback1(ReservedCallbackFn callback, void* context) override;
    void STDMETHODCALLTYPE SetReservedCallback2(ReservedCallbackFn callback, void* context) override;
    void* STDMETHODCALLTYPE DeletingDestructor(unsigned int flags) override;
    HRESULT STDMETHODCALLTYPE ProcessRequest(IZorvLibrary* sender, TavroValueSet* request,
                                             TavroValueSet* reply) override;
    HRESULT STDMETHODCALLTYPE ProcessPost(std::uint8_t sourceKind, TavroValueSet* message) override;

    // Sends a request to the plug-in with the target id and reads its answer
    // into reply; the result is the target's, or ZORV_E_NOT_HANDLED when the
    // host has no request callback.
    [[nodiscard]] HRESULT SendRequest(const GUID& target, const TavroValueSet& request, TavroValueSet* reply);
    // Posts a one-way message to the endpoints of the destination kind; the
    // result is the host's, or ZORV_E_NOT_HANDLED when it has no post callback.
    [[nodiscard]] HRESULT PostToHost(std::uint8_t destinationKind, const TavroValueSet& message);

    std::uint8_t OwnEndpointKind() const;

protected:
    using LogLevel = zorv::LogLevel;

    // handler answers with an HRESULT, or with a CommandResult when it can meet an expected failure.
    template <class Plugin, class Answer>
    void RegisterCommand(const wchar_t* name,
                         Answer (Plugin::*handler)(IZorvLibrary*, TavroValueSet*, TavroValueSet*)) {
        Plugin* self = static_cast<Plugin*>(this);
        Commands[name] = [self, handler](IZorvLibrary* sender, TavroValueSet* request,
                                         TavroValueSet* reply) -> CommandResult {
            return (self->*handler)(sender, request, reply);
        };
    }

    // Skipped when the host has registered no log callback.
    template <class... Args>
    void Log(LogLevel level, const wchar_t* format, Args... args) const {
        callbacks_.Log(const_cast<BaseZorvPlugin*>(this), level, format, args...);
    }

    // Every failure line of the plug-in is composed here, as narrow text
    // widened with the thread's ANSI code page, and logged at the failure
    // level. A line that cannot be composed is left out: this runs in catch
    // blocks, where nothing may be thrown.
    void LogFailure(const FailureLine& line, HRESULT result, std::string_view text) const noexcept;
    void LogFailure(const FailureLine& line, const Failure& failure) const noexcept {
        LogFailure(line, failure.result, failure.text);
    }
    void LogFailure(const FailureLine& line, const CaughtFailure& failure) const noexcept {
        LogFailure(line, failure.result, failure.text);
    }

    // From now on no callback reaches the host; returns once calls in progress
    // on other threads have returned.
    void DetachFromHost() { callbacks_.Detach(); }

private:
    HRESULT HandleMessage(IZorvLibrary* sender, const std::uint8_t* message, std::uint64_t length, std::uint8_t** reply,
                          std::uint64_t* replyLength);
    // Runs the command that the request names.
    CommandResult Dispatch(IZorvLibrary* sender, TavroValueSet* request, TavroValueSet* reply);
    // Logs a command's failure and returns its result.
    HRESULT ReportCommandFailure(const Failure& failure) const;
    // Inside a catch block: logs the exception in flight and returns its result.
    HRESULT ReportEscapedException();

    std::unordered_map<std::wstring, CommandHandler> Commands;
    const wchar_t* Name;
    GUID LibraryId;
    GUID SecondaryId;
    const wchar_t* Description;
    PluginVersion Version;
    std::atomic<std::uint32_t> RefCount{1};
    HostCallbacks callbacks_;
    std::uint32_t HostType;
};

}  // namespace zorv
