// Well-formed UTF-8 from the system's text, for the names the readers show.
#pragma once

#include <string>
#include <string_view>

namespace tallowbee::scanner::detail {

// Each lone surrogate (a 3-byte sequence) and each maximal invalid subsequence becomes
// U+FFFD; a high and a low surrogate written one after the other form their pair.
std::string repaired_text(std::string_view wtf8);

}  // namespace tallowbee::scanner::detail
