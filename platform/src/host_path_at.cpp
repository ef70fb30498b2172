/*
 * Walks down an over-long path with O_PATH opens until the remainder is short enough for one call.
 */
#include "host_path_at.h"

#include <limits.h>

#include <cerrno>
#include <string_view>

namespace tallowbee::platform::detail {

std::expected<HostPathAt, HostError> reach_host_path(const std::string& host_path) {
  HostPathAt at;
  if (host_path.size() < PATH_MAX) {
    at.rest = host_path;
    return at;
  }
  std::string_view rest = host_path;
  while (rest.size() >= PATH_MAX) {
    // The longest run of leading folders that one call takes, its terminating NUL included.
    const std::size_t cut = rest.rfind('/', PATH_MAX - 1);
    // Without a usable slash there is no leading folder to open, so the walk cannot advance.
    if (cut == std::string_view::npos || cut == 0) {
      return std::unexpected(HostError::from_errno(ENAMETOOLONG, "openat"));
    }
    const std::string piece(rest.substr(0, cut));
    const int fd = ::openat(at.dir(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(HostError::from_errno(errno, "openat"));
    // Replaced only after the open, because at.dir() above still resolves the piece against the
    // previous folder.
    at.folder.reset(fd);
    rest.remove_prefix(cut + 1);
  }
  at.rest = std::string(rest);
  return at;
}

}  // namespace tallowbee::platform::detail
