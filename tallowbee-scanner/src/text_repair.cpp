/*
 * Walks the text once from left to right: ASCII bytes are copied, three-byte surrogates are looked
 * for next, and what is left is checked against the ranges for its lead byte. Surrogates come
 * first because those ranges reject them and could not join a pair. Every round moves on by at
 * least one byte, so the loop ends on broken input too.
 */
#include "text_repair.h"

#include <cstdint>

namespace tallowbee::scanner::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return c >= low && c <= high;
}

// Writes the four-byte form only, so cp must lie in 0x10000..0x10FFFF, which joining a high and a
// low surrogate cannot leave.
void append_code_point(std::string& out, std::uint32_t cp) {
  out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// The surrogate encoded at text[i..i+3), or 0.
std::uint32_t surrogate_at(std::string_view text, std::size_t i) {
  if (i + 3 > text.size()) return 0;
  auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]),
       c = static_cast<unsigned char>(text[i + 2]);
  if (a != 0xED || !continuation(b, 0xA0, 0xBF) || !continuation(c)) return 0;
  return 0xD000u | ((b & 0x3Fu) << 6) | (c & 0x3Fu);
}

}  // namespace

std::string repaired_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (std::uint32_t s = surrogate_at(text, i)) {
      // ED A0 BD ED B8 80 reads as D83D and DE00 and gives 0x1F600. After a second high surrogate
      // only the first is replaced, as the second may start a pair itself.
      std::uint32_t low = s < 0xDC00 ? surrogate_at(text, i + 3) : 0;
      if (low >= 0xDC00) {
        append_code_point(out, 0x10000 + ((s - 0xD800) << 10) + (low - 0xDC00));
        i += 6;
      } else {
        out.append(kReplacement);
        i += 3;
      }
      continue;
    }
    // The well-formed ranges of the second byte by lead byte; later bytes are 80..BF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // The narrowed bounds shut out overlong forms (E0, F0), surrogates (ED) and values above
      // 0x10FFFF (F4).
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    std::size_t taken = 1;  // the maximal subpart: lead byte plus the valid bytes after it
    if (length > 0 && i + 1 < text.size() && continuation(static_cast<unsigned char>(text[i + 1]), low, high)) {
      taken = 2;
      while (taken < length && i + taken < text.size() &&
             continuation(static_cast<unsigned char>(text[i + taken]))) {
        ++taken;
      }
    }
    if (length > 0 && taken == length) {
      out.append(text.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    // E2 82 41 gives one replacement for two bytes and keeps the 41.
    i += taken;
  }
  return out;
}

}  // namespace tallowbee::scanner::detail
