// The main program's reading of the worker's answer: the text after the result marker as one
// Response, or a refusal. It believes nothing it has not checked: one JSON value and only
// blanks after it, at most 127 levels of nesting, exactly one "kind" naming "preview",
// "media" or "failed", the content under "value" read strictly by the protocol's types, and
// any other key skipped.
#pragma once

#include <expected>
#include <string_view>

#include "tallowbee/inspection_worker/protocol.h"
#include "tallowbee/inspection_worker/strict_decode.h"

namespace tallowbee::inspection {

using inspection_worker::Refusal;
using inspection_worker::Response;

inline constexpr std::size_t kMaxAnswerDepth = 127;
// The nesting the reader follows at all, in skipped members included.
inline constexpr std::size_t kMaxSkippedNestingDepth = 1024;

std::expected<Response, Refusal> parse_worker_response(std::string_view text);

}  // namespace tallowbee::inspection
