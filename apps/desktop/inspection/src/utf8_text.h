// Strict UTF-8: the form the worker's output and a text preview must have.
#pragma once

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace tallowbee::inspection::detail {

// True when every byte belongs to a well-formed sequence: no surrogate code points, no
// overlong forms, no sequence cut off at the end.
inline bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  if (static_cast<std::size_t>(length) != text.size()) return false;
  std::int32_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace tallowbee::inspection::detail
