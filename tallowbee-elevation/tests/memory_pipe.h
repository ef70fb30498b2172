// In-memory ends of a pipe for the frame and session tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tallowbee/elevation/pipe.h"
#include "tallowbee/elevation/protocol.h"

namespace tallowbee::elevation::testing {

// Hands out `bytes` at most `chunk` at a time, then the end of the stream.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes, std::size_t chunk = 1 << 20)
      : bytes_(std::move(bytes)), chunk_(chunk) {}
  std::expected<std::size_t, PipeError> read_some(std::span<char> buffer) override {
    const std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

// Keeps what is written; fails every write once `capacity` bytes are taken.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::shared_ptr<std::string> out,
                      std::size_t capacity = static_cast<std::size_t>(-1))
      : out_(std::move(out)), capacity_(capacity) {}
  std::expected<std::size_t, PipeError> write_some(std::string_view bytes) override {
    const std::size_t room = capacity_ - out_->size();
    if (room == 0) return std::unexpected(PipeError::io("The pipe has been ended. (os error 109)"));
    const std::size_t n = std::min(room, bytes.size());
    out_->append(bytes.substr(0, n));
    return n;
  }

 private:
  std::shared_ptr<std::string> out_;
  std::size_t capacity_;
};

inline FrameReader reader_of(std::string bytes, std::size_t chunk = 1 << 20) {
  return FrameReader(std::make_unique<MemorySource>(std::move(bytes), chunk));
}

// A server-side connection whose client sends `incoming`; what the host writes lands in
// `written`.
inline PipeConnection memory_connection(std::optional<std::int32_t> client, std::string incoming,
                                        std::shared_ptr<std::string> written) {
  return PipeConnection(client, reader_of(std::move(incoming)),
                        std::make_unique<MemorySink>(std::move(written)));
}

}  // namespace tallowbee::elevation::testing
