// One run of the worker: the request bytes in, the one result line out.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tallowbee/inspection_worker/protocol.h"
#include "tallowbee/platform/host_error.h"

namespace tallowbee::inspection_worker {

// The most the worker reads of its input: one byte more than the largest request, so that a
// longer input is told apart without being read whole.
inline constexpr std::size_t kInputReadLimit = kMaxRequestBytes + 1;

// The answer to the input as read (or to a failed read of it).
Response answer(const std::expected<std::string, platform::HostError>& input);

// The marker, the compact JSON of the answer ({"kind":"failed"} if it cannot be written) and
// a line feed.
std::string result_line(const Response& response);

// Reads standard input, answers on standard output. Always completes.
void run_inspection();

}  // namespace tallowbee::inspection_worker
