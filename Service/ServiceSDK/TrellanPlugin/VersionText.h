#pragma once
// A dotted version text as the plug-in compares versions: at most four parts,
// each read the way std::stoi reads text, packed 16 bits apart into one
// unsigned 64-bit number. Kept apart from the plug-in so that a support tool
// reads a version exactly as the plug-in does.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace trellan {

// A version number has room for this many parts of this many bits each.
constexpr std::size_t kVersionParts = 4;
constexpr unsigned kVersionPartBits = 16;
constexpr std::uint32_t kLargestPackedPart = (1u << kVersionPartBits) - 1;

struct VersionPart {
    // The part's text: length units from offset in the version text.
    std::size_t offset = 0;
    std::size_t length = 0;
    // The number read; 0 for a part that failed.
    std::uint32_t value = 0;
    // "invalid stoi argument" or "stoi argument out of range"; null when the part was read.
    const wchar_t* failure = nullptr;
};

struct ParsedVersion {
    std::uint64_t number = 0;
    // The parts read, in order: partCount of them, none when the text has no '.'.
    std::array<VersionPart, kVersionParts> parts{};
    std::size_t partCount = 0;
    // The text has more than four parts; the ones after the fourth are not read.
    bool partsUnread = false;
};

ParsedVersion ParseVersionText(const std::wstring& text) noexcept;

}  // namespace trellan
