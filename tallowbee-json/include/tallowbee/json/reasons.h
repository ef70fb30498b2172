// The failure vocabulary of the system's strict readers. The command contract's argument
// decoder and the elevation pipe's reader both word every refusal from these pieces, so one
// value met in either place is described in the same words: "invalid type: floating point
// `1e16`, expected u64". Each reader decides for itself which value it refuses and why; this
// header only says how.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "tallowbee/json/value.h"

namespace tallowbee::json::reason {

// How a failure names the value it met.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
std::string found_boolean(bool value);               // "boolean `true`"
std::string found_integer(std::string_view digits);  // "integer `-1`", the decimal as given
std::string found_float(double value);               // "floating point `3.0`"
std::string found_string(std::string_view text);     // "string \"4\""
// A value of the reader's tree (value.h); an integer beyond both 64-bit ranges counts as a
// float.
std::string found_text(const Value& value);

// The shortest text that reads back as the same double. Plain digits while the decimal point
// lies within 16 places (a whole number keeps ".0", so it still reads as a float) and from
// 1e-5 up; beyond, one digit, the rest after a point, and a bare exponent: "1e16", "1.5e-7".
std::string float_text(double value);

// In double quotes, with quotes, backslashes and control characters (U+0000 to U+001F,
// U+007F to U+009F) escaped by a backslash; a byte that is not UTF-8 as \u{fffd}.
std::string quoted(std::string_view text);

std::string missing_field(std::string_view name);    // "missing field `<name>`"
std::string duplicate_field(std::string_view name);  // "duplicate field `<name>`"
std::string invalid_length(std::size_t length, std::string_view expectation);
std::string invalid_type(std::string_view found, std::string_view expectation);
std::string invalid_value(std::string_view found, std::string_view expectation);
// "unknown variant `<value>`, expected `a`", "... `a` or `b`", "... one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view value, std::span<const std::string_view> expected);

}  // namespace tallowbee::json::reason
