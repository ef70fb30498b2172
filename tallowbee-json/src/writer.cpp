/*
 * Writes JSON text into one growing string, either from single calls or by walking a Value tree.
 * Values pass through before_value, which places the comma and line break from three pieces of
 * shared state: needs_comma_, after_key_ and depth_. The caller must pair each begin with its end
 * and, inside an object, call key before each value. Strings go through append_json_string, which
 * also works without a Writer.
 */
#include "tallowbee/json/writer.h"

#include <array>
#include <charconv>

#include "tallowbee/base/text.h"

namespace tallowbee::json {
namespace {

constexpr std::size_t kInitialReserve = 128;

// kPlain has to be zero, because the table below starts zeroed and marks just the other two
// classes.
enum ByteClass : std::uint8_t { kPlain, kEscape, kNonAscii };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kEscape;
  table['"'] = kEscape;
  table['\\'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) table[c] = kNonAscii;
  return table;
}();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case 0x08: out.append("\\b"); return;
    case 0x09: out.append("\\t"); return;
    case 0x0A: out.append("\\n"); return;
    case 0x0C: out.append("\\f"); return;
    case 0x0D: out.append("\\r"); return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      // The controls left for this case lie below 0x20, so the first two digits are fixed: 0x1F
      // gives 001f after the u.
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Plain bytes are copied as one run up to the next special byte. The run is empty when two
    // special bytes are adjacent.
    const auto* run = p;
    while (p < end && kByteClass[*p] == kPlain) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (kByteClass[*p] == kEscape) {
      append_escape(out, *p);
      ++p;
      continue;
    }
    const base::Utf8Sequence s = base::next_utf8_sequence(p, end);
    if (s.valid && !s.surrogate) {
      out.append(reinterpret_cast<const char*>(p), s.length);
    } else {
      out.append(kReplacement);
    }
    // For bad input the length covers the ill-formed part, so E2 82 before a y becomes one
    // replacement and the y is kept.
    p += s.length;
  }
  out.push_back('"');
}

Writer::Writer(Layout layout) : layout_(layout) { out_.reserve(kInitialReserve); }

void Writer::newline_and_indent() {
  out_.push_back('\n');
  out_.append(2 * static_cast<std::size_t>(depth_), ' ');
}

// After a key, the comma and line break are already written, so the value follows the colon
// directly. The depth_ test keeps a pretty document from starting with an empty line.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (needs_comma_) out_.push_back(',');
  if (layout_ == Layout::pretty && depth_ > 0) newline_and_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  ++depth_;
  needs_comma_ = false;
}

void Writer::end_object() {
  // Lowering the depth first lines the closing brace up with the line that opened the object.
  --depth_;
  // needs_comma_ is still false if nothing was written since begin_object, so an empty object
  // stays {} on one line.
  if (layout_ == Layout::pretty && needs_comma_) newline_and_indent();
  out_.push_back('}');
  // The closed object is itself a value of its parent, so whatever follows it needs a comma.
  needs_comma_ = true;
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  ++depth_;
  needs_comma_ = false;
}

void Writer::end_array() {
  --depth_;
  if (layout_ == Layout::pretty && needs_comma_) newline_and_indent();
  out_.push_back(']');
  needs_comma_ = true;
}

// Does its own comma and indent, then sets after_key_ so that before_value adds neither for the
// value.
void Writer::key(std::string_view name) {
  if (needs_comma_) out_.push_back(',');
  if (layout_ == Layout::pretty) newline_and_indent();
  append_json_string(out_, name);
  if (layout_ == Layout::pretty) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
  needs_comma_ = false;
}

void Writer::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  needs_comma_ = true;
}

void Writer::unsigned_number(std::uint64_t value) {
  before_value();
  char digits[20];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, result.ptr);
  needs_comma_ = true;
}

void Writer::signed_number(std::int64_t value) {
  before_value();
  // Room for 19 digits and a minus sign.
  char digits[20];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, result.ptr);
  needs_comma_ = true;
}

void Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  needs_comma_ = true;
}

void Writer::null() {
  before_value();
  out_.append("null");
  needs_comma_ = true;
}

// Recurses once per nesting level, so stack use grows with the depth of the tree.
void Writer::value(const Value& value) {
  switch (value.kind()) {
    case Kind::null: null(); return;
    case Kind::boolean: boolean(value.as_bool()); return;
    case Kind::number:
      before_value();
      // The stored spelling is written unchanged: 1E2 stays 1E2, and an integer beyond 64 bits
      // keeps its digits.
      out_.append(value.number_text());
      needs_comma_ = true;
      return;
    case Kind::string: string(value.as_string()); return;
    case Kind::array:
      begin_array();
      for (const Value& element : value.elements()) this->value(element);
      end_array();
      return;
    case Kind::object:
      begin_object();
      for (const Member& member : value.members()) {
        key(member.key);
        this->value(member.value);
      }
      end_object();
      return;
  }
}

std::string to_json(const Value& value, Writer::Layout layout) {
  Writer writer(layout);
  writer.value(value);
  return std::move(writer).take();
}

}  // namespace tallowbee::json
