/*
 * Builds the English phrases that say why a JSON value was refused. One group of functions
 * describes what was found, and another sets such a description, or a name, into a whole message.
 * For a parsed value, found_text picks the description by kind and number class, passing doubles
 * on to float_text and strings to quoted. Its result fits the found parameter of invalid_type and
 * invalid_value. No state is kept between calls, so their order is free.
 */
#include "tallowbee/json/reasons.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "tallowbee/base/text.h"

namespace tallowbee::json::reason {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Goes through six hex digits from the top, enough for U+10FFFF, and skips leading zeros. The test
// for shift == 0 keeps the last digit, so even a zero code would give one digit; 0x1F gives 1f
// between the braces.
void append_code_escape(std::string& out, char32_t code) {
  out += "\\u{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned digit = (code >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out += kHex[digit];
      started = true;
    }
  }
  out += '}';
}

// Relies on quoted having checked that the bytes form a valid sequence of this length.
char32_t code_point(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  // The mask drops the length marker from the lead byte: for two bytes it is 0xFF >> 3, or 0x1F.
  // C2 85 thus starts as 2 and becomes (2 << 6) | 5, which is 0x85.
  char32_t code = p[0] & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (p[k] & 0x3F);
  return code;
}

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace

std::string found_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_integer(std::string_view digits) { return "integer " + ticked(digits); }

std::string found_float(double value) { return "floating point `" + float_text(value) + "`"; }

std::string found_string(std::string_view text) { return "string " + quoted(text); }

std::string found_text(const Value& value) {
  switch (value.kind()) {
    case Kind::null: return std::string(kFoundNull);
    case Kind::boolean: return found_boolean(value.as_bool());
    case Kind::number:
      switch (value.number_class()) {
        // Integers are quoted from their text, so no digit is lost to rounding in a double.
        case NumberClass::unsigned_integer:
        case NumberClass::negative_integer: return found_integer(value.number_text());
        case NumberClass::fraction:
        // An integer outside the 64-bit range is worded as a double: 18446744073709551616 is
        // reported as floating point `1.8446744073709552e19`.
        case NumberClass::overflow: return found_float(value.as_double());
      }
      break;
    case Kind::string: return found_string(value.as_string());
    case Kind::array: return std::string(kFoundSequence);
    case Kind::object: return std::string(kFoundMap);
  }
  return std::string(kFoundMap);
}

std::string float_text(double value) {
  // Both zeros compare equal to 0, so the sign bit has to tell them apart; -0.0 would also fail
  // the value < 0 test below.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back as the same double, and their decimal exponent.
  char buffer[64];
  // The value must be finite, because the code below looks for an exponent. The sign is taken off
  // here and put back when out is started.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                     std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars does not accept a leading plus and would leave exponent at 0.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  // For 12.5 the scientific text is 1.25e+01, so digits is 125, exponent is 1 and point is 2,
  // which splits the digits into 12 and 5.
  const int point = exponent + 1;  // digits before the decimal point
  std::string out = value < 0 ? "-" : "";
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // For 1e-5, point is -4, so four zeros go before the 1 and give 0.00001. 1.5e-7 has point -6
    // and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // to_string adds neither a plus sign nor padding, which gives 1e16 and 5e-324.
    out += std::to_string(point - 1);
  }
  return out;
}

std::string quoted(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  std::string out = "\"";
  for (const unsigned char* p = begin; p < end;) {
    std::size_t length = 1;
    if (*p >= 0x80) {
      const base::Utf8Sequence sequence = base::next_utf8_sequence(p, end);
      if (!sequence.valid || sequence.surrogate) {  // readers keep only valid text
        // Moving on by a single byte replaces each bad byte separately: a surrogate written as ED
        // A0 80 gives three replacements here, where append_json_string gives one.
        out += "\\u{fffd}";
        ++p;
        continue;
      }
      length = sequence.length;
    }
    const char32_t code = code_point(p, length);
    switch (code) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        // U+00A0, just past the C1 controls, is not escaped and is copied as it stands.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
          append_code_escape(out, code);
        } else {
          out.append(reinterpret_cast<const char*>(p), length);
        }
    }
    p += length;
  }
  out += '"';
  return out;
}

std::string missing_field(std::string_view name) { return "missing field " + ticked(name); }

std::string duplicate_field(std::string_view name) { return "duplicate field " + ticked(name); }

std::string invalid_length(std::size_t length, std::string_view expectation) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expectation);
}

std::string invalid_type(std::string_view found, std::string_view expectation) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expectation);
}

std::string invalid_value(std::string_view found, std::string_view expectation) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expectation);
}

std::string unknown_variant(std::string_view value, std::span<const std::string_view> expected) {
  std::string out = "unknown variant " + ticked(value) + ", expected ";
  if (expected.empty()) return out + "there are no variants";
  if (expected.size() == 1) return out + ticked(expected[0]);
  if (expected.size() == 2) return out + ticked(expected[0]) + " or " + ticked(expected[1]);
  out += "one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) out += ", ";
    out += ticked(expected[i]);
  }
  return out;
}

}  // namespace tallowbee::json::reason
