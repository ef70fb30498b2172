#include "tallowbee/platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tallowbee::platform {

void fill_random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Without randomness nothing secret can be made; there is no safe fallback.
      std::abort();
    }
  }
}

}  // namespace tallowbee::platform
