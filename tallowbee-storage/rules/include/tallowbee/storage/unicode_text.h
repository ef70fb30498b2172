// Text helpers of the system: well-formed UTF-8 from the system's WTF-8 or UTF-16 text (the
// one repair every name shown to the user goes through), and the full Unicode lower-case
// mapping (with Final_Sigma) behind an ASCII fast path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/base/text.h"

namespace tallowbee::storage {

// None when the text already is well-formed UTF-8 (the common case, nothing copied).
// Otherwise the text with each lone surrogate and each maximal invalid subsequence replaced
// by U+FFFD. A high and a low surrogate written as two 3-byte sequences form their pair, as
// the same code units would in UTF-16.
std::optional<std::string> repaired_utf8(std::string_view wtf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view utf16);

// The default full lower-case mapping of the whole text (locale-independent). The input must
// be well-formed UTF-8.
std::string to_lowercase(std::string_view utf8);

inline bool is_ascii(std::string_view text) noexcept {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

using base::ascii_lower;

}  // namespace tallowbee::storage
