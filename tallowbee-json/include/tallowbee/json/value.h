// A parsed JSON value that keeps what a generic JSON library throws away: object members stay
// in source order with their duplicates, and every number keeps its class and its raw text.
// The reader (reader.h) produces it; decoders of stored files and of command arguments walk it
// with the accessors below, and the writer (writer.h) can write it back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowbee::json {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

// How a number was written, so callers can refuse "3.0" where an integer is required.
enum class NumberClass : std::uint8_t {
  unsigned_integer,  // digits only, within 0..18446744073709551615
  negative_integer,  // a minus sign and digits, within the signed 64-bit range ("-0" included)
  fraction,          // has a fraction part or an exponent
  overflow,          // digits only (with or without a minus sign), outside both ranges above
};

struct Member;

class Value {
 public:
  // A null value.
  Value() = default;

  static Value from_bool(bool value);
  static Value from_string(std::string text);
  static Value from_u64(std::uint64_t value);
  static Value from_i64(std::int64_t value);
  // The shortest text that reads back as the same double; classed as the reader would class
  // that text. NaN and the infinities have no JSON form and give null.
  static Value from_double(double value);
  static Value from_array(std::vector<Value> elements);
  static Value from_object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_bool() const { return kind_ == Kind::boolean; }
  bool is_number() const { return kind_ == Kind::number; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  // Precondition: is_bool().
  bool as_bool() const { return boolean_; }

  // Precondition for the number accessors: is_number().
  NumberClass number_class() const { return number_class_; }
  // The number exactly as written in the text ("3.0", "-0", "18446744073709551616").
  std::string_view number_text() const { return text_; }
  // The value of an unsigned integer; none for every other class.
  std::optional<std::uint64_t> as_u64() const;
  // The value of an integer that fits the signed 64-bit range; none otherwise.
  std::optional<std::int64_t> as_i64() const;
  // The number as the nearest double (integers converted; overflowing ones approximated).
  double as_double() const { return double_; }

  // Precondition: is_string(). Always valid UTF-8 when the value came from the reader.
  const std::string& as_string() const { return text_; }

  // Array elements; empty for every other kind.
  std::span<const Value> elements() const { return elements_; }
  // Object members in source order, duplicates included; empty for every other kind.
  std::span<const Member> members() const;

  // Object lookups by exact key; all answer null / 0 for a value that is not an object.
  const Value* find_first(std::string_view key) const;
  const Value* find_last(std::string_view key) const;
  std::size_t count(std::string_view key) const;
  // The members in ascending byte order of their keys, one per key, the later of duplicates
  // winning: the view of a caller that treats a repeated key as "last one counts".
  std::vector<const Member*> members_by_name() const;

  void push_back(Value element);                      // Precondition: is_array().
  void add_member(std::string key, Value value);      // Precondition: is_object().

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class TreeBuilder;

  Kind kind_ = Kind::null;
  NumberClass number_class_ = NumberClass::unsigned_integer;
  bool boolean_ = false;
  std::uint64_t bits_ = 0;  // u64 or i64 (two's complement) of an integer
  double double_ = 0;
  std::string text_;  // string content, or the raw text of a number
  std::vector<Value> elements_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline std::span<const Member> Value::members() const { return members_; }

}  // namespace tallowbee::json
