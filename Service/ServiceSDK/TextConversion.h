#pragma once
#include <string>
#include <string_view>

namespace zorv {

// Narrow text in the calling thread's ANSI code page (exception descriptions,
// system messages) as wide text.
std::wstring WidenThreadAnsi(std::string_view text);

// The system's message for a Win32 error code, in the ANSI code page, without
// the trailing line break; empty when the system has none.
std::string SystemErrorMessage(unsigned long code);

// A wide text as a value-set key: the low 8 bits of each UTF-16 unit.
std::string NarrowToKey(std::wstring_view text);

}  // namespace zorv
