// The one JSON reader of the system: strict RFC 8259 text in, a Value tree out (value.h).
// Unlike a generic DOM parser it refuses a byte-order mark, keeps duplicate keys for the caller
// to judge, tells number classes apart with their raw text, and bounds nesting so that outside
// input cannot exhaust the stack. Only spaces, tabs, carriage returns and line feeds may stand
// around the one value. Numbers read the same whatever locale the process has set.
//
//   auto parsed = tallowbee::json::parse(text);
//   if (!parsed) { /* parsed.error().kind says why */ }
//   const Value& root = *parsed;
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tallowbee/json/value.h"

namespace tallowbee::json {

// Deepest nesting of arrays and objects accepted unless the caller sets its own limit; deeper
// input is refused, never recursed into.
inline constexpr std::size_t kMaxNestingDepth = 128;

enum class ParseErrorKind : std::uint8_t {
  byte_order_mark,      // the text starts with EF BB BF
  invalid_utf8,         // bytes that are not UTF-8 (lone surrogates included), anywhere
  syntax,               // not one well-formed JSON value (empty text included)
  trailing_data,        // a complete value followed by something other than blanks
  too_deep,             // nesting beyond kMaxNestingDepth
  number_out_of_range,  // a number beyond the range of a double (1e400)
};

struct ParseError {
  ParseErrorKind kind;
  // Byte offset where reading failed: the offending byte, the first byte of an unexpected
  // value or of the bracket one level too deep, or the text's size when it ends too early.
  std::size_t offset;
  std::string message;  // for logs and tests; no caller shows it to a user
};

std::expected<Value, ParseError> parse(std::string_view text,
                                       std::size_t max_depth = kMaxNestingDepth);

}  // namespace tallowbee::json
