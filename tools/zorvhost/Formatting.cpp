#include "Formatting.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "MessageBytes.h"
#include "ValueSetBytes.h"

namespace zorvhost {

namespace {

void AppendUtf8(std::string* out, char32_t code) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void AppendHexByte(std::string* out, unsigned byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    *out += kDigits[(byte >> 4) & 0xF];
    *out += kDigits[byte & 0xF];
}

}  // namespace

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) AppendHexByte(&out, bytes[i]);
    return out;
}

namespace {

bool IsHexDigit(char32_t code) {
    return (code >= '0' && code <= '9') || (code >= 'a' && code <= 'f') || (code >= 'A' && code <= 'F');
}

// Control characters become \xNN (JSON: \u00NN) and lone surrogates \uXXXX so
// that every item stays on one line and every unit stays visible; quoted texts
// also escape the quote and the backslash. A hex digit right after a \xNN is
// written as \xNN too, so that no reader takes it for a third digit of the
// escape ("\x12" then "5" is \x12\x35, never \x125). *escaped tells whether
// the unit appended was written as \xNN.
void AppendEscapedUnit(std::string* out, char32_t code, Quoting quoting, bool* escaped) {
    const bool afterEscape = *escaped;
    *escaped = false;
    if (code < 0x20 || code == 0x7F || (quoting != Quoting::Json && afterEscape && IsHexDigit(code))) {
        *out += quoting == Quoting::Json ? "\\u00" : "\\x";
        AppendHexByte(out, static_cast<unsigned>(code));
        *escaped = quoting != Quoting::Json;
    } else if (quoting != Quoting::Bare && (code == '"' || code == '\\')) {
        *out += '\\';
        *out += static_cast<char>(code);
    } else {
        AppendUtf8(out, code);
    }
}

std::string Utf8FromWide(const wchar_t* units, std::size_t count, Quoting quoting) {
    std::string out;
    bool escaped = false;
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t unit = static_cast<std::uint16_t>(units[i]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const char32_t next = i + 1 < count ? static_cast<std::uint16_t>(units[i + 1]) : 0;
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            AppendUtf8(&out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            escaped = false;
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            char surrogate[8];
            std::snprintf(surrogate, sizeof surrogate, "\\u%04X", static_cast<unsigned>(unit));
            out += surrogate;
            escaped = false;
        } else {
            AppendEscapedUnit(&out, unit, quoting, &escaped);
        }
    }
    return out;
}

}  // namespace

std::string Utf8FromWide(std::wstring_view text, Quoting quoting) {
    return Utf8FromWide(text.data(), text.size(), quoting);
}

std::string JsonString(std::wstring_view text) { return "\"" + Utf8FromWide(text, Quoting::Json) + "\""; }

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    bool escaped = false;
    for (unsigned char byte : text) {
        if (byte < 0x80) {
            AppendEscapedUnit(&out, byte, Quoting::Json, &escaped);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out + "\"";
}

std::string KeyText(std::string_view key, Quoting quoting) {
    std::string out = "\"";
    bool escaped = false;
    for (unsigned char byte : key) {
        if (byte >= 0x80 && quoting != Quoting::Json) {
            out += "\\x";
            AppendHexByte(&out, byte);
            escaped = true;
        } else {
            AppendEscapedUnit(&out, byte, quoting, &escaped);
        }
    }
    return out + "\"";
}

std::string GuidText(const GUID& id) {
    // The braced form takes 38 characters and a terminator. The first two bytes of Data4 form the
    // fourth group and the other six the last.
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

std::string ResultText(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

namespace {

const char* TypeName(std::uint8_t tag) {
    switch (tag) {
        case host_abi::kTagByte:
            return "Byte";
        case host_abi::kTagBlob:
            return "Blob";
        case host_abi::kTagInt32:
            return "Int32";
        case host_abi::kTagWString:
            return "WString";
        case host_abi::kTagValueSet:
            return "ValueSet";
        default:
            return nullptr;
    }
}

// A tag that TypeName does not know still gets a visible name, "Tag" followed by its decimal
// number.
std::string TypeText(std::uint8_t tag) {
    const char* name = TypeName(tag);
    return name ? std::string(name) : "Tag" + std::to_string(static_cast<unsigned>(tag));
}

// The number of a Byte or Int32 value whose size fits its type.
std::optional<std::int32_t> NumberOf(const host_abi::Value& value) {
    const std::vector<std::uint8_t>& data = value.data;
    // A Byte is unsigned, 0 to 255. Any other size yields no number, and the callers then fall
    // back to length and hex.
    if (value.tag == host_abi::kTagByte && data.size() == 1) return data[0];
    if (value.tag == host_abi::kTagInt32 && data.size() == 4) {
        // The bytes are little-endian, and the result is signed: FE FF FF FF reads as -2. The top
        // byte is widened to unsigned before the shift so that it cannot run into the sign bit of
        // an int.
        const std::uint32_t bits = data[0] | (data[1] << 8) | (data[2] << 16) |
                                   (static_cast<std::uint32_t>(data[3]) << 24);
        return static_cast<std::int32_t>(bits);
    }
    return std::nullopt;
}

// Tries the number first, so a Byte or Int32 that reaches the last line is one whose size does not
// fit. A WString with an odd byte count keeps its text and has that count added. An empty Blob
// gives an empty string, which AppendSet relies on.
std::string ValueText(const host_abi::Value& value) {
    const std::size_t size = value.data.size();
    if (const std::optional<std::int32_t> number = NumberOf(value)) return std::to_string(*number);
    if (value.tag == host_abi::kTagWString) {
        std::string text = "\"" + Utf8FromWide(host_abi::TextOf<wchar_t>(value), Quoting::Quoted) + "\"";
        if (size % 2 != 0) text += " odd-length=" + std::to_string(size);
        return text;
    }
    if (value.tag == host_abi::kTagBlob) return Hex(value.data.data(), size);
    // A block tag without a name of its own, or a size that does not fit the type.
    return "length=" + std::to_string(size) + " " + Hex(value.data.data(), size);
}

void AppendSet(Lines* lines, const host_abi::ValueSet& set, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const host_abi::Entry& entry : set) {
        const std::uint8_t tag = entry.value.tag;
        const std::string line = indent + KeyText(entry.key, Quoting::Quoted) + " " + TypeText(tag);
        if (tag == host_abi::kTagValueSet) {
            lines->push_back(line + " {");
            AppendSet(lines, entry.value.set, depth + 1);
            lines->push_back(indent + "}");
        } else {
            const std::string value = ValueText(entry.value);
            lines->push_back(value.empty() ? line : line + " " + value);
        }
    }
}

// Declared ahead because JsonValue and JsonSet call each other for nested sets.
std::string JsonSet(const host_abi::ValueSet& set);

// {"type":...,"value":...} when the size fits the type; otherwise "length"
// and "hex" take the place of "value".
std::string JsonValue(const host_abi::Value& value) {
    const std::uint8_t tag = value.tag;
    const std::size_t size = value.data.size();
    std::string out = "{\"type\":" + JsonString(TypeText(tag));
    if (tag == host_abi::kTagValueSet) {
        out += ",\"value\":" + JsonSet(value.set);
    } else if (const std::optional<std::int32_t> number = NumberOf(value)) {
        out += ",\"value\":" + std::to_string(*number);
    } else if (tag == host_abi::kTagWString) {
        out += ",\"value\":" + JsonString(std::wstring_view(host_abi::TextOf<wchar_t>(value)));
        if (size % 2 != 0) out += ",\"oddLength\":" + std::to_string(size);
    } else if (tag == host_abi::kTagBlob) {
        out += ",\"value\":\"" + Hex(value.data.data(), size) + "\"";
    } else {
        // Takes tags without a name as well as a Byte or Int32 of the wrong size. The type member
        // still tells them apart.
        out += ",\"length\":" + std::to_string(size) + ",\"hex\":\"" + Hex(value.data.data(), size) + "\"";
    }
    return out + "}";
}

std::string JsonSet(const host_abi::ValueSet& set) {
    std::string out = "{";
    for (const host_abi::Entry& entry : set) {
        if (out.size() > 1) out += ',';
        out += KeyText(entry.key, Quoting::Json) + ":" + JsonValue(entry.value);
    }
    return out + "}";
}

// Reads the bytes as a value set; false when they do not read as one.
bool ReadSet(const std::uint8_t* bytes, std::uint64_t length, host_abi::ValueSet* set) {
    // The length is checked at its full 64 bits before it is narrowed; anything above INT32_MAX is
    // reported as unreadable without calling the parser.
    return length <= static_cast<std::uint64_t>(INT32_MAX) &&
           host_abi::ReadValueSet(bytes, static_cast<std::size_t>(length), set);
}

}  // namespace

void AppendPayload(Lines* lines, const std::string& title, const std::uint8_t* bytes, std::uint64_t length) {
    host_abi::ValueSet set;
    if (!ReadSet(bytes, length, &set)) {
        lines->push_back(title + " malformed length=" + std::to_string(length) + " " +
                         Hex(bytes, static_cast<std::size_t>(length)));
        return;
    }
    lines->push_back(title + " {");
    AppendSet(lines, set, 1);
    lines->push_back("}");
}

namespace {

std::string JsonMalformed(const std::uint8_t* bytes, std::uint64_t length) {
    return "{\"length\":" + std::to_string(length) +
           ",\"hex\":" + (bytes ? "\"" + Hex(bytes, static_cast<std::size_t>(length)) + "\"" : std::string("null")) +
           "}";
}

}  // namespace

// Returns a fragment that begins with a comma, so the caller must already have written a member
// and must close the object itself. The name is inserted without escaping and has to be plain
// text. On failure the named member is null and "malformed" stands beside it.
std::string JsonPayloadFields(const char* name, const std::uint8_t* bytes, std::uint64_t length) {
    host_abi::ValueSet set;
    if (!ReadSet(bytes, length, &set)) {
        return ",\"" + std::string(name) + "\":null,\"malformed\":" + JsonMalformed(bytes, length);
    }
    return ",\"" + std::string(name) + "\":" + JsonSet(set);
}

namespace {

struct MessageHeaderFields {
    host_abi::MessageHeader header;
    GUID target;
    bool reserved;  // the reserved bytes are not all zero
};

// The fields of a message that has a whole header; none for a shorter one.
std::optional<MessageHeaderFields> ReadHeader(const std::uint8_t* message, std::uint64_t length) {
    MessageHeaderFields fields;
    if (!host_abi::ReadHeader(message, length, &fields.header)) return std::nullopt;
    // Copies the target bytes into a GUID so that they can be printed and compared as one, without
    // assuming that they are aligned for it.
    std::memcpy(&fields.target, fields.header.Target, sizeof fields.target);
    const std::uint8_t zeros[sizeof fields.header.Reserved] = {};
    fields.reserved = std::memcmp(fields.header.Reserved, zeros, sizeof zeros) != 0;
    return fields;
}

// A null argument means that there is nothing to compare, so it does not count as a difference.
bool TargetDiffers(const GUID* targetArgument, const GUID& target) {
    return targetArgument != nullptr && std::memcmp(targetArgument, &target, sizeof target) != 0;
}

}  // namespace

Lines MessageText(const char* kind, const std::uint8_t* message, std::uint64_t length, const GUID* targetArgument) {
    Lines lines;
    const std::optional<MessageHeaderFields> fields = ReadHeader(message, length);
    if (!fields) {
        lines.push_back(std::string(kind) + " malformed length=" + std::to_string(length) +
                        (message ? " " + Hex(message, static_cast<std::size_t>(length)) : std::string(" null")));
        return lines;
    }
    const host_abi::MessageHeader& header = fields->header;
    std::string title = std::string(kind) + " type=" + std::to_string(header.MessageType) +
                        " source=" + std::to_string(header.SourceKind) +
                        " destination=" + std::to_string(header.DestinationKind) +
                        " marker=" + std::to_string(header.Marker) + " target=" + GuidText(fields->target);
    if (fields->reserved) title += " reserved=" + Hex(header.Reserved, sizeof header.Reserved);
    if (TargetDiffers(targetArgument, fields->target)) title += " target-argument=" + GuidText(*targetArgument);
    AppendPayload(&lines, title, message + host_abi::kHeaderSize, length - host_abi::kHeaderSize);
    return lines;
}

// Builds a single object. If the header cannot be read, "malformed" covers the whole message and
// no header members appear. If only the payload fails, the header members stay and "malformed"
// covers just the bytes behind the header.
std::string MessageJson(const char* kind, const std::uint8_t* message, std::uint64_t length,
                        const GUID* targetArgument) {
    std::string out = "{\"event\":\"" + std::string(kind) + "\"";
    const std::optional<MessageHeaderFields> fields = ReadHeader(message, length);
    if (!fields) return out + ",\"malformed\":" + JsonMalformed(message, length) + "}";
    const host_abi::MessageHeader& header = fields->header;
    out += ",\"type\":" + std::to_string(header.MessageType) + ",\"source\":" + std::to_string(header.SourceKind) +
           ",\"destination\":" + std::to_string(header.DestinationKind) +
           ",\"marker\":" + std::to_string(header.Marker) + ",\"target\":\"" + GuidText(fields->target) + "\"";
    if (fields->reserved) out += ",\"reserved\":\"" + Hex(header.Reserved, sizeof header.Reserved) + "\"";
    if (TargetDiffers(targetArgument, fields->target)) {
        out += ",\"targetArgument\":\"" + GuidText(*targetArgument) + "\"";
    }
    return out + JsonPayloadFields("payload", message + host_abi::kHeaderSize, length - host_abi::kHeaderSize) + "}";
}

}  // namespace zorvhost
