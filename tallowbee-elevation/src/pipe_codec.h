// Writing and reading the pipe's records from their PipeShape member lists. The writer puts
// every member in list order, optional ones as null; the reader matches members by exact
// name in any order, skips unknown ones, refuses repeats and reports the first missing
// required member in list order. Reading failures here carry no position.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json_document.h"
#include "tallowbee/elevation/messages.h"
#include "tallowbee/json/reasons.h"
#include "tallowbee/json/writer.h"

namespace tallowbee::elevation::detail {

// Text of the failure encode returns when write_value answers false; in this header the Unicode
// check on a path-marked string is the sole origin of that false.
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... Ts>
struct is_variant<std::variant<Ts...>> : std::true_type {};

// An enumeration whose value doubles as a position in its names list: read_value casts the
// position of the matching name straight to the enumeration. The enumerators must therefore count
// up from 0 in the same order as the names, or a name reads back as another value.
template <class T>
concept PipeEnum = std::is_enum_v<T> && requires { EnumNames<T>::names; };
template <class T>
concept PipeRecord = requires { PipeShape<T>::fields; };
// A narrower form of PipeRecord, so a tagged type satisfies both concepts. Code choosing between
// them has to test this one first, as write_value does, or the "type" member would be left out.
template <class T>
concept TaggedRecord = PipeRecord<T> && requires { PipeShape<T>::tag; };

using FileId = std::array<std::uint8_t, 16>;

// What a member's mark changes in its reading and writing.
struct Mark {
  // On writing, refuses a string that is not valid Unicode; on reading, only changes the wording
  // of a type failure to "path string".
  bool path = false;
  // Alters reading only, where the expected type is named "usize" instead of "u64"; the accepted
  // range stays the same.
  bool index = false;
};

// ---- Writing ----

// False when a path is not valid Unicode; the writer is then left mid-value.
template <class T>
bool write_value(json::Writer& w, const T& value, Mark mark = {});

template <class T>
bool write_members(json::Writer& w, const T& record) {
  return json::apply_fields(PipeShape<T>::fields, [&](const auto&... f) {
    // The comma operator writes the key ahead of its value, and the fold over && stops at the
    // first value that fails, so later members are not written. A record with no members gives
    // true.
    return ((w.key(f.key), write_value(w, f.of(record), Mark{f.path, f.index})) && ...);
  });
}

template <class T>
bool write_value(json::Writer& w, const T& value, Mark mark) {
  // Has to come before the unsigned branch: bool also satisfies std::unsigned_integral, so a flag
  // would otherwise be sent as a number.
  if constexpr (std::same_as<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::unsigned_integral<T>) {
    w.number(value);
  } else if constexpr (std::same_as<T, std::string>) {
    if (mark.path && !is_valid_unicode(value)) return false;
    w.string(value);
  } else if constexpr (is_optional<T>::value) {
    if (!value) {
      w.null();
      return true;
    }
    // The mark travels on to the held value, so an optional path gets the same Unicode check as a
    // plain one.
    return write_value(w, *value, mark);
  } else if constexpr (PipeEnum<T>) {
    w.string(enum_name(value));
  } else if constexpr (std::same_as<T, FileId>) {
    w.begin_array();
    for (const std::uint8_t byte : value) w.number(byte);
    w.end_array();
  } else if constexpr (std::same_as<T, std::vector<std::string>>) {
    w.begin_array();
    for (const auto& text : value) {
      // Marks apply to each element, so one bad path fails the whole list and leaves the array
      // open in the writer.
      if (!write_value(w, text, mark)) return false;
    }
    w.end_array();
  } else if constexpr (is_variant<T>::value) {
    // No mark is handed on: the alternatives are records, and their own field lists carry the
    // marks for their members.
    return std::visit([&](const auto& alternative) { return write_value(w, alternative); }, value);
  } else if constexpr (TaggedRecord<T>) {
    w.begin_object();
    w.key("type");
    w.string(PipeShape<T>::tag);
    if (!write_members(w, value)) return false;
    w.end_object();
  } else {
    static_assert(PipeRecord<T>);
    w.begin_object();
    if (!write_members(w, value)) return false;
    w.end_object();
  }
  return true;
}

// The compact text of one message, or the path failure.
template <class Message>
std::expected<std::string, std::string> encode(const Message& message) {
  json::Writer w;
  // A failed write leaves unfinished text in the writer, which is dropped here with the local
  // object; the caller gets either a complete document or the failure.
  if (!write_value(w, message)) return std::unexpected(std::string(kInvalidPathText));
  return std::move(w).take();
}

// ---- Reading ----

using Failure = std::string;

inline Failure invalid_type(const JsonValue& found, std::string_view expectation) {
  return json::reason::invalid_type(found_text(found), expectation);
}
// For input of an acceptable kind whose content is out of range; invalid_type is for input of the
// wrong kind.
inline Failure invalid_value(const JsonValue& found, std::string_view expectation) {
  return json::reason::invalid_value(found_text(found), expectation);
}
using json::reason::duplicate_field;
using json::reason::missing_field;
using json::reason::unknown_variant;

// Declared ahead because read_members and read_value call each other for nested records. The
// default mark belongs here, since a default argument cannot be repeated on the definition.
template <class T>
std::expected<T, Failure> read_value(const JsonValue& value, Mark mark = {});

// Fills a record from members in the order read.
template <class T>
std::expected<T, Failure> read_members(std::span<const JsonMember> members) {
  constexpr auto& fields = PipeShape<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  // Value-initialized, so an optional member that the input leaves out ends up with whatever T{}
  // gives it.
  T out{};
  std::array<bool, count> given{};
  for (const JsonMember& member : members) {
    std::optional<Failure> failure;
    bool known = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      [[maybe_unused]] const auto one = [&](std::size_t index, const auto& f) {
        // Once one field has claimed the member, the remaining fields of the fold do nothing. A
        // key that matches no field leaves failure empty, and the member is passed over without
        // its value being examined.
        if (known || f.key != member.key) return;
        known = true;
        // Tested before the value is read, so a repeat whose value is also malformed is reported
        // as a repeat.
        if (given[index]) {
          failure = duplicate_field(f.key);
          return;
        }
        // Set even when the value turns out to be null: a null followed by a second member of the
        // same name still counts as a repeat.
        given[index] = true;
        using V = typename std::remove_cvref_t<decltype(f)>::value_type;
        auto read = read_value<V>(member.value, Mark{f.path, f.index});
        if (!read) {
          failure = std::move(read).error();
          return;
        }
        out.*(f.member) = std::move(*read);
      };
      (one(I, json::element<I>(fields)), ...);
    }(std::make_index_sequence<count>{});
    // The first bad member in input order ends the reading, so it is reported ahead of any missing
    // member.
    if (failure) return std::unexpected(std::move(*failure));
  }
  std::optional<std::string_view> missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] const auto check = [&](std::size_t index, const auto& f) {
      using V = typename std::remove_cvref_t<decltype(f)>::value_type;
      // The fold runs in list order and the first hit blocks the rest: if the second and fourth
      // required fields are absent, the second is named. Optional fields are exempt.
      if (!missing && !given[index] && !is_optional<V>::value) missing = f.key;
    };
    (check(I, json::element<I>(fields)), ...);
  }(std::make_index_sequence<count>{});
  if (missing) return std::unexpected(missing_field(*missing));
  return out;
}

// The tags stand in the order of the variant's alternatives, so a tag's position in this array is
// also the index that read_alternative expects.
template <class Union>
constexpr auto union_tags() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{
        PipeShape<std::variant_alternative_t<I, Union>>::tag...};
  }(std::make_index_sequence<std::variant_size_v<Union>>{});
}

// The alternative `index` of a tagged union, filled from the members beside its tag.
template <class Union>
std::expected<Union, Failure> read_alternative(std::size_t index,
                                               std::span<const JsonMember> members) {
  // std::expected needs a starting value here; the empty failure survives only if index matches no
  // alternative.
  std::expected<Union, Failure> result = std::unexpected(Failure{});
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // Turns the runtime index into a compile-time one: the lambda is instantiated for every
    // alternative, and the one whose J equals index does the reading.
    const auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      if (J != index) return;
      auto read = read_members<std::variant_alternative_t<J, Union>>(members);
      if (!read) {
        result = std::unexpected(std::move(read).error());
      } else {
        result = Union(std::in_place_index<J>, std::move(*read));
      }
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<std::variant_size_v<Union>>{});
  return result;
}

// A tagged union nested in a message: an object whose "type" names the alternative. Its
// tag is judged where it stands, its other members once all are read.
template <class Union>
std::expected<Union, Failure> read_nested_union(const JsonValue& value) {
  static constexpr auto tags = union_tags<Union>();
  if (value.kind != JsonValue::Kind::Object) {
    return std::unexpected(
        invalid_type(value, "internally tagged enum " + std::string(UnionName<Union>::value)));
  }
  std::optional<std::size_t> chosen;
  std::vector<JsonMember> held;
  for (const JsonMember& member : value.members) {
    if (member.key != "type") {
      // Kept in input order until the tag is known, because "type" may stand anywhere among the
      // members and the others cannot be read before their record type is chosen.
      held.push_back(member);
      continue;
    }
    // Comes before the kind test, so a second "type" is a repeat whatever its value is.
    if (chosen) return std::unexpected(duplicate_field("type"));
    if (member.value.kind != JsonValue::Kind::String) {
      return std::unexpected(invalid_type(member.value, "variant identifier"));
    }
    std::size_t match = 0;
    while (match < tags.size() && tags[match] != member.value.text) ++match;
    if (match == tags.size()) return std::unexpected(unknown_variant(member.value.text, tags));
    chosen = match;
  }
  if (!chosen) return std::unexpected(missing_field("type"));
  // By now the tag has been accepted, so a bad tag is reported even when a faulty member stands
  // before it.
  return read_alternative<Union>(*chosen, held);
}

// Accepts an Unsigned value from 0 to max inclusive. With max 255, 255 passes and 256 is an
// invalid value; a Signed value is also an invalid value, whatever number it holds, while a kind
// such as String is an invalid type.
inline std::expected<std::uint64_t, Failure> read_unsigned(const JsonValue& value,
                                                           std::uint64_t max,
                                                           std::string_view expectation) {
  switch (value.kind) {
    case JsonValue::Kind::Unsigned:
      if (value.unsigned_value > max) return std::unexpected(invalid_value(value, expectation));
      return value.unsigned_value;
    case JsonValue::Kind::Signed:
      return std::unexpected(invalid_value(value, expectation));
    default:
      return std::unexpected(invalid_type(value, expectation));
  }
}

template <class T>
std::expected<T, Failure> read_value(const JsonValue& value, Mark mark) {
  if constexpr (std::same_as<T, bool>) {
    if (value.kind != JsonValue::Kind::Bool) return std::unexpected(invalid_type(value, "a boolean"));
    return value.boolean;
  } else if constexpr (std::same_as<T, std::uint64_t>) {
    return read_unsigned(value, UINT64_MAX, mark.index ? "usize" : "u64");
  } else if constexpr (std::same_as<T, std::string>) {
    if (value.kind != JsonValue::Kind::String) {
      return std::unexpected(invalid_type(value, mark.path ? "path string" : "a string"));
    }
    return value.text;
  } else if constexpr (is_optional<T>::value) {
    // Null and an absent member both leave the optional empty; anything else must satisfy the
    // inner type in full.
    if (value.kind == JsonValue::Kind::Null) return T{};
    auto read = read_value<typename T::value_type>(value, mark);
    if (!read) return std::unexpected(std::move(read).error());
    return T{std::move(*read)};
  } else if constexpr (PipeEnum<T>) {
    static constexpr auto& names = EnumNames<T>::names;
    if (value.kind != JsonValue::Kind::String) {
      // The other program never writes an enumeration as an object; it is refused too.
      return std::unexpected(invalid_type(value, "string or map"));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == value.text) return static_cast<T>(i);
    }
    return std::unexpected(unknown_variant(value.text, names));
  } else if constexpr (std::same_as<T, FileId>) {
    constexpr std::string_view kExpectation = "an array of length 16";
    if (value.kind != JsonValue::Kind::Array) return std::unexpected(invalid_type(value, kExpectation));
    FileId out{};
    const std::size_t given = value.elements.size();
    // Elements are judged before the length. In an array of 17 whose third element is 300, the
    // failure is about the 300; with good elements it is about the length, and the seventeenth is
    // not looked at.
    for (std::size_t i = 0; i < out.size() && i < given; ++i) {
      auto byte = read_unsigned(value.elements[i], 255, "u8");
      if (!byte) return std::unexpected(std::move(byte).error());
      out[i] = static_cast<std::uint8_t>(*byte);
    }
    if (given < out.size()) {
      return std::unexpected(json::reason::invalid_length(given, kExpectation));
    }
    // Too short and too long are worded differently: 15 elements give length 15 against "an array
    // of length 16", 17 give length 17 against "16 elements in sequence".
    if (given > out.size()) {
      return std::unexpected(json::reason::invalid_length(given, "16 elements in sequence"));
    }
    return out;
  } else if constexpr (std::same_as<T, std::vector<std::string>>) {
    if (value.kind != JsonValue::Kind::Array) return std::unexpected(invalid_type(value, "a sequence"));
    T out;
    out.reserve(value.elements.size());
    for (const JsonValue& element : value.elements) {
      auto read = read_value<std::string>(element, mark);
      if (!read) return std::unexpected(std::move(read).error());
      out.push_back(std::move(*read));
    }
    return out;
  } else if constexpr (is_variant<T>::value) {
    return read_nested_union<T>(value);
  } else {
    // Last branch, so a member type that no branch handles stops compilation here instead of being
    // misread.
    static_assert(PipeRecord<T>);
    if (value.kind != JsonValue::Kind::Object) {
      return std::unexpected(invalid_type(value, "struct " + std::string(PipeShape<T>::name)));
    }
    return read_members<T>(value.members);
  }
}

// One whole frame holding a tagged message: the outer reading with positions, the chosen
// alternative, then nothing but blanks.
template <class Union>
std::expected<Union, Failure> decode_frame(std::string_view frame) {
  static constexpr auto tags = union_tags<Union>();
  DocumentReader reader(frame);
  auto object = reader.read_tagged_object(tags, UnionName<Union>::value);
  if (!object) return std::unexpected(std::move(object).error());
  auto message = read_alternative<Union>(object->alternative, object->members);
  if (!message) return std::unexpected(std::move(message).error());
  // Asked for last, so a faulty member is reported ahead of stray text after the object.
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return message;
}

}  // namespace tallowbee::elevation::detail
