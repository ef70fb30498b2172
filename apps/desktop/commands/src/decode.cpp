#include "tallowbee/commands/decode.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tallowbee::commands {
namespace {

// The shortest text that reads back as the same double: plain digits from 10^-5 up to 10^16,
// where a whole number keeps a ".0" so that it still reads as a float, and an exponent beyond.
std::string float_text(double value) {
  char buffer[400];
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, written.ptr);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

void append_code_escape(std::string& out, unsigned code) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  if (code >= 0x10) out += kHex[code >> 4];
  out += kHex[code & 0xF];
  out += '}';
}

// A string as the reasons quote it: in double quotes, with quotes, backslashes and control
// characters (U+0000 to U+001F, U+007F to U+009F) escaped by a backslash.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_code_escape(out, byte);
        } else if (const unsigned next =
                       i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
                   byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
          append_code_escape(out, next);  // U+0080 to U+009F, two bytes in UTF-8
          ++i;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string found_text(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::null: return "null";
    case json::Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Kind::number:
      switch (value.number_class()) {
        case json::NumberClass::unsigned_integer:
        case json::NumberClass::negative_integer:
          return "integer `" + std::string(value.number_text()) + "`";
        case json::NumberClass::fraction:
        case json::NumberClass::overflow:
          // An integer beyond the 64-bit ranges is read as a float.
          return "floating point `" + float_text(value.as_double()) + "`";
      }
      break;
    case json::Kind::string: return "string " + quoted(value.as_string());
    case json::Kind::array: return "sequence";
    case json::Kind::object: return "map";
  }
  return "map";
}

namespace reason {

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string invalid_length(std::size_t length, std::string_view expectation) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expectation);
}

std::string invalid_type(const json::Value& found, std::string_view expectation) {
  return "invalid type: " + found_text(found) + ", expected " + std::string(expectation);
}

std::string invalid_value(std::string_view found, std::string_view expectation) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expectation);
}

std::string unknown_variant(std::string_view value, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `" + std::string(value) + "`, expected ";
  const auto ticked = [](std::string_view name) { return "`" + std::string(name) + "`"; };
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

}  // namespace reason

std::string element_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::optional<std::uint32_t> parse_channel_handle(std::string_view text) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = text.substr(kPrefix.size());
  if (digits.empty()) return std::nullopt;
  std::uint32_t id = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;  // no sign, no blank
  }
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

std::string invalid_channel_text(std::string_view value) {
  return "invalid channel value `" + std::string(value) +
         "`, expected a string in the `__CHANNEL__:ID` format";
}

std::string wire_key(std::string_view declared_name) {
  std::string key;
  key.reserve(declared_name.size());
  bool upper = false;
  for (const char c : declared_name) {
    if (c == '_') {
      upper = !key.empty();
      continue;
    }
    key += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return key;
}

namespace detail {

std::expected<std::uint64_t, Reason> decode_unsigned(const json::Value& value, std::uint64_t max,
                                                     std::string_view expectation) {
  if (!value.is_number()) return std::unexpected(reason::invalid_type(value, expectation));
  switch (value.number_class()) {
    case json::NumberClass::unsigned_integer: {
      const std::uint64_t number = *value.as_u64();
      if (number > max) {
        return std::unexpected(reason::invalid_value(found_text(value), expectation));
      }
      return number;
    }
    case json::NumberClass::negative_integer:
      return std::unexpected(reason::invalid_value(found_text(value), expectation));
    case json::NumberClass::fraction:
    case json::NumberClass::overflow:
      break;
  }
  return std::unexpected(reason::invalid_type(value, expectation));
}

}  // namespace detail

}  // namespace tallowbee::commands
