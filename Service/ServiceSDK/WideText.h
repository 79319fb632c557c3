#pragma once
// A 16-bit UTF-16 code unit that is wchar_t on Windows (so it meets the Win32
// API without casts) and char16_t elsewhere, so portable code builds natively.
#include <string>
#include <string_view>

namespace zorv {

#ifdef _WIN32
using wchar16 = wchar_t;
#define W16(text) L##text
#else
using wchar16 = char16_t;
#define W16(text) u##text
#endif

using wstring16 = std::basic_string<wchar16>;
using wstring16_view = std::basic_string_view<wchar16>;

static_assert(sizeof(wchar16) == 2, "wire texts are UTF-16");

}  // namespace zorv
