/*
 * Reads standard input into a string up to a limit, and writes text to standard output in full.
 * Both retry calls interrupted by a signal and carry on after partial transfers.
 */
#include "tallowbee/platform/standard_streams.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tallowbee::platform {

std::expected<std::string, HostError> read_standard_input(std::size_t limit) {
  std::string data;
  constexpr std::size_t kChunk = 64 * 1024;
  while (data.size() < limit) {
    // With a limit of 100 KiB, a full first read of 64 KiB leaves 36 KiB to ask for. Input past
    // the limit stays unread and is not reported.
    const std::size_t want = std::min(kChunk, limit - data.size());
    const std::size_t at = data.size();
    data.resize(at + want);
    const ssize_t n = ::read(STDIN_FILENO, data.data() + at, want);
    if (n < 0) {
      data.resize(at);
      if (errno == EINTR) continue;
      return std::unexpected(HostError::from_errno(errno, "read"));
    }
    data.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return data;
}

std::expected<void, HostError> write_standard_output(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(HostError::from_errno(errno, "write"));
    }
    if (n == 0) return std::unexpected(HostError::from_win32(win32::kBrokenPipe, "write"));
    // A write may accept only part of the text, so just the accepted bytes are dropped.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tallowbee::platform
