#include "tallowbee/platform/file_identity.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <cerrno>
#include <cstring>

namespace tallowbee::platform {
namespace {

uint32_t mix32(uint64_t value) {
  // A fixed 64-to-32 bit mixer (splitmix finaliser): stable across builds and runs.
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return static_cast<uint32_t>(value) ^ static_cast<uint32_t>(value >> 32);
}

}  // namespace

std::expected<uint32_t, HostError> volume_serial_of(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return std::unexpected(HostError::from_errno(errno, "fstatfs"));
  uint32_t halves[2];
  static_assert(sizeof(halves) == sizeof(info.f_fsid));
  std::memcpy(halves, &info.f_fsid, sizeof(halves));
  uint64_t id = (static_cast<uint64_t>(halves[1]) << 32) | halves[0];
  if (id == 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) return std::unexpected(HostError::from_errno(errno, "fstat"));
    id = (static_cast<uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev);
  }
  // Mixing in the type keeps an overlay apart from the file system of its upper
  // layer, whose id it may report.
  return mix32(id ^ (static_cast<uint64_t>(info.f_type) * 0x9E3779B97F4A7C15ULL));
}

}  // namespace tallowbee::platform
