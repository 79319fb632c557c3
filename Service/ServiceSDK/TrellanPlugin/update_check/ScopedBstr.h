#pragma once
// Owns one BSTR: a text handed to the updater's server or received from it.
#include <windows.h>
#include <oleauto.h>

#include <string>

class ScopedBstr {
public:
    ScopedBstr() = default;
    // Throws ComError(E_OUTOFMEMORY) when the text cannot be allocated.
    explicit ScopedBstr(const std::wstring& text);
    ~ScopedBstr();
    ScopedBstr(const ScopedBstr&) = delete;
    ScopedBstr& operator=(const ScopedBstr&) = delete;

    BSTR Get() const { return bstr; }
    // For an out parameter: frees the text held so far and hands out the slot.
    BSTR* Receive();
    // The text, empty when none was received.
    std::wstring Text() const;

private:
    BSTR bstr = nullptr;
};
