// The privacy redactor that every crash-report event and breadcrumb passes before it leaves.
// Unlike the sanitiser, which rejects short identifiers, it repairs free text: it bounds the
// value's size, drops members whose key names something sensitive, and rewrites Windows and
// Unix paths, URL queries, e-mail addresses and credential-like tokens inside every string.
//
//   json::Value event = to_value(...);
//   redact_value(event, 0);
#pragma once

#include <cstddef>
#include <string_view>

#include "tallowbee/json/value.h"

namespace tallowbee::telemetry {

// Levels 0 to 11 keep their content; a value at depth 12 becomes "[Truncated]".
inline constexpr std::size_t kRedactMaxDepth = 12;
inline constexpr std::size_t kRedactMaxStringChars = 2000;
inline constexpr std::size_t kRedactMaxArrayElements = 200;

// Rewrites `value` in place; `depth` is the depth of `value` itself (0 for the whole event).
void redact_value(json::Value& value, std::size_t depth);

// A member key that is, or contains, a name of sensitive data (ASCII case ignored).
bool is_sensitive_key(std::string_view key);

}  // namespace tallowbee::telemetry
