// The pipe's own JSON reading: one frame read strictly into a generic tree, with every
// failure worded and placed as the other program expects ("trailing characters at line 1
// column 5"). A tagged message is read in two passes: the outer object into held members,
// its tag judged as soon as it is met, then the chosen record filled from the members
// (pipe_codec.h), whose failures carry no position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowbee::elevation::detail {

struct JsonMember;

// A JSON value as read. Numbers keep the class that decides their reading: a non-negative
// integer within u64 is Unsigned, a negative one within i64 Signed, everything else
// (fractions, exponents, integers out of range, and "-0") is Float.
struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<JsonValue> elements;
  std::vector<JsonMember> members;  // in the order read, repeats kept
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// How a failure names the value it met, in the words of every strict reader (reasons.h):
// "null", "boolean `true`", "integer `7`", "floating point `1e20`", "string \"x\"",
// "sequence", "map".
std::string found_text(const JsonValue& value);

// True when `text` is UTF-8 without encoded surrogates.
bool is_valid_unicode(std::string_view text);

// The outer object of a tagged frame: which alternative its tag names, and every other
// member, held in the order read.
struct TaggedObject {
  std::size_t alternative = 0;
  std::vector<JsonMember> members;
};

// Reads one frame. Maximal nesting is 127 levels, the outer value counting as the first.
class DocumentReader {
 public:
  explicit DocumentReader(std::string_view frame) : text_(frame) {}

  // The document's outer object with its tag among `tags` (steps of the outer reading:
  // syntax, a value that is no object, the tag's presence, repetition, type and name).
  // Every failure ends with " at line L column C".
  std::expected<TaggedObject, std::string> read_tagged_object(
      std::span<const std::string_view> tags, std::string_view union_name);

  // After the document: only blanks may follow ("trailing characters").
  std::expected<void, std::string> finish();

 private:
  std::expected<JsonValue, std::string> parse_value();
  std::expected<std::string, std::string> parse_string();
  std::expected<JsonValue, std::string> parse_number();
  std::expected<void, std::string> parse_literal(std::string_view rest);
  std::expected<void, std::string> parse_colon();
  // A value read only to be named in a failure; an array or object is read only for its depth.
  std::expected<std::string, std::string> found_at_value();
  std::expected<void, std::string> enter();
  void leave() { ++remaining_depth_; }

  void skip_blanks();
  bool at_end() const { return index_ >= text_.size(); }
  char peek() const { return text_[index_]; }

  // The failure `message` placed at byte `at` (" at line L column C", the column counting
  // the bytes of the line before it).
  std::string placed(std::string message, std::size_t at) const;
  // At the reading position, as after the bytes read so far.
  std::string here(std::string message) const { return placed(std::move(message), index_); }
  // At the byte about to be read, which the column then includes.
  std::string ahead(std::string message) const {
    return placed(std::move(message), index_ + 1 < text_.size() ? index_ + 1 : text_.size());
  }

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
};

}  // namespace tallowbee::elevation::detail
