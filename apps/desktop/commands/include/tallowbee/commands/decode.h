// Decoding of the page's call arguments, derived from the same WireShape descriptions as the
// writers. A call carries one argument object; each wire argument of the command is taken from
// it under its key, in declaration order, and decoded into its type. The first failure ends the
// call with the exact text that the page receives, for example
//   "invalid args `request` for command `get_folder_children`: missing field `scanId`".
//
// Accepted forms: a request record as an object (members examined in byte order of their
// names, the later of a repeated name winning, unknown names skipped) or as a positional array;
// a tagged union as an object whose tag may stand anywhere, or an array that starts with the
// tag; an enumeration as a string or a single-key object whose value is null; numbers by class
// (u64 only from an integer without fraction or exponent); a nullable member as null or absent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tallowbee/commands/channel.h"
#include "tallowbee/commands/command_table.h"
#include "tallowbee/commands/wire.h"
#include "tallowbee/json/reasons.h"
#include "tallowbee/json/value.h"

namespace tallowbee::commands {

// The argument payload of one call, as the shell hands it over: a JSON value (normally an
// object) or a raw byte body.
struct RawBytes {
  std::vector<std::uint8_t> bytes{};
};
using Payload = std::variant<json::Value, RawBytes>;

// A decoding failure's reason: the text after "invalid args `<key>` for command `<name>`: ".
using Reason = std::string;

// How a reason describes the value that was met: "null", "boolean `true`", "integer `-1`",
// "floating point `3.0`", "string \"4\"", "sequence" or "map". The words are those of every
// strict reader of the system (reasons.h).
using json::reason::found_text;

namespace reason {
using json::reason::invalid_length;
using json::reason::invalid_value;
using json::reason::missing_field;
using json::reason::unknown_variant;
inline std::string invalid_type(const json::Value& found, std::string_view expectation) {
  return json::reason::invalid_type(found_text(found), expectation);
}
}  // namespace reason

// "1 element" or "<n> elements", as length expectations count them.
std::string element_count(std::size_t count);

// The channel handle "__CHANNEL__:<u32>": its id, or none for any other text.
std::optional<std::uint32_t> parse_channel_handle(std::string_view text);

// The failure of a malformed channel handle. It has no "invalid args" prefix.
std::string invalid_channel_text(std::string_view value);

template <class T>
std::expected<T, Reason> decode_value(const json::Value& value, bool platform_size = false);

namespace detail {

template <class Fields>
constexpr auto field_names(const Fields& fields) {
  return json::apply_fields(fields, [](const auto&... f) {
    return std::array<std::string_view, sizeof...(f)>{f.key...};
  });
}

// Decodes `value` into the member that field `index` names.
template <class Owner, class Fields, std::size_t... I>
std::expected<void, Reason> decode_field_at(std::size_t index, Owner& owner, const Fields& fields,
                                            const json::Value& value, std::index_sequence<I...>) {
  std::expected<void, Reason> result;
  const auto one = [&](const auto& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::value_type;
    auto decoded = decode_value<T>(value, f.platform_size);
    if (!decoded) {
      result = std::unexpected(std::move(decoded).error());
      return;
    }
    owner.*(f.member) = std::move(*decoded);
  };
  static_cast<void>(((I == index ? (one(json::element<I>(fields)), true) : false) || ...));
  return result;
}

// Object form. `members` come sorted by name with repeated names removed; names the fields do
// not know are skipped. After the last member, the first member in declaration order that was
// not given and is not nullable fails.
template <class Owner, class Fields>
std::expected<void, Reason> decode_members(Owner& owner, const Fields& fields,
                                           const std::vector<const json::Member*>& members) {
  const auto names = field_names(fields);
  constexpr std::size_t count = std::tuple_size_v<Fields>;
  std::array<bool, count> given{};
  for (const json::Member* member : members) {
    std::size_t index = 0;
    while (index < count && names[index] != member->key) ++index;
    if (index == count) continue;
    given[index] = true;
    auto decoded =
        decode_field_at(index, owner, fields, member->value, std::make_index_sequence<count>{});
    if (!decoded) return decoded;
  }
  std::optional<std::string_view> missing;
  std::size_t index = 0;
  [[maybe_unused]] const auto check = [&](const auto& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::value_type;
    if (!missing && !given[index] && !Nullable<T>) missing = f.key;
    ++index;
  };
  json::for_each_field(fields, check);
  if (missing) return std::unexpected(reason::missing_field(*missing));
  return {};
}

// Positional form: element i is member i. The given elements are decoded first, so a bad
// element is reported before a missing one; then an array of the wrong length fails.
template <class Owner, class Fields>
std::expected<void, Reason> decode_elements(Owner& owner, const Fields& fields,
                                            std::span<const json::Value> elements,
                                            std::string_view too_short,
                                            std::string_view too_long) {
  constexpr std::size_t count = std::tuple_size_v<Fields>;
  const std::size_t given = elements.size() < count ? elements.size() : count;
  for (std::size_t i = 0; i < given; ++i) {
    auto decoded =
        decode_field_at(i, owner, fields, elements[i], std::make_index_sequence<count>{});
    if (!decoded) return decoded;
  }
  if (elements.size() < count) {
    return std::unexpected(reason::invalid_length(elements.size(), too_short));
  }
  if (elements.size() > count) {
    return std::unexpected(reason::invalid_length(elements.size(), too_long));
  }
  return {};
}

template <WireRecord T>
std::expected<T, Reason> decode_record(const json::Value& value) {
  constexpr auto& fields = WireShape<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  // Built only where a failure text may need it, not for every record read.
  const auto name = [] { return "struct " + std::string(WireShape<T>::info.name); };
  T out{};
  std::expected<void, Reason> decoded;
  if (value.is_object()) {
    decoded = decode_members(out, fields, value.members_by_name());
  } else if (value.is_array()) {
    decoded = decode_elements(out, fields, value.elements(),
                              name() + " with " + element_count(count), "fewer elements in array");
  } else {
    return std::unexpected(reason::invalid_type(value, name()));
  }
  if (!decoded) return std::unexpected(std::move(decoded).error());
  return out;
}

template <WireUnion U>
consteval auto tag_values() {
  return json::apply_fields(WireShape<U>::alternatives, [](const auto&... a) {
    return std::array<std::string_view, sizeof...(a)>{a.tag_value...};
  });
}

// The index of the alternative that a tag value names.
template <WireUnion U>
std::expected<std::size_t, Reason> decode_tag(const json::Value& tag) {
  static constexpr auto tags = tag_values<U>();
  if (!tag.is_string()) return std::unexpected(reason::invalid_type(tag, "variant identifier"));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == tag.as_string()) return i;
  }
  return std::unexpected(reason::unknown_variant(tag.as_string(), tags));
}

template <WireUnion U, std::size_t J>
std::expected<U, Reason> decode_alternative_at(const json::Value& value) {
  const auto& alternative = json::element<J>(WireShape<U>::alternatives);
  using Alt = typename std::remove_cvref_t<decltype(alternative)>::type;
  constexpr std::size_t count =
      std::tuple_size_v<std::remove_cvref_t<decltype(alternative.fields)>>;
  Alt out{};
  std::expected<void, Reason> decoded;
  if (value.is_object()) {
    // The tag is a member of no alternative, so it is skipped like any unknown name.
    decoded = decode_members(out, alternative.fields, value.members_by_name());
  } else {
    const std::string variant = "struct variant " + std::string(WireShape<U>::info.name) +
                                "::" + variant_name(alternative.tag_value);
    decoded = decode_elements(out, alternative.fields, value.elements().subspan(1),
                              variant + " with " + element_count(count),
                              element_count(count) + " in sequence");
  }
  if (!decoded) return std::unexpected(std::move(decoded).error());
  U u{};
  u.value.template emplace<J>(std::move(out));
  return u;
}

// An object whose tag may stand among the other members, or an array that starts with the
// tag. The tag is judged before any member of the alternative.
template <WireUnion U>
std::expected<U, Reason> decode_union(const json::Value& value) {
  constexpr std::string_view tag = WireShape<U>::tag;
  const json::Value* tag_value = nullptr;
  if (value.is_object()) {
    tag_value = value.find_last(tag);
  } else if (value.is_array()) {
    if (!value.elements().empty()) tag_value = &value.elements()[0];
  } else {
    return std::unexpected(reason::invalid_type(
        value, "internally tagged enum " + std::string(WireShape<U>::info.name)));
  }
  if (tag_value == nullptr) return std::unexpected(reason::missing_field(tag));
  const auto index = decode_tag<U>(*tag_value);
  if (!index) return std::unexpected(index.error());
  std::expected<U, Reason> result = std::unexpected(Reason{});
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    static_cast<void>(
        ((J == *index ? (result = decode_alternative_at<U, J>(value), true) : false) || ...));
  }(std::make_index_sequence<tag_values<U>().size()>{});
  return result;
}

// A string naming a value, or an object whose one member names it and holds null.
template <WireEnum E>
std::expected<E, Reason> decode_enum(const json::Value& value) {
  static constexpr auto& names = WireShape<E>::names;
  const auto match = [](std::string_view text) -> std::expected<E, Reason> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return static_cast<E>(i);
    }
    return std::unexpected(reason::unknown_variant(text, names));
  };
  if (value.is_string()) return match(value.as_string());
  if (value.is_object()) {
    const auto members = value.members_by_name();
    if (members.size() != 1) {
      return std::unexpected(reason::invalid_value("map", "map with a single key"));
    }
    auto named = match(members[0]->key);
    if (named && !members[0]->value.is_null()) {
      return std::unexpected(reason::invalid_type(members[0]->value, "unit"));
    }
    return named;
  }
  return std::unexpected(reason::invalid_type(value, "string or map"));
}

// An unsigned integer written without fraction or exponent; its failures name `expectation`.
std::expected<std::uint64_t, Reason> decode_unsigned(const json::Value& value,
                                                     std::uint64_t max,
                                                     std::string_view expectation);

template <class T>
inline constexpr std::string_view kUnsignedName = "u64";
template <>
inline constexpr std::string_view kUnsignedName<std::uint8_t> = "u8";
template <>
inline constexpr std::string_view kUnsignedName<std::uint16_t> = "u16";
template <>
inline constexpr std::string_view kUnsignedName<std::uint32_t> = "u32";

template <class>
inline constexpr bool kUndecodable = false;

}  // namespace detail

// Decodes one JSON value into a wire type. `platform_size` marks a count, whose failures name
// "usize" instead of "u64".
template <class T>
std::expected<T, Reason> decode_value(const json::Value& value, bool platform_size) {
  if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) return std::unexpected(reason::invalid_type(value, "a string"));
    return value.as_string();
  } else if constexpr (std::same_as<T, bool>) {
    if (!value.is_bool()) return std::unexpected(reason::invalid_type(value, "a boolean"));
    return value.as_bool();
  } else if constexpr (std::unsigned_integral<T>) {
    const std::string_view name = platform_size ? "usize" : detail::kUnsignedName<T>;
    auto decoded = detail::decode_unsigned(value, std::numeric_limits<T>::max(), name);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    return static_cast<T>(*decoded);
  } else if constexpr (std::same_as<T, double>) {
    if (!value.is_number()) return std::unexpected(reason::invalid_type(value, "f64"));
    return value.as_double();
  } else if constexpr (Nullable<T>) {
    if (value.is_null()) return T{};
    auto decoded = decode_value<typename T::value_type>(value, platform_size);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    return T{std::move(*decoded)};
  } else if constexpr (List<T>) {
    if (!value.is_array()) return std::unexpected(reason::invalid_type(value, "a sequence"));
    T out;
    out.reserve(value.elements().size());
    for (const json::Value& element : value.elements()) {
      auto decoded = decode_value<typename T::value_type>(element, platform_size);
      if (!decoded) return std::unexpected(std::move(decoded).error());
      out.push_back(std::move(*decoded));
    }
    return out;
  } else if constexpr (WireEnum<T>) {
    return detail::decode_enum<T>(value);
  } else if constexpr (WireUnion<T>) {
    return detail::decode_union<T>(value);
  } else if constexpr (WireRecord<T>) {
    return detail::decode_record<T>(value);
  } else {
    static_assert(detail::kUndecodable<T>, "not a readable wire type");
  }
}

namespace detail {

// Which slot of the decoded tuple the wire parameter at `index` fills.
template <class Params, std::size_t index>
consteval std::size_t wire_slot() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return ((I < index && kIsWireParam<std::tuple_element_t<I, Params>> ? 1 : 0) + ... + 0);
  }(std::make_index_sequence<std::tuple_size_v<Params>>{});
}

}  // namespace detail

// Decodes the wire parameter at position `I` of `command` from the call's payload: its value,
// or the whole text that the page receives for its failure.
template <std::size_t I, class Cmd>
std::expected<typename std::tuple_element_t<I, typename Cmd::params_type>::value_type, std::string>
decode_parameter(const Cmd& command, const Payload& payload) {
  using P = std::tuple_element_t<I, typename Cmd::params_type>;
  static_assert(kIsWireParam<P>, "only wire parameters are decoded from the payload");
  using V = typename P::value_type;
  const std::string name(command.name);
  const std::string key = wire_key(std::get<I>(command.params).name);
  const auto fail = [&](std::string_view why) {
    return std::unexpected("invalid args `" + key + "` for command `" + name + "`: " +
                           std::string(why));
  };
  const json::Value* object = std::get_if<json::Value>(&payload);
  if (object == nullptr) {
    return fail("command " + name + " expected a value for key " + key +
                " but the IPC call used a bytes payload");
  }
  // A payload that is not an object counts as an object without members.
  const json::Value* member = object->is_object() ? object->find_last(key) : nullptr;
  if constexpr (Nullable<V>) {
    if (member == nullptr || member->is_null()) return V{};
  } else if (member == nullptr) {
    return fail("command " + name + " missing required key " + key);
  }
  if constexpr (kIsChannel<V>) {
    if (!member->is_string()) return fail(reason::invalid_type(*member, "a string"));
    const auto id = parse_channel_handle(member->as_string());
    if (!id) return std::unexpected(invalid_channel_text(member->as_string()));
    return V{*id};
  } else {
    auto decoded = decode_value<V>(*member);
    if (!decoded) return fail(decoded.error());
    return std::move(*decoded);
  }
}

// Takes every wire argument of `command` from the call's payload, in declaration order. The
// first failure ends the call; its text is the whole answer the page receives.
template <class Cmd>
std::expected<WireArguments<Cmd>, std::string> decode_arguments(const Cmd& command,
                                                                const Payload& payload) {
  using Params = typename Cmd::params_type;
  WireArguments<Cmd> out{};
  std::optional<std::string> failure;

  [[maybe_unused]] const auto take = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    using P = std::tuple_element_t<I, Params>;
    if constexpr (kIsWireParam<P>) {
      if (failure) return;
      auto decoded = decode_parameter<I>(command, payload);
      if (!decoded) {
        failure = std::move(decoded).error();
        return;
      }
      std::get<detail::wire_slot<Params, I>()>(out) = std::move(*decoded);
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (take(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<std::tuple_size_v<Params>>{});

  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

}  // namespace tallowbee::commands
