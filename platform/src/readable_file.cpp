/*
 * Opens a regular file by its Windows path and offers reads, seeks and its length on one
 * descriptor. ReadableFile::open does the checking, so the other methods can count on a regular
 * file in blocking mode. read and seek move the same kernel offset, which position reports and
 * length leaves alone.
 */
#include "tallowbee/platform/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host_path_at.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {
namespace {

std::unexpected<HostError> errno_error(const char* call) {
  return std::unexpected(HostError::from_errno(errno, call));
}

}  // namespace

std::expected<ReadableFile, HostError> ReadableFile::open(std::string_view windows_path) {
  auto host = windows_path_to_host(windows_path);
  if (!host) return std::unexpected(host.error().host_error());
  auto at = detail::reach_host_path(*host);
  if (!at) return std::unexpected(at.error());
  // Non-blocking, so that opening a pipe without a writer cannot hang; cleared below.
  UniqueFd fd(::openat(at->dir(), at->rest.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return errno_error("open");
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno_error("fstat");
  // A read-only open of a directory succeeds on the host, whereas Windows refuses an ordinary open
  // of one with access denied, so that code is given.
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(HostError::from_win32(win32::kAccessDenied, "open"));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(HostError::from_win32(win32::kInvalidFunction, "open"));
  }
  // Reads the flags first so that only O_NONBLOCK is cleared and the others stay as they are.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return errno_error("fcntl");
  }
  return ReadableFile(std::move(fd));
}

// Returns 0 at the end of the file, and may return fewer bytes than asked for.
std::expected<std::size_t, HostError> ReadableFile::read(void* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errno_error("read");
  }
}

// Going past the end is allowed, and reads there return 0; a position before the start is an
// error.
std::expected<std::uint64_t, HostError> ReadableFile::seek(std::int64_t offset,
                                                           SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                     : origin == SeekOrigin::Current ? SEEK_CUR
                                                     : SEEK_END;
  const off_t at = ::lseek(fd_.get(), static_cast<off_t>(offset), whence);
  if (at < 0) return errno_error("lseek");
  return static_cast<std::uint64_t>(at);
}

std::expected<std::uint64_t, HostError> ReadableFile::position() {
  return seek(0, SeekOrigin::Current);
}

// Asks the system on each call, so a file that grows while open shows its new size.
std::expected<std::uint64_t, HostError> ReadableFile::length() {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return errno_error("fstat");
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace tallowbee::platform
