#pragma once
// The Win32 resources that the plug-in, the stand-in updater and the tests
// hold, each an owner built on UniqueResource.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <string_view>

#include "Service/ServiceSDK/UniqueResource.h"

namespace zorv {

// The part of the traits of a handle that null alone leaves empty.
template <class Handle>
struct NullMeansNone {
    using Value = Handle;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle handle) noexcept { return handle != nullptr; }
};

// A kernel handle (process, thread, token, file, snapshot, event). Null and
// INVALID_HANDLE_VALUE both mean "no handle", as the functions that hand
// handles out use either for failure.
struct KernelHandleTraits : NullMeansNone<HANDLE> {
    static bool IsValid(HANDLE handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) noexcept { CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<KernelHandleTraits>;

// A registry key that RegOpenKeyEx or RegCreateKeyEx handed out; never a
// predefined root such as HKEY_LOCAL_MACHINE, which must not be closed.
struct RegistryKeyTraits : NullMeansNone<HKEY> {
    static void Close(HKEY key) noexcept { RegCloseKey(key); }
};
using UniqueRegKey = UniqueResource<RegistryKeyTraits>;

struct BstrTraits : NullMeansNone<BSTR> {
    static void Close(BSTR text) noexcept { SysFreeString(text); }
};
using UniqueBstr = UniqueResource<BstrTraits>;

// A copy of text as a BSTR; holds nothing when it cannot be allocated.
inline UniqueBstr MakeBstr(std::wstring_view text) {
    return UniqueBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// The text held, empty when none.
inline std::wstring BstrText(const UniqueBstr& text) {
    return text ? std::wstring(text.get(), SysStringLen(text.get())) : std::wstring();
}

// A COM apartment that the calling thread entered; the value is the result of
// CoInitializeEx. Every successful entry, S_FALSE included, is balanced by one
// CoUninitialize; a failed one (such as RPC_E_CHANGED_MODE) leaves the thread
// alone. The owner must end on the thread that entered.
struct ComApartmentTraits {
    using Value = HRESULT;
    static HRESULT Invalid() noexcept { return CO_E_NOTINITIALIZED; }
    static bool IsValid(HRESULT entered) noexcept { return SUCCEEDED(entered); }
    static void Close(HRESULT) noexcept { CoUninitialize(); }
};
using UniqueComApartment = UniqueResource<ComApartmentTraits>;

// Enters the calling thread into the apartment that flags choose (COINIT_…).
inline UniqueComApartment EnterComApartment(DWORD flags) { return UniqueComApartment(CoInitializeEx(nullptr, flags)); }

}  // namespace zorv
