// Cryptographically random bytes from the kernel's generator.
#pragma once

#include <cstdint>
#include <span>

namespace tallowbee::platform {

// Fills `out`; blocks only until the generator is seeded at boot. Does not fail.
void fill_random_bytes(std::span<std::uint8_t> out);

}  // namespace tallowbee::platform
