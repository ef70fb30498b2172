// Byte-level text checks that every reader of outside text shares: ASCII case folding and
// strict UTF-8 (well-formed, no surrogate code points, no overlong forms, nothing cut off).
// Full Unicode work (lower-casing, repairs) lives with the storage's text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallowbee::base {

constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The text with its ASCII capitals lowered; every other byte unchanged.
inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

struct Utf8Sequence {
  std::size_t length;  // bytes taken: the whole sequence, or the maximal ill-formed subpart
  bool valid;
  bool surrogate;      // a well-formed 3-byte encoding of U+D800..U+DFFF (WTF-8)
};

// Reads the sequence that starts at the non-ASCII byte `p[0]`. Surrogate code points are
// accepted as sequences (and flagged) so that a WTF-8 lone surrogate counts as one unit.
inline Utf8Sequence next_utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  std::size_t continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, false};
  }
  std::size_t i = 1;
  for (; i <= continuations; ++i) {
    if (p + i >= end) return {i, false, false};
    const unsigned char c = p[i];
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (c < lo || c > hi) return {i, false, false};
  }
  const bool surrogate = lead == 0xED && p[1] >= 0xA0;
  return {i, true, surrogate};
}

// Length of the longest prefix of `text` that is strict UTF-8.
inline std::size_t strict_utf8_prefix(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = begin;
  const auto* end = begin + text.size();
  while (p < end) {
    // Eight ASCII bytes at a time: the common case of every file and payload.
    while (end - p >= 8) {
      std::uint64_t word;
      __builtin_memcpy(&word, p, 8);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const Utf8Sequence s = next_utf8_sequence(p, end);
    if (!s.valid || s.surrogate) break;
    p += s.length;
  }
  return static_cast<std::size_t>(p - begin);
}

inline bool is_strict_utf8(std::string_view text) {
  return strict_utf8_prefix(text) == text.size();
}

}  // namespace tallowbee::base
