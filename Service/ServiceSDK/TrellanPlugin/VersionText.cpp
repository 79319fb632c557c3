#include "Service/ServiceSDK/TrellanPlugin/VersionText.h"

#include <cwctype>
#include <limits>
#include <optional>

namespace trellan {

namespace {

// Converts one dotted part the way std::stoi reads text: leading white space,
// an optional sign, decimal digits up to the first other character. Returns the
// failure text for a part that std::stoi would reject.
std::optional<const wchar_t*> ConvertVersionPart(const wchar_t* begin, const wchar_t* end, std::uint32_t* part) {
    const wchar_t* at = begin;
    while (at != end && std::iswspace(*at)) ++at;
    bool negative = false;
    if (at != end && (*at == L'+' || *at == L'-')) negative = *at++ == L'-';
    if (at == end || *at < L'0' || *at > L'9') return L"invalid stoi argument";

    constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    bool outOfRange = false;
    for (; at != end && *at >= L'0' && *at <= L'9'; ++at) {
        magnitude = magnitude * 10 + (*at - L'0');
        if (magnitude > kLimit) {
            outOfRange = true;
            magnitude = kLimit;
        }
    }
    if (outOfRange || (!negative && magnitude == kLimit)) return L"stoi argument out of range";
    *part = static_cast<std::uint32_t>(static_cast<std::int32_t>(negative ? -magnitude : magnitude));
    return std::nullopt;
}

}  // namespace

ParsedVersion ParseVersionText(const std::wstring& text) noexcept {
    ParsedVersion version;
    if (text.find(L'.') == std::wstring::npos) return version;
    const wchar_t* const begin = text.data();
    const wchar_t* const end = begin + text.size();
    const wchar_t* partBegin = begin;
    // A version has room for four parts; any further ones are not read.
    for (VersionPart& part : version.parts) {
        const wchar_t* partEnd = partBegin;
        while (partEnd != end && *partEnd != L'.') ++partEnd;
        part.offset = static_cast<std::size_t>(partBegin - begin);
        part.length = static_cast<std::size_t>(partEnd - partBegin);
        if (const auto failure = ConvertVersionPart(partBegin, partEnd, &part.value)) part.failure = *failure;
        ++version.partCount;
        if (partEnd == end) break;
        partBegin = partEnd + 1;
    }
    version.partsUnread = version.partCount == version.parts.size() &&
                          text.find(L'.', version.parts.back().offset) != std::wstring::npos;
    for (const VersionPart& part : version.parts) version.number = (version.number << kVersionPartBits) | part.value;
    return version;
}

}  // namespace trellan
