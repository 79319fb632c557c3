#pragma once
// The plug-in interface as an MSVC-built host declares it: the operations in
// the order the host service calls them, a C++ virtual destructor where the
// deleting destructor sits (MSVC gives it one slot), and the default x64
// convention everywhere, the log callback variadic.
#include "Win32Declarations.h"

struct IZorvPlugin;

using LogCallbackFn = void (*)(void* context, IZorvPlugin* plugin, uint32_t level, const wchar_t* format, ...);
using RequestCallbackFn = int32_t (*)(void* context, IZorvPlugin* plugin, const GUID* target, const uint8_t* message,
                                      uint64_t length, uint8_t** reply, uint64_t* replyLength);
using PostCallbackFn = int32_t (*)(void* context, IZorvPlugin* plugin, const uint8_t* message, uint64_t length);
using ReservedCallbackFn = void (*)();
using QueryLibraryFn = IZorvPlugin* (*)(uint32_t hostType);

struct IZorvPlugin {
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual void GetLibraryId(GUID* id) = 0;
    virtual void GetSecondaryId(GUID* id) = 0;
    virtual HRESULT GetName(wchar_t* buffer, uint64_t* size) = 0;
    virtual HRESULT GetDescription(wchar_t* buffer, uint64_t* size) = 0;
    virtual void GetVersion(uint32_t version[4]) = 0;
    virtual int32_t Reserved1() = 0;
    virtual int32_t Reserved2() = 0;
    virtual int32_t Reserved3() = 0;
    virtual int32_t Reserved4() = 0;
    virtual HRESULT GetReservedList(wchar_t* buffer, uint64_t* size) = 0;
    virtual HRESULT GetFileList(wchar_t* buffer, uint64_t* size) = 0;
    virtual void SetLogCallback(LogCallbackFn callback, void* context) = 0;
    virtual HRESULT ProcessMessage(IZorvPlugin* sender, const uint8_t* message, uint64_t length, uint8_t** reply,
                                   uint64_t* replyLength) = 0;
    virtual void SetRequestCallback(RequestCallbackFn callback, void* context) = 0;
    virtual int32_t Reserved5() = 0;
    virtual int32_t Reserved6() = 0;
    virtual int32_t Reserved7() = 0;
    virtual int32_t Reserved8() = 0;
    virtual int32_t Reserved9() = 0;
    virtual int32_t Reserved10() = 0;
    virtual int32_t Reserved11() = 0;
    virtual int32_t Reserved12() = 0;
    virtual int32_t Reserved13() = 0;
    virtual void SetPostCallback(PostCallbackFn callback, void* context) = 0;
    virtual void SetReservedCallback1(ReservedCallbackFn callback, void* context) = 0;
    virtual void SetReservedCallback2(ReservedCallbackFn callback, void* context) = 0;

protected:
    // Never called by the host: the object deletes itself in its last Release.
    virtual ~IZorvPlugin() {}

public:
    // The value sets are the plug-in's own objects; the host has none to pass.
    virtual HRESULT ProcessRequest(void* sender, void* request, void* reply) = 0;
    virtual HRESULT ProcessPost(uint8_t sourceKind, void* message) = 0;
};
