/*
 * Meters the bytes read from one file. Only read spends the allowance; the other calls go straight
 * to the file, and host_result turns the platform's errors into ReadFailure for all of them.
 */
#include "read_budget.h"

#include <algorithm>

namespace tallowbee::inspection_worker {
namespace {

template <class T>
std::expected<T, ReadFailure> host_result(std::expected<T, platform::HostError> result) {
  if (!result) return std::unexpected(ReadFailure{result.error().message()});
  return *result;
}

}  // namespace

std::expected<std::size_t, ReadFailure> InspectionReadBudget::read(void* buffer,
                                                                   std::size_t length) {
  // Answered before the budget check, so an empty read neither fails nor sets the flag.
  if (length == 0) return 0;
  if (remaining_ == 0) {
    exhausted_->store(true);
    return std::unexpected(ReadFailure{std::string(kBudgetExceeded)});
  }
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, length));
  auto n = host_result(file_.read(buffer, want));
  // Charges the bytes received, not those asked for: with 16 left, a read that gives 10 leaves 6.
  if (n) remaining_ -= std::min<std::uint64_t>(remaining_, *n);
  return n;
}

std::expected<std::uint64_t, ReadFailure> InspectionReadBudget::seek(std::int64_t offset,
                                                                     platform::SeekOrigin origin) {
  return host_result(file_.seek(offset, origin));
}

std::expected<std::uint64_t, ReadFailure> InspectionReadBudget::position() {
  return host_result(file_.position());
}

std::expected<std::uint64_t, ReadFailure> InspectionReadBudget::length() {
  return host_result(file_.length());
}

}  // namespace tallowbee::inspection_worker
