#pragma once
// Wide texts and UTF-8, for the records that test programs write and for
// test messages, which GoogleTest prints as UTF-8.
#include <string>

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& utf8);
