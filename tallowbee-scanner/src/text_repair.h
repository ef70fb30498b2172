// Text helpers of the scanner: well-formed UTF-8 from the system's text, for the names the
// readers show, and lengths in the UTF-16 units that Windows limits are counted in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowbee::scanner::detail {

// Each lone surrogate (a 3-byte sequence) and each maximal invalid subsequence becomes
// U+FFFD; a high and a low surrogate written one after the other form their pair.
std::string repaired_text(std::string_view wtf8);

// UTF-16 units of a UTF-8/WTF-8 text: a four-byte sequence is a surrogate pair.
inline std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

}  // namespace tallowbee::scanner::detail
