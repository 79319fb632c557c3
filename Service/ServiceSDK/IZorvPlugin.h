#pragma once
// The binary interface between the host service and its plug-ins. The host is
// built with MSVC and calls these operations by vtable slot, so:
//  - every operation is a plain virtual function, declared in slot order;
//  - no interface declares a C++ virtual destructor (MSVC gives it one slot,
//    g++ two); slot 29 is an ordinary operation that takes MSVC's deleting
//    flag, and the real destructor runs behind it;
//  - no virtual function is overloaded (MSVC orders overloads differently).
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace zorv {

class TavroValueSet;
struct IZorvPlugin;

// Every callback receives the context that the host registered with it first
// and the plug-in second. The log format is a wide printf format in the MSVC
// convention, where %s takes a wide text.
using LogCallbackFn = void (*)(void* context, IZorvPlugin* plugin, std::uint32_t level, const wchar_t* format, ...);
using RequestCallbackFn = std::int32_t (*)(void* context, IZorvPlugin* plugin, const GUID* target,
                                           const std::uint8_t* message, std::uint64_t length, std::uint8_t** reply,
                                           std::uint64_t* replyLength);
using PostCallbackFn = std::int32_t (*)(void* context, IZorvPlugin* plugin, const std::uint8_t* message,
                                        std::uint64_t length);
using ReservedCallbackFn = void (*)();

// Result codes of the framework.
constexpr HRESULT ZORV_E_NOT_IMPLEMENTED = static_cast<HRESULT>(0xA0800000);
constexpr HRESULT ZORV_E_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xA0800001);
constexpr HRESULT ZORV_E_NOT_HANDLED = static_cast<HRESULT>(0xA0800005);
constexpr HRESULT ZORV_E_UNKNOWN_COMMAND = static_cast<HRESULT>(0xA0800010);

// {0BA8BAB2-E856-473F-A201-ED8E456D3AC4}
constexpr GUID IID_IZorvLibrary = {0x0BA8BAB2, 0xE856, 0x473F, {0xA2, 0x01, 0xED, 0x8E, 0x45, 0x6D, 0x3A, 0xC4}};
// {16894F40-BA23-4103-BF0E-078980D5A8AB}
constexpr GUID IID_IZorvPlugin = {0x16894F40, 0xBA23, 0x4103, {0xBF, 0x0E, 0x07, 0x89, 0x80, 0xD5, 0xA8, 0xAB}};

// Slots 0 to 2 are IUnknown's.
struct IZorvLibrary : IUnknown {
    virtual void STDMETHODCALLTYPE GetLibraryId(GUID* id) = 0;                                  // 3
    virtual void STDMETHODCALLTYPE GetSecondaryId(GUID* id) = 0;                                // 4
    virtual HRESULT STDMETHODCALLTYPE GetName(wchar_t* buffer, std::uint64_t* size) = 0;        // 5
    virtual HRESULT STDMETHODCALLTYPE GetDescription(wchar_t* buffer, std::uint64_t* size) = 0; // 6
    virtual void STDMETHODCALLTYPE GetVersion(std::uint32_t version[4]) = 0;                    // 7

protected:
    ~IZorvLibrary() = default;
};

struct IZorvPlugin : IZorvLibrary {
    virtual std::int32_t STDMETHODCALLTYPE Reserved1() = 0;                                     // 8
    virtual std::int32_t STDMETHODCALLTYPE Reserved2() = 0;                                     // 9
    virtual std::int32_t STDMETHODCALLTYPE Reserved3() = 0;                                     // 10
    virtual std::int32_t STDMETHODCALLTYPE Reserved4() = 0;                                     // 11
    virtual HRESULT STDMETHODCALLTYPE GetReservedList(wchar_t* buffer, std::uint64_t* size) = 0; // 12
    virtual HRESULT STDMETHODCALLTYPE GetFileList(wchar_t* buffer, std::uint64_t* size) = 0;    // 13
    virtual void STDMETHODCALLTYPE SetLogCallback(LogCallbackFn callback, void* context) = 0;   // 14
    virtual HRESULT STDMETHODCALLTYPE ProcessMessage(IZorvLibrary* sender, const std::uint8_t* message,
                                                     std::uint64_t length, std::uint8_t** reply,
                                                     std::uint64_t* replyLength) = 0;           // 15
    virtual void STDMETHODCALLTYPE SetRequestCallback(RequestCallbackFn callback, void* context) = 0; // 16
    virtual std::int32_t STDMETHODCALLTYPE Reserved5() = 0;                                     // 17
    virtual std::int32_t STDMETHODCALLTYPE Reserved6() = 0;                                     // 18
    virtual std::int32_t STDMETHODCALLTYPE Reserved7() = 0;                                     // 19
    virtual std::int32_t STDMETHODCALLTYPE Reserved8() = 0;                                     // 20
    virtual std::int32_t STDMETHODCALLTYPE Reserved9() = 0;                                     // 21
    virtual std::int32_t STDMETHODCALLTYPE Reserved10() = 0;                                    // 22
    virtual std::int32_t STDMETHODCALLTYPE Reserved11() = 0;                                    // 23
    virtual std::int32_t STDMETHODCALLTYPE Reserved12() = 0;                                    // 24
    virtual std::int32_t STDMETHODCALLTYPE Reserved13() = 0;                                    // 25
    virtual void STDMETHODCALLTYPE SetPostCallback(PostCallbackFn callback, void* context) = 0; // 26
    virtual void STDMETHODCALLTYPE SetReservedCallback1(ReservedCallbackFn callback, void* context) = 0; // 27
    virtual void STDMETHODCALLTYPE SetReservedCallback2(ReservedCallbackFn callback, void* context) = 0; // 28
    // MSVC's scalar deleting destructor: bit 0 of flags frees the storage.
    virtual void* STDMETHODCALLTYPE DeletingDestructor(unsigned int flags) = 0;                 // 29
    virtual HRESULT STDMETHODCALLTYPE ProcessRequest(IZorvLibrary* sender, TavroValueSet* request,
                                                     TavroValueSet* reply) = 0;                 // 30
    virtual HRESULT STDMETHODCALLTYPE ProcessPost(std::uint8_t sourceKind, TavroValueSet* message) = 0; // 31

protected:
    ~IZorvPlugin() = default;
};

}  // namespace zorv
