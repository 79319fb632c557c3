#pragma once
// Copies of a few bytes, the common case for the value set's keys and values.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorv {

// Count bytes (Width to 2 * Width) as two fixed-size copies that overlap.
template <std::size_t Width>
void CopyTwoOverlapping(std::uint8_t* to, const std::uint8_t* from, std::size_t count) noexcept {
    std::memcpy(to, from, Width);
    std::memcpy(to + count - Width, from + count - Width, Width);
}

// Up to 32 bytes as two fixed-size copies, which the compiler turns into a few
// loads and stores instead of a call to memcpy; longer runs go to memcpy.
inline void CopySmall(void* target, const void* source, std::size_t count) noexcept {
    auto* to = static_cast<std::uint8_t*>(target);
    const auto* from = static_cast<const std::uint8_t*>(source);
    if (count > 32) {
        std::memcpy(to, from, count);
    } else if (count >= 16) {
        CopyTwoOverlapping<16>(to, from, count);
    } else if (count >= 8) {
        CopyTwoOverlapping<8>(to, from, count);
    } else if (count >= 4) {
        CopyTwoOverlapping<4>(to, from, count);
    } else if (count >= 2) {
        CopyTwoOverlapping<2>(to, from, count);
    } else if (count == 1) {
        to[0] = from[0];
    }
}

}  // namespace zorv
