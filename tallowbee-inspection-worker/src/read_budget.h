// The reader under the media parsers: at most 8 MiB of a file are read in all, however large
// the file is, and a parser that wants more is refused and remembered. Seeks go straight to
// the file and cost nothing, so a parser may skip over a video's sample data for free.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tallowbee/inspection_worker/protocol.h"
#include "tallowbee/platform/readable_file.h"

namespace tallowbee::inspection_worker {

// Why a budgeted read or seek failed.
struct ReadFailure {
  std::string message{};
};

inline constexpr std::string_view kBudgetExceeded = "inspection read budget exceeded";

class InspectionReadBudget {
 public:
  InspectionReadBudget(platform::ReadableFile file, std::shared_ptr<std::atomic<bool>> exhausted,
                       std::uint64_t budget = kMaxWorkerReadBytes)
      : file_(std::move(file)), remaining_(budget), exhausted_(std::move(exhausted)) {}

  // Up to `length` bytes, fewer when the budget runs short; 0 at the end of the file. With
  // the budget spent, every read of one byte or more fails and sets the shared flag.
  std::expected<std::size_t, ReadFailure> read(void* buffer, std::size_t length);

  std::expected<std::uint64_t, ReadFailure> seek(std::int64_t offset, platform::SeekOrigin origin);
  std::expected<std::uint64_t, ReadFailure> position();
  std::expected<std::uint64_t, ReadFailure> length();

  // How many more bytes reads may give.
  std::uint64_t remaining() const { return remaining_; }

 private:
  platform::ReadableFile file_;
  std::uint64_t remaining_;
  std::shared_ptr<std::atomic<bool>> exhausted_;
};

}  // namespace tallowbee::inspection_worker
