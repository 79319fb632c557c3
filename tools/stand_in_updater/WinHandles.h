/*
 * Ties Windows resources to C++ scope, so that the destructor gives each one back on every way out
 * of a function, early returns included. The two handle classes can be moved but not copied, which
 * keeps one owner per handle; the apartment and string classes can do neither. Receive gives a
 * Win32 or COM call the address of the member to fill, so the wrapper owns whatever that call
 * stores.
 */
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <utility>

namespace standin {

// Owns an open registry key.
class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key) : key_(key) {}
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    RegKey& operator=(RegKey&& other) noexcept {
        // Without this test a self-move would close the key and leave null behind.
        if (this != &other) {
            Close();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    ~RegKey() { Close(); }

    HKEY Get() const { return key_; }
    HKEY* Receive() {
        // Drops the key held so far, since the call that fills the address would overwrite it and
        // leak it.
        Close();
        return &key_;
    }

private:
    void Close() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
            key_ = nullptr;
        }
    }
    HKEY key_ = nullptr;
};

// Owns a kernel handle (file, process); INVALID_HANDLE_VALUE and null both mean none.
class KernelHandle {
public:
    KernelHandle() = default;
    explicit KernelHandle(HANDLE handle) : handle_(handle) {}
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;
    KernelHandle(KernelHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    KernelHandle& operator=(KernelHandle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~KernelHandle() { Close(); }

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

private:
    void Close() {
        // CreateFile reports failure with INVALID_HANDLE_VALUE and OpenProcess with null, so
        // neither value may reach CloseHandle.
        if (Valid()) {
            CloseHandle(handle_);
        }
        handle_ = nullptr;
    }
    HANDLE handle_ = nullptr;
};

// Keeps the calling thread in a COM apartment for its lifetime.
class ComApartment {
public:
    explicit ComApartment(DWORD model) : result_(CoInitializeEx(nullptr, model)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        // S_FALSE, for a thread already in such an apartment, also counts as success and needs its
        // own CoUninitialize; a failure such as RPC_E_CHANGED_MODE must not be balanced. The
        // object has to be destroyed on the thread that made it.
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

// Owns a BSTR.
class OwnedBstr {
public:
    OwnedBstr() = default;
    explicit OwnedBstr(const wchar_t* text) : text_(SysAllocString(text)) {}
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    ~OwnedBstr() { SysFreeString(text_); }

    BSTR Get() const { return text_; }
    BSTR* Receive() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }

private:
    BSTR text_ = nullptr;
};

}  // namespace standin
