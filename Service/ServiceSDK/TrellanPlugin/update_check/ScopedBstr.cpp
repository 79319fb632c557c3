/*
 * Allocates, frees and reads back one BSTR, with null standing for no text.
 */
#include "ScopedBstr.h"

#include "ComError.h"

ScopedBstr::ScopedBstr(const std::wstring& text)
    : bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (bstr == nullptr) {
        throw ComError(E_OUTOFMEMORY);
    }
}

ScopedBstr::~ScopedBstr() {
    SysFreeString(bstr);
}

BSTR* ScopedBstr::Receive() {
    SysFreeString(bstr);
    // Cleared so that a callee that writes nothing leaves no freed pointer for the destructor.
    bstr = nullptr;
    return &bstr;
}

std::wstring ScopedBstr::Text() const {
    return bstr == nullptr ? std::wstring() : std::wstring(bstr, SysStringLen(bstr));
}
