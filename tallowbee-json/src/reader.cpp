#include "tallowbee/json/reader.h"

#include <locale.h>

#include <charconv>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tallowbee/base/text.h"

namespace tallowbee::json {

// Builds the tree from the lexer's events; a friend of Value for the raw number text.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return add(Value()); }
  bool boolean(bool value) { return add(Value::from_bool(value)); }

  bool number_unsigned(number_unsigned_t value) { return add(Value::from_u64(value)); }

  // The lexer reports only tokens that start with '-' here, so 0 means "-0".
  bool number_integer(number_integer_t value) {
    if (value != 0) return add(Value::from_i64(value));
    return add(number(NumberClass::negative_integer, 0, -0.0, "-0"));
  }

  // Fractions, exponents, and integers too large for 64 bits, with the token's own text.
  bool number_float(number_float_t value, const string_t& text) {
    const bool integer_form = text.find_first_of(".eE") == string_t::npos;
    return add(number(integer_form ? NumberClass::overflow : NumberClass::fraction, 0, value,
                      text));
  }

  bool string(string_t& text) { return add(Value::from_string(std::move(text))); }
  bool binary(binary_t&) { return false; }  // never produced by the text lexer

  bool start_object(std::size_t) { return open(Value::from_object({})); }
  bool start_array(std::size_t) { return open(Value::from_array({})); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    open_.back().pending_key = std::move(name);
    return true;
  }

  // `position` counts the bytes read, the end of input as one more. A token the lexer could
  // not finish failed at the last byte it read; a whole token that may not stand there (or a
  // number out of range) failed at its first byte.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::json::exception& error) {
    ParseErrorKind kind = ParseErrorKind::syntax;
    if (root_done_) {
      kind = ParseErrorKind::trailing_data;
    } else if (error.id == 406) {
      kind = ParseErrorKind::number_out_of_range;
    }
    std::size_t offset = position > 0 ? position - 1 : 0;
    if (offset >= text_.size()) {
      offset = text_.size();
    } else if (const std::string_view what = error.what();
               error.id == 406 || what.find(" - unexpected ") != what.npos) {
      offset = token_start(offset);
    }
    error_ = ParseError{kind, offset, error.what()};
    return false;
  }

  std::expected<Value, ParseError> result() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(root_);
  }

  void fail(ParseError error) { error_ = std::move(error); }

 private:
  struct Frame {
    Value container;
    std::string pending_key;
  };

  static Value number(NumberClass number_class, std::uint64_t bits, double value,
                      std::string_view text) {
    Value v;
    v.kind_ = Kind::number;
    v.number_class_ = number_class;
    v.bits_ = bits;
    v.double_ = value;
    v.text_ = text;
    return v;
  }

  bool add(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      root_done_ = true;
      return true;
    }
    Frame& top = open_.back();
    if (top.container.is_array()) {
      top.container.elements_.push_back(std::move(value));
    } else {
      top.container.members_.push_back(Member{std::move(top.pending_key), std::move(value)});
    }
    return true;
  }

  bool open(Value container) {
    if (open_.size() >= max_depth_) {
      fail(ParseError{ParseErrorKind::too_deep, too_deep_offset(), "nesting deeper than the limit"});
      return false;
    }
    open_.push_back(Frame{std::move(container), {}});
    return true;
  }

  bool close() {
    Value done = std::move(open_.back().container);
    open_.pop_back();
    return add(std::move(done));
  }

  // The first byte of the token that holds byte `last`. The lexer read every token up to it
  // without fault, so a plain walk over the tokens from the start finds it.
  std::size_t token_start(std::size_t last) const {
    const auto digit = [this](std::size_t i) {
      return i < text_.size() && text_[i] >= '0' && text_[i] <= '9';
    };
    std::size_t i = 0;
    while (i <= last) {
      const char c = text_[i];
      const std::size_t start = i;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      if (c == '"') {
        for (++i; i < text_.size() && text_[i] != '"'; ++i) {
          if (text_[i] == '\\') ++i;
        }
        ++i;
      } else if (c == 't' || c == 'n') {
        i += 4;
      } else if (c == 'f') {
        i += 5;
      } else if (c == '-' || digit(i)) {
        if (c == '-') ++i;
        if (i < text_.size() && text_[i] == '0') {
          ++i;
        } else {
          while (digit(i)) ++i;
        }
        if (i < text_.size() && text_[i] == '.' && digit(i + 1)) {
          for (++i; digit(i);) ++i;
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
          ++i;
          if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
          while (digit(i)) ++i;
        }
      } else {
        ++i;
      }
      if (last < i) return start;
    }
    return last;
  }

  // The lexer does not say where a bracket stands; the text up to the one too deep is well
  // formed, so counting brackets outside strings finds it.
  std::size_t too_deep_offset() const {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const char c = text_[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > max_depth_) return i;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
    }
    return text_.size();
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::vector<Frame> open_;
  Value root_;
  bool root_done_ = false;
  std::optional<ParseError> error_;
};

namespace {

// The lexer takes its decimal point from the locale and converts through strtod, so under a
// comma locale (as a window toolkit sets from the user's settings) "3.5" would come back as
// "3,5". This thread reads under the classic locale for the length of one parse.
class ClassicNumbers {
 public:
  ClassicNumbers() : previous_(::uselocale(classic())) {}
  ~ClassicNumbers() { ::uselocale(previous_); }
  ClassicNumbers(const ClassicNumbers&) = delete;
  ClassicNumbers& operator=(const ClassicNumbers&) = delete;

 private:
  static locale_t classic() {
    // A null locale (newlocale failed) makes uselocale a plain query: nothing changes.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
  }
  locale_t previous_;
};

std::expected<Value, ParseError> parse_nul_free(std::string_view text, std::size_t max_depth) {
  const ClassicNumbers classic_numbers;
  TreeBuilder builder(text, max_depth);
  nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder);
  return std::move(builder).result();
}

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, std::size_t max_depth) {
  // The lexer would skip a byte-order mark silently and report bad bytes only inside strings.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(ParseError{ParseErrorKind::byte_order_mark, 0, "byte-order mark"});
  }
  if (const std::size_t valid = base::strict_utf8_prefix(text); valid != text.size()) {
    return std::unexpected(ParseError{ParseErrorKind::invalid_utf8, valid, "invalid UTF-8"});
  }
  // The lexer also takes a NUL byte for the end of the input. No NUL is valid anywhere in a
  // JSON text, so the text up to it decides the error: complete value, then trailing data.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    auto prefix = parse_nul_free(text.substr(0, nul), max_depth);
    if (!prefix) return prefix;
    return std::unexpected(ParseError{ParseErrorKind::trailing_data, nul, "NUL byte"});
  }
  return parse_nul_free(text, max_depth);
}

}  // namespace tallowbee::json
