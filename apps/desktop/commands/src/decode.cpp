/*
 * Supplies the non-template helpers of argument decoding: channel handles, wire keys,
 * range-checked integers and pieces of failure text. Failures come back as values, an empty
 * optional or a Reason.
 */
#include "tallowbee/commands/decode.h"

#include <charconv>
#include <system_error>

namespace tallowbee::commands {

// Only 1 takes the singular; 0 gives "0 elements".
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
  // Rejects values beyond 32 bits: "__CHANNEL__:4294967296" passes the digit check but overflows
  // here.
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
      // An underscore before the first kept letter is dropped without raising it, so "_id" becomes
      // "id" while "scan_id" becomes "scanId".
      upper = !key.empty();
      continue;
    }
    key += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return key;
}

namespace detail {

// With a maximum of 255, 300 and -1 are invalid values, while 1.5 is an invalid type.
std::expected<std::uint64_t, Reason> decode_unsigned(const json::Value& value, std::uint64_t max,
                                                     std::string_view expectation) {
  if (!value.is_number()) return std::unexpected(reason::invalid_type(value, expectation));
  switch (value.number_class()) {
    case json::NumberClass::unsigned_integer: {
      // The dereference relies on the unsigned_integer case just matched.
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
