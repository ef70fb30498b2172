// Arithmetic on the unsigned 64-bit sizes and counts every part of the system adds up.
#pragma once

#include <cstdint>
#include <limits>

namespace tallowbee::base {

// a + b, or the largest value when the sum would not fit: a total that stops growing is
// better than one that wraps to a small number.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace tallowbee::base
