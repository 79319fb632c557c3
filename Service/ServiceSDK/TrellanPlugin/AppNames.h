#pragma once
// The two applications that the commands recognise, compared ignoring case.
#include <cwchar>
#include <string>

namespace trellan {

inline bool IsLumora(const std::wstring& app) { return _wcsicmp(app.c_str(), L"Lumora") == 0; }
inline bool IsVeltrane(const std::wstring& app) { return _wcsicmp(app.c_str(), L"VELTRANE") == 0; }

}  // namespace trellan
