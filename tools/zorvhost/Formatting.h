#pragma once
// How zorvhost shows what crosses the boundary: texts, value sets and
// messages, as text lines or as JSON, always UTF-8 and one item per line.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvhost {

using Lines = std::vector<std::string>;

// Bare and Quoted are the text output's forms, Json the inside of a JSON string.
enum class Quoting { Bare, Quoted, Json };

std::string Utf8FromWide(std::wstring_view text, Quoting quoting = Quoting::Bare);
std::string JsonString(std::wstring_view text);
// Already UTF-8 texts of our own (messages, hex, GUIDs).
std::string JsonString(const std::string& text);
std::string Hex(const std::uint8_t* bytes, std::size_t count);
// A value-set key in quotes. Keys are 8-bit texts: the text forms show bytes
// outside printable ASCII as \xNN; JSON reads each byte as the character
// U+0000 to U+00FF.
std::string KeyText(std::string_view key, Quoting quoting);
std::string GuidText(const GUID& id);
// "0x%08X"
std::string ResultText(std::uint32_t code);

// Appends "<title> {", the set's entries and "}", or "<title> malformed ..."
// when the bytes do not read as a value set.
void AppendPayload(Lines* lines, const std::string& title, const std::uint8_t* bytes, std::uint64_t length);
// ,"<name>":{set} or, when the bytes do not read as a value set,
// ,"<name>":null,"malformed":{"length":...,"hex":...}.
std::string JsonPayloadFields(const char* name, const std::uint8_t* bytes, std::uint64_t length);

// A post or request: its header fields, then the payload set. targetArgument
// is the target that a request callback received besides the message (null
// for posts); it is shown only when it differs from the header's.
Lines MessageText(const char* kind, const std::uint8_t* message, std::uint64_t length, const GUID* targetArgument);
std::string MessageJson(const char* kind, const std::uint8_t* message, std::uint64_t length,
                        const GUID* targetArgument);

}  // namespace zorvhost
