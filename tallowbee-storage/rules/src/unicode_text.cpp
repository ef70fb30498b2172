/*
 * Turns text that may hold unpaired surrogates or broken sequences into well-formed UTF-8, and
 * lower-cases such text. repaired_utf8 reads bytes and utf8_from_utf16 reads 16-bit units; both
 * join a surrogate pair into one code point and put U+FFFD for a half left alone. to_lowercase
 * works on the well-formed result, so repair or conversion comes first.
 */
#include "tallowbee/storage/unicode_text.h"
#include "tallowbee/base/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstddef>

namespace tallowbee::storage {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length is at least 1 even on failure, so a caller that adds it always moves forward. The
// code point means nothing when valid is false.
struct Decoded {
  char32_t code_point;
  std::size_t length;  // for an invalid sequence: its maximal subpart, at least 1
  bool valid;
};

// One code point of generalized UTF-8: surrogate code points (ED A0..BF xx) decode like any
// other; overlong forms, values above U+10FFFF and truncated sequences do not.
Decoded decode(std::string_view text, std::size_t at) {
  // The caller must keep at below text.size().
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t trailing = 0;
  char32_t code_point = 0;
  // These bounds hold for the first trailing byte only and are then widened to 80..BF. After E0 it
  // must be at least A0, and after F0 at least 90, or the form is overlong; after F4 it may be at
  // most 8F, or the value passes U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray trailing byte, C0 or C1, which could only start overlong forms, or a lead above F4.
    return {0, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < trailing; ++k) {
    if (at + length >= text.size()) return {0, length, false};
    const auto byte = static_cast<unsigned char>(text[at + length]);
    // The offending byte is not counted, so decoding resumes at it: E2 41 gives one U+FFFD and
    // then the letter A.
    if (byte < low || byte > high) return {0, length, false};
    low = 0x80;
    high = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    ++length;
  }
  return {code_point, length, true};
}

bool is_high_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600, all in hex.
char32_t combine(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace

// Returns nullopt when the text is already well formed, so the caller can go on with its own text
// and no copy is made.
std::optional<std::string> repaired_utf8(std::string_view wtf8) {
  std::size_t at = base::strict_utf8_prefix(wtf8);
  if (at == wtf8.size()) return std::nullopt;

  std::string out(wtf8.substr(0, at));
  // U+FFFD takes three bytes and may stand for a single bad one, so the result can outgrow the
  // input; the reserve is only a first guess.
  out.reserve(wtf8.size() + 8);
  while (at < wtf8.size()) {
    const Decoded d = decode(wtf8, at);
    // A low surrogate seen here has no high one before it, because a pair is consumed whole below.
    if (!d.valid || is_low_surrogate(d.code_point)) {
      out += kReplacement;
      at += d.length;
      continue;
    }
    if (is_high_surrogate(d.code_point)) {
      const std::size_t next = at + d.length;
      if (next < wtf8.size()) {
        const Decoded low = decode(wtf8, next);
        if (low.valid && is_low_surrogate(low.code_point)) {
          // ED A0 BD ED B8 80, a pair written as two three-byte sequences, becomes the four bytes
          // F0 9F 98 80.
          append_utf8(out, combine(d.code_point, low.code_point));
          at = next + low.length;
          continue;
        }
      }
      // Only the high half is replaced; whatever follows is decoded afresh on the next turn.
      out += kReplacement;
      at += d.length;
      continue;
    }
    out.append(wtf8.substr(at, d.length));
    at += d.length;
  }
  return out;
}

std::string utf8_from_utf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    if (is_high_surrogate(unit) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      append_utf8(out, combine(unit, utf16[i + 1]));
      // Skips the low half, which has just been used.
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      out += kReplacement;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

// The length may change: U+0130 takes two bytes and its lower case, i with a combining dot, takes
// three.
std::string to_lowercase(std::string_view utf8) {
  std::string out;
  // ICU takes the length as an int32_t, so longer text gets only its ASCII letters lowered.
  if (is_ascii(utf8) || utf8.size() > static_cast<std::size_t>(INT32_MAX)) {
    out.resize(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) out[i] = ascii_lower(utf8[i]);
    return out;
  }
  out.reserve(utf8.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the default mapping, without the Turkic or Lithuanian tailoring.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    // Drops whatever the sink has already received; non-ASCII letters then keep their case.
    out.assign(utf8);
    for (char& c : out) c = ascii_lower(c);
  }
  return out;
}

}  // namespace tallowbee::storage
