/*
 * Implements the node of a JSON tree: factories that build it, lookups over object members, and
 * equality. kind_ decides which of the other fields count. A number carries its text, its double
 * and, for the 64-bit integer classes, its bits, and the factories set these together because
 * different readers use different ones: as_u64 and as_i64 take the bits, equality takes class and
 * text. Object members stay in insertion order with duplicates kept, and the lookups choose among
 * them.
 */
#include "tallowbee/json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tallowbee::json {
namespace {

template <class Integer>
std::string decimal(Integer value) {
  // Twenty characters hold both extremes: 18446744073709551615 has 20 digits, and
  // -9223372036854775808 has 19 and a sign.
  char digits[20];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

}  // namespace

Value Value::from_bool(bool value) {
  Value v;
  v.kind_ = Kind::boolean;
  v.boolean_ = value;
  return v;
}

Value Value::from_string(std::string text) {
  Value v;
  v.kind_ = Kind::string;
  v.text_ = std::move(text);
  return v;
}

Value Value::from_u64(std::uint64_t value) {
  Value v;
  v.kind_ = Kind::number;
  v.number_class_ = NumberClass::unsigned_integer;
  v.bits_ = value;
  v.double_ = static_cast<double>(value);
  v.text_ = decimal(value);
  return v;
}

Value Value::from_i64(std::int64_t value) {
  // Sharing from_u64 gives 5 the same class and text whichever factory built it, so the two
  // compare equal.
  if (value >= 0) return from_u64(static_cast<std::uint64_t>(value));
  Value v;
  v.kind_ = Kind::number;
  v.number_class_ = NumberClass::negative_integer;
  // Stores the two's complement pattern, which as_i64 casts back.
  v.bits_ = static_cast<std::uint64_t>(value);
  v.double_ = static_cast<double>(value);
  v.text_ = decimal(value);
  return v;
}

Value Value::from_double(double value) {
  // JSON has no spelling for NaN or the infinities, so they become null.
  if (!std::isfinite(value)) return Value{};
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  const std::string_view text(digits, result.ptr);
  // Also used as an offset: adding it to text.data() steps over the minus, which from_chars
  // rejects for an unsigned target. For -3 the magnitude is 3, and from_i64 receives -3.
  const bool negative = text.front() == '-';
  const bool integral = text.find_first_of(".eE") == std::string_view::npos;
  std::uint64_t magnitude = 0;
  // An integral text of up to 17 digits always fits; it reads back as an integer class.
  if (integral && std::from_chars(text.data() + negative, text.data() + text.size(), magnitude).ec ==
                      std::errc{}) {
    Value v = negative ? from_i64(-static_cast<std::int64_t>(magnitude)) : from_u64(magnitude);
    // from_i64(0) yields the unsigned 0, so class and text are set to what parsing -0 gives.
    if (negative && magnitude == 0) {
      v.number_class_ = NumberClass::negative_integer;
      v.text_ = "-0";
    }
    // Restores the sign of -0.0, which the trip through an integer loses.
    v.double_ = value;
    return v;
  }
  Value v;
  v.kind_ = Kind::number;
  v.number_class_ = NumberClass::fraction;
  v.double_ = value;
  v.text_ = std::string(text);
  return v;
}

Value Value::from_array(std::vector<Value> elements) {
  Value v;
  v.kind_ = Kind::array;
  v.elements_ = std::move(elements);
  return v;
}

Value Value::from_object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::object;
  v.members_ = std::move(members);
  return v;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (kind_ != Kind::number || number_class_ != NumberClass::unsigned_integer) return std::nullopt;
  return bits_;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (kind_ != Kind::number) return std::nullopt;
  if (number_class_ == NumberClass::negative_integer) return static_cast<std::int64_t>(bits_);
  // 9223372036854775808 is one too large for this, though as_u64 still returns it.
  if (number_class_ == NumberClass::unsigned_integer && bits_ <= INT64_MAX) {
    return static_cast<std::int64_t>(bits_);
  }
  return std::nullopt;
}

// The pointer refers into members_, so a later add_member may leave it dangling. Null means the
// key is absent.
const Value* Value::find_first(std::string_view key) const {
  for (const Member& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

const Value* Value::find_last(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::size_t Value::count(std::string_view key) const {
  return static_cast<std::size_t>(std::count_if(
      members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; }));
}

// For the keys b, a, b, c with values 1, 2, 3, 4 this gives a with 2, b with 3 and c with 4, so a
// duplicate resolves as in find_last.
std::vector<const Member*> Value::members_by_name() const {
  std::vector<const Member*> sorted;
  sorted.reserve(members_.size());
  for (const Member& member : members_) sorted.push_back(&member);
  // Stable, so equal keys stay in source order and the last of each run is the later one.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Member* a, const Member* b) { return a->key < b->key; });
  std::vector<const Member*> unique;
  unique.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() && sorted[i + 1]->key == sorted[i]->key) continue;
    unique.push_back(sorted[i]);
  }
  return unique;
}

// kind_ is left alone, so the node must already be an array; add_member likewise needs an object.
void Value::push_back(Value element) { elements_.push_back(std::move(element)); }

void Value::add_member(std::string key, Value value) {
  members_.push_back(Member{std::move(key), std::move(value)});
}

// Numbers compare by spelling, so 3.0 and 3e0 differ although their doubles are equal. Objects
// with the same members in another order differ too.
bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::null: return true;
    case Kind::boolean: return a.boolean_ == b.boolean_;
    case Kind::number: return a.number_class_ == b.number_class_ && a.text_ == b.text_;
    case Kind::string: return a.text_ == b.text_;
    case Kind::array: return a.elements_ == b.elements_;
    case Kind::object: return a.members_ == b.members_;
  }
  return false;
}

}  // namespace tallowbee::json
