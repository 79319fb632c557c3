#pragma once
// Copies of a few bytes, the common case for the value set's keys and values.
#include <cstddef>
#include <cstdint>
#include <cstring>

// Up to 32 bytes as two fixed-size (possibly overlapping) copies, which the
// compiler turns into a few loads and stores instead of a call to memcpy;
// longer runs go to memcpy.
inline void CopySmall(void* target, const void* source, std::size_t count) noexcept {
    auto* to = static_cast<std::uint8_t*>(target);
    const auto* from = static_cast<const std::uint8_t*>(source);
    if (count > 32) {
        std::memcpy(to, from, count);
    } else if (count >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + count - 2, from + count - 2, 2);
    } else if (count == 1) {
        to[0] = from[0];
    }
}
