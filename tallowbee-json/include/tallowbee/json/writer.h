// The one JSON writer of the system. Compact layout is the wire form (results, channel
// messages, event payloads); pretty layout is the form of the state files. Callers drive it
// with begin/end, key and value calls, typically from a field list per type:
//
//   Writer w;                      // compact; Writer w{Writer::Layout::pretty} for files
//   w.begin_object();
//   w.key("scanId");  w.string(id);
//   w.key("nodes");   w.begin_array(); ... w.end_array();
//   w.end_object();
//   std::string text = std::move(w).take();
//
// Writing never fails. Texts are internal UTF-8 that may hold lone surrogates (3-byte WTF-8
// sequences ED A0..BF xx) or stray bytes; each such sequence is written as U+FFFD, so the
// output is always valid UTF-8. Escaped are exactly the quotation mark, the backslash,
// \b \t \n \f \r, and every other byte below 0x20 as \u00xx with lower-case hex digits; the
// solidus, 0x7F and all non-ASCII characters are written unescaped.
//
// Pretty layout: every member or element on its own line, indented by two spaces per level,
// ": " after a key, an empty object or array as "{}" / "[]", no newline at the end.
//
// The calls must form one well-nested value (key only directly inside an object, exactly one
// value after each key); the writer does not check this.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "tallowbee/json/value.h"

namespace tallowbee::json {

class Writer {
 public:
  enum class Layout : std::uint8_t { compact, pretty };

  // Reserves 128 bytes before the first byte is written.
  explicit Writer(Layout layout = Layout::compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void unsigned_number(std::uint64_t value);
  void signed_number(std::int64_t value);
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void number(T value) {
    if constexpr (std::is_signed_v<T>) {
      signed_number(value);
    } else {
      unsigned_number(value);
    }
  }
  void boolean(bool value);
  void null();
  // A whole parsed or built value; numbers are written with their raw text.
  void value(const Value& value);

  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void before_value();
  void newline_and_indent();

  std::string out_;
  Layout layout_;
  bool after_key_ = false;
  bool needs_comma_ = false;
  std::uint32_t depth_ = 0;
};

// Appends `text` as a JSON string (quotes included) with the escapes and the U+FFFD rule above.
void append_json_string(std::string& out, std::string_view text);

// One value written whole.
std::string to_json(const Value& value, Writer::Layout layout = Writer::Layout::compact);

}  // namespace tallowbee::json
