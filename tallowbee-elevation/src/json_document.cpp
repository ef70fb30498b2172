/*
 * Reads one JSON frame strictly, ending in a value or in the text of the first failure. The
 * reader's moving state is one byte index and a count of nesting levels still allowed; parsing
 * steps move the index past what they accept, so it also places the failures. read_tagged_object
 * walks the outer object itself and leaves member values to parse_value, which calls itself for
 * arrays and objects. finish has to follow it, since nothing earlier looks behind the closing
 * brace. A failure leaves index and depth where they were, so the reader is not fit for further
 * reading.
 */
#include "json_document.h"
#include "tallowbee/base/text.h"

#include "tallowbee/json/reasons.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace tallowbee::elevation::detail {
namespace {

// The length of the UTF-8 sequence at `text[i]` and its code point; 0 when it is none
// (overlong forms, encoded surrogates and values beyond U+10FFFF included).
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& code) {
  // Plain char may be signed; without the cast a byte such as 0xE2 could turn negative and miss
  // every range below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 could start only overlong forms, and leads from 0xF5 on lie beyond U+10FFFF, so
  // these ranges leave them out. A stray continuation byte (0x80 to 0xBF) also ends in 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // Has to come before the loop, which reads the continuation bytes without a bounds check.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned next = byte(i + k);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below the minimum
  // 0x800, and ED A0 80 decodes to the surrogate 0xD800.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the shortest form and checks nothing: the caller must pass a code point that is no
// surrogate and at most 0x10FFFF, as parse_string does. U+20AC takes the third branch and becomes
// E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string found_text(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null: return std::string(json::reason::kFoundNull);
    case JsonValue::Kind::Bool: return json::reason::found_boolean(value.boolean);
    case JsonValue::Kind::Unsigned:
      return json::reason::found_integer(std::to_string(value.unsigned_value));
    case JsonValue::Kind::Signed:
      return json::reason::found_integer(std::to_string(value.signed_value));
    case JsonValue::Kind::Float: return json::reason::found_float(value.float_value);
    case JsonValue::Kind::String: return json::reason::found_string(value.text);
    case JsonValue::Kind::Array: return std::string(json::reason::kFoundSequence);
    case JsonValue::Kind::Object: return std::string(json::reason::kFoundMap);
  }
  return std::string(json::reason::kFoundMap);
}

bool is_valid_unicode(std::string_view text) { return base::is_strict_utf8(text); }

std::string DocumentReader::placed(std::string message, std::size_t at) const {
  std::size_t line = 1;
  std::size_t start_of_line = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  return message + " at line " + std::to_string(line) + " column " +
         std::to_string(at - start_of_line);
}

void DocumentReader::skip_blanks() {
  while (!at_end() && is_blank(peek())) ++index_;
}

// Counts down from 128 and fails on reaching 0, so 127 levels can be open and the 128th is
// refused. This also bounds the call depth of parse_value. A successful enter needs a matching
// leave on the way out, or later siblings would run into the limit too early.
std::expected<void, std::string> DocumentReader::enter() {
  if (--remaining_depth_ == 0) return std::unexpected(ahead("recursion limit exceeded"));
  return {};
}

// The caller has already consumed the first letter, so `rest` is "ull" for null. What follows the
// literal is not looked at: in "nullx" the x is left for whoever reads next.
std::expected<void, std::string> DocumentReader::parse_literal(std::string_view rest) {
  for (const char expected : rest) {
    if (at_end()) return std::unexpected(ahead("EOF while parsing a value"));
    if (peek() != expected) return std::unexpected(ahead("expected ident"));
    ++index_;
  }
  return {};
}

std::expected<std::string, std::string> DocumentReader::parse_string() {
  ++index_;  // the opening quote
  std::string out;
  while (true) {
    if (at_end()) return std::unexpected(ahead("EOF while parsing a string"));
    const char c = peek();
    if (c == '"') {
      ++index_;
      return out;
    }
    const auto byte = static_cast<unsigned char>(c);
    // JSON allows these bytes in a string only as escapes. They are valid UTF-8, so the sequence
    // check below would let them through.
    if (byte < 0x20) {
      return std::unexpected(ahead("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      char32_t code = 0;
      // Copies a whole sequence at once, so the index never stops inside a character and invalid
      // UTF-8 cannot reach the result.
      const std::size_t length = utf8_sequence(text_, index_, code);
      if (length == 0) return std::unexpected(ahead("invalid unicode code point"));
      out.append(text_.substr(index_, length));
      index_ += length;
      continue;
    }
    ++index_;
    if (at_end()) return std::unexpected(ahead("EOF while parsing a string"));
    const char escape = peek();
    ++index_;
    switch (escape) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '/': out += '/'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      // The escape letter is already consumed here, so here() gives a column that includes it.
      default: return std::unexpected(here("invalid escape"));
    }
    // Needs exactly four digits, either case, and consumes them one at a time, so a failure points
    // at the digit that is wrong. "00e9" gives 0xE9.
    const auto read_hex = [&]() -> std::expected<char32_t, std::string> {
      char32_t value = 0;
      for (int k = 0; k < 4; ++k) {
        if (at_end()) return std::unexpected(ahead("EOF while parsing a string"));
        const int digit = hex_value(peek());
        if (digit < 0) return std::unexpected(ahead("invalid escape"));
        value = (value << 4) | static_cast<char32_t>(digit);
        ++index_;
      }
      return value;
    };
    auto first = read_hex();
    if (!first) return std::unexpected(first.error());
    char32_t code = *first;
    // A low surrogate is valid only as the second half of a pair, and that half is read further
    // down; met first, it stands alone.
    if (code >= 0xDC00 && code <= 0xDFFF) {
      return std::unexpected(here("lone trailing surrogate in hex escape"));
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
        return std::unexpected(here("unexpected end of hex escape"));
      }
      index_ += 2;
      auto second = read_hex();
      if (!second) return std::unexpected(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) {
        return std::unexpected(here("lone leading surrogate in hex escape"));
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, code);
  }
}

// Expects the index on a minus sign or a digit. The token is scanned by the JSON grammar while its
// integer digits are summed; afterwards the sign, the size and any fraction or exponent decide
// between Unsigned, Signed and Float.
std::expected<JsonValue, std::string> DocumentReader::parse_number() {
  const std::size_t start = index_;
  const bool negative = peek() == '-';
  if (negative) ++index_;
  if (at_end()) return std::unexpected(ahead("EOF while parsing a value"));
  if (!is_digit(peek())) return std::unexpected(here("invalid number"));
  std::uint64_t significand = 0;
  bool overflow = false;
  // A leading zero must be the whole integer part: "0" and "0.5" pass, "01" fails.
  if (peek() == '0') {
    ++index_;
    if (!at_end() && is_digit(peek())) return std::unexpected(ahead("invalid number"));
  } else {
    while (!at_end() && is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      // Tests before multiplying, so the sum never wraps. At 1844674407370955161 a next digit 5
      // still fits and gives the u64 maximum, while a 6 sets overflow. The digits are consumed
      // either way, because the whole token is read again as a float.
      if (significand > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++index_;
    }
  }
  bool fraction = false;
  // JSON wants at least one digit after the point and after the exponent sign, so "1." and "1e+"
  // fail here.
  const auto require_digit = [&]() -> std::expected<void, std::string> {
    if (at_end()) return std::unexpected(ahead("EOF while parsing a value"));
    if (!is_digit(peek())) return std::unexpected(ahead("invalid number"));
    while (!at_end() && is_digit(peek())) ++index_;
    return {};
  };
  if (!at_end() && peek() == '.') {
    fraction = true;
    ++index_;
    if (auto digits = require_digit(); !digits) return std::unexpected(digits.error());
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    fraction = true;
    ++index_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++index_;
    if (auto digits = require_digit(); !digits) return std::unexpected(digits.error());
  }

  JsonValue value;
  if (!fraction && !overflow) {
    if (!negative) {
      value.kind = JsonValue::Kind::Unsigned;
      value.unsigned_value = significand;
      return value;
    }
    // A negative zero, and anything below the i64 range, is read as a float.
    if (significand != 0 && significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      value.kind = JsonValue::Kind::Signed;
      // The subtraction is done unsigned, where wrapping is defined. A significand of 2^63 thus
      // becomes the smallest i64 without negating a value that has no positive counterpart.
      value.signed_value = static_cast<std::int64_t>(0 - significand);
      return value;
    }
  }
  // Read from the original text, sign included, since the significand lacks the fraction and
  // exponent and is incomplete after an overflow.
  const std::string_view number = text_.substr(start, index_ - start);
  double parsed = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars says so for both ends; only the large one is an error.
    const std::size_t e = number.find_first_of("eE");
    // With no exponent, e is npos, and the resulting count is still larger than any text, so
    // substr takes everything after the sign.
    const std::string_view mantissa = number.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    // The exponent saturates far beyond any double's range, so the sums below cannot overflow.
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view digits = number.substr(e + 1);
      const bool below = !digits.empty() && digits.front() == '-';
      if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
      for (const char digit : digits) exponent = std::min<long long>(exponent * 10 + (digit - '0'), 1'000'000'000);
      if (below) exponent = -exponent;
    }
    std::size_t leading = mantissa.find_first_not_of("0.");
    const std::size_t point = mantissa.find('.');
    long long magnitude = 0;  // the decimal position of the first significant digit
    if (leading != std::string_view::npos) {
      const std::size_t whole = point == std::string_view::npos ? mantissa.size() : point;
      // Taken as 0.d... times a power of ten: "123.4" has its first digit at 0 and the point at 3,
      // giving 3; "0.001" has them at 4 and 1, giving -2.
      magnitude = leading < whole ? static_cast<long long>(whole - leading)
                                  : -static_cast<long long>(leading - whole - 1);
    }
    // The sum tells the two ends apart: "1e400" gives 1 + 400 and is refused, "1e-400" gives 1 -
    // 400 and becomes a zero that keeps its sign.
    if (magnitude + exponent > 0) return std::unexpected(here("number out of range"));
    parsed = negative ? -0.0 : 0.0;
  }
  value.kind = JsonValue::Kind::Float;
  value.float_value = parsed;
  return value;
}

std::expected<void, std::string> DocumentReader::parse_colon() {
  skip_blanks();
  if (at_end()) return std::unexpected(ahead("EOF while parsing an object"));
  if (peek() != ':') return std::unexpected(ahead("expected `:`"));
  ++index_;
  return {};
}

// Skips blanks before the value but not after it; callers do that before looking for a comma or
// bracket. Any failure inside is passed straight up, and the partly built value is dropped.
std::expected<JsonValue, std::string> DocumentReader::parse_value() {
  skip_blanks();
  if (at_end()) return std::unexpected(ahead("EOF while parsing a value"));
  JsonValue value;
  switch (peek()) {
    case 'n':
      ++index_;
      if (auto ok = parse_literal("ull"); !ok) return std::unexpected(ok.error());
      return value;
    case 't':
    case 'f': {
      const bool truth = peek() == 't';
      ++index_;
      if (auto ok = parse_literal(truth ? "rue" : "alse"); !ok) return std::unexpected(ok.error());
      value.kind = JsonValue::Kind::Bool;
      value.boolean = truth;
      return value;
    }
    case '"': {
      auto text = parse_string();
      if (!text) return std::unexpected(text.error());
      value.kind = JsonValue::Kind::String;
      value.text = std::move(*text);
      return value;
    }
    case '[': {
      if (auto ok = enter(); !ok) return std::unexpected(ok.error());
      ++index_;
      value.kind = JsonValue::Kind::Array;
      skip_blanks();
      // Handles the empty list before the loop, which always wants an element. If the input ends
      // after the bracket, parse_value below reports the end.
      if (!at_end() && peek() == ']') {
        ++index_;
        leave();
        return value;
      }
      while (true) {
        auto element = parse_value();
        if (!element) return std::unexpected(element.error());
        value.elements.push_back(std::move(*element));
        skip_blanks();
        if (at_end()) return std::unexpected(ahead("EOF while parsing a list"));
        if (peek() == ']') {
          ++index_;
          leave();
          return value;
        }
        if (peek() != ',') return std::unexpected(ahead("expected `,` or `]`"));
        ++index_;
        skip_blanks();
        // Checked here because parse_value would otherwise call the bracket an unexpected value
        // instead of naming the comma.
        if (!at_end() && peek() == ']') return std::unexpected(ahead("trailing comma"));
      }
    }
    case '{': {
      if (auto ok = enter(); !ok) return std::unexpected(ok.error());
      ++index_;
      value.kind = JsonValue::Kind::Object;
      skip_blanks();
      if (!at_end() && peek() == '}') {
        ++index_;
        leave();
        return value;
      }
      while (true) {
        skip_blanks();
        if (at_end()) return std::unexpected(ahead("EOF while parsing an object"));
        if (peek() != '"') return std::unexpected(ahead("key must be a string"));
        auto key = parse_string();
        if (!key) return std::unexpected(key.error());
        if (auto ok = parse_colon(); !ok) return std::unexpected(ok.error());
        auto member = parse_value();
        if (!member) return std::unexpected(member.error());
        // Repeated keys are neither merged nor refused at this level; both stay in the list.
        value.members.push_back({std::move(*key), std::move(*member)});
        skip_blanks();
        if (at_end()) return std::unexpected(ahead("EOF while parsing an object"));
        if (peek() == '}') {
          ++index_;
          leave();
          return value;
        }
        if (peek() != ',') return std::unexpected(ahead("expected `,` or `}`"));
        ++index_;
        skip_blanks();
        if (!at_end() && peek() == '}') return std::unexpected(ahead("trailing comma"));
      }
    }
    default:
      if (peek() == '-' || is_digit(peek())) return parse_number();
      return std::unexpected(ahead("expected value"));
  }
}

std::expected<std::string, std::string> DocumentReader::found_at_value() {
  skip_blanks();
  if (at_end()) return std::unexpected(ahead("EOF while parsing a value"));
  if (peek() == '[' || peek() == '{') {
    // The document's nesting limit comes before its shape: an array or object that a failure
    // names is read through once, and a level too deep inside it is what gets reported.
    const std::size_t start = index_;
    // Saved because a failure inside the value returns without leave(), which would keep the depth
    // lowered.
    const auto depth = remaining_depth_;
    const bool array = peek() == '[';
    auto value = parse_value();
    if (!value && value.error().starts_with("recursion limit exceeded")) {
      return std::unexpected(value.error());
    }
    // Back at the opening bracket, so the caller's failure is placed there. Other syntax errors
    // inside are passed over on purpose: the wrong type is what gets reported.
    index_ = start;
    remaining_depth_ = depth;
    return std::string(array ? "sequence" : "map");
  }
  auto value = parse_value();
  if (!value) return std::unexpected(value.error());
  return found_text(*value);
}

// Takes the tag at any position among the members: those before and after it are held alike. An
// unknown tag name ends the reading at once, so a syntax error later in the frame goes unreported
// in that case.
std::expected<TaggedObject, std::string> DocumentReader::read_tagged_object(
    std::span<const std::string_view> tags, std::string_view union_name) {
  const std::string expectation = "internally tagged enum " + std::string(union_name);
  skip_blanks();
  if (at_end()) return std::unexpected(ahead("EOF while parsing a value"));
  if (peek() != '{') {
    // The other JSON forms of a tagged message are not accepted.
    auto found = found_at_value();
    if (!found) return std::unexpected(found.error());
    return std::unexpected(here("invalid type: " + *found + ", expected " + expectation));
  }
  if (auto ok = enter(); !ok) return std::unexpected(ok.error());
  ++index_;
  TaggedObject object;
  bool tagged = false;
  skip_blanks();
  // An empty object skips the loop and fails below for its missing tag.
  bool empty = !at_end() && peek() == '}';
  if (empty) ++index_;
  while (!empty) {
    skip_blanks();
    if (at_end()) return std::unexpected(ahead("EOF while parsing an object"));
    if (peek() != '"') return std::unexpected(ahead("key must be a string"));
    auto key = parse_string();
    if (!key) return std::unexpected(key.error());
    if (*key == "type") {
      // A repeated tag is refused on its key, before its value is read, even if both values would
      // agree. The skipped blanks count towards the reported column.
      if (tagged) {
        skip_blanks();
        return std::unexpected(here("duplicate field `type`"));
      }
      if (auto ok = parse_colon(); !ok) return std::unexpected(ok.error());
      skip_blanks();
      if (at_end()) return std::unexpected(ahead("EOF while parsing a value"));
      if (peek() != '"') {
        auto found = found_at_value();
        if (!found) return std::unexpected(found.error());
        return std::unexpected(here("invalid type: " + *found + ", expected variant identifier"));
      }
      auto name = parse_string();
      if (!name) return std::unexpected(name.error());
      std::size_t match = 0;
      while (match < tags.size() && tags[match] != *name) ++match;
      if (match == tags.size()) {
        return std::unexpected(here(json::reason::unknown_variant(*name, tags)));
      }
      // The position in `tags` is the result, so the order of that list must agree with the
      // caller's numbering of its alternatives.
      object.alternative = match;
      tagged = true;
    } else {
      if (auto ok = parse_colon(); !ok) return std::unexpected(ok.error());
      auto member = parse_value();
      if (!member) return std::unexpected(member.error());
      object.members.push_back({std::move(*key), std::move(*member)});
    }
    skip_blanks();
    if (at_end()) return std::unexpected(ahead("EOF while parsing an object"));
    if (peek() == '}') {
      ++index_;
      break;
    }
    if (peek() != ',') return std::unexpected(ahead("expected `,` or `}`"));
    ++index_;
    skip_blanks();
    if (!at_end() && peek() == '}') return std::unexpected(ahead("trailing comma"));
  }
  leave();
  // Can be judged only after the closing brace, because the tag may come last.
  if (!tagged) return std::unexpected(here("missing field `type`"));
  return object;
}

// Blanks, including a final line break, are allowed; a second document in the same frame is not.
std::expected<void, std::string> DocumentReader::finish() {
  skip_blanks();
  if (!at_end()) return std::unexpected(ahead("trailing characters"));
  return {};
}

}  // namespace tallowbee::elevation::detail
