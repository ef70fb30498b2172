// A file opened by Windows path for reading its content, as the inspector and the inspection
// worker read the files they preview. The open follows links like an ordinary open and takes
// regular files only: a pipe, socket or device under a file's name could block a read forever
// or never end, and no such thing is a file on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

enum class SeekOrigin : std::uint8_t { Begin, Current, End };

class ReadableFile {
 public:
  static std::expected<ReadableFile, HostError> open(std::string_view windows_path);

  // Reads up to `size` bytes at the position; 0 at the end of the file. A read interrupted
  // by a signal is repeated.
  std::expected<std::size_t, HostError> read(void* buffer, std::size_t size);

  // Moves the position and returns it, measured from the start of the file.
  std::expected<std::uint64_t, HostError> seek(std::int64_t offset, SeekOrigin origin);
  std::expected<std::uint64_t, HostError> position();
  std::expected<std::uint64_t, HostError> length();

 private:
  explicit ReadableFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tallowbee::platform
