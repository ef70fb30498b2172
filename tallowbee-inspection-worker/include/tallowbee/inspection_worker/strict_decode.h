// The protocol's strict reading of a parsed JSON value into a wire type, from the same
// WireShape descriptions the writers use. Stricter than the page's argument decoder, since
// the other side is a program, not a page: a tagged object needs exactly one tag, which may
// stand anywhere; a field given twice, a required field missing, a value of the wrong JSON
// type, an integer beyond its width (or with a sign, fraction or exponent) and an unknown tag
// or enumeration name are refused; keys the alternative does not have are skipped; a
// nullable field may be null or absent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "tallowbee/commands/wire.h"
#include "tallowbee/json/value.h"

namespace tallowbee::inspection_worker {

// A refusal's description, for tests and the fuzzer; no caller shows it.
using Refusal = std::string;

template <class T>
std::expected<T, Refusal> strict_decode(const json::Value& value);

namespace detail {

template <class Fields>
constexpr std::size_t field_index(const Fields& fields, std::string_view key) {
  const auto names = json::apply_fields(fields, [](const auto&... f) {
    return std::array<std::string_view, sizeof...(f)>{f.key...};
  });
  std::size_t index = 0;
  while (index < names.size() && names[index] != key) ++index;
  return index;
}

template <class>
inline constexpr bool kNotProtocolType = false;

template <class Owner, class Fields, std::size_t... I>
std::expected<void, Refusal> decode_field(std::size_t index, Owner& owner, const Fields& fields,
                                          const json::Value& value, std::index_sequence<I...>) {
  std::expected<void, Refusal> result;
  const auto one = [&](const auto& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::value_type;
    auto decoded = strict_decode<T>(value);
    if (!decoded) {
      result = std::unexpected("field `" + std::string(f.key) + "`: " + decoded.error());
      return;
    }
    owner.*(f.member) = std::move(*decoded);
  };
  static_cast<void>(((I == index ? (one(json::element<I>(fields)), true) : false) || ...));
  return result;
}

template <class Owner, class Fields>
std::expected<Owner, Refusal> decode_fields(const json::Value& object, const Fields& fields,
                                            std::string_view tag) {
  constexpr std::size_t count = std::tuple_size_v<Fields>;
  Owner owner{};
  std::array<bool, count> given{};
  for (const json::Member& member : object.members()) {
    if (member.key == tag) continue;
    const std::size_t index = field_index(fields, member.key);
    if (index == count) continue;
    if (given[index]) return std::unexpected("duplicate field `" + member.key + "`");
    given[index] = true;
    auto decoded =
        decode_field(index, owner, fields, member.value, std::make_index_sequence<count>{});
    if (!decoded) return std::unexpected(std::move(decoded).error());
  }
  std::optional<std::string_view> missing;
  std::size_t index = 0;
  json::for_each_field(fields, [&](const auto& one) {
    using T = typename std::remove_cvref_t<decltype(one)>::value_type;
    if (!missing && !given[index] && !commands::Nullable<T>) missing = one.key;
    ++index;
  });
  if (missing) return std::unexpected("missing field `" + std::string(*missing) + "`");
  return owner;
}

template <commands::WireUnion U, std::size_t I = 0>
std::expected<U, Refusal> decode_alternative(std::string_view tag_value, const json::Value& object) {
  constexpr auto& alternatives = commands::WireShape<U>::alternatives;
  if constexpr (I < std::tuple_size_v<std::remove_cvref_t<decltype(alternatives)>>) {
    const auto& alternative = json::element<I>(alternatives);
    if (alternative.tag_value != tag_value) return decode_alternative<U, I + 1>(tag_value, object);
    using Alt = typename std::remove_cvref_t<decltype(alternative)>::type;
    auto fields = decode_fields<Alt>(object, alternative.fields, commands::WireShape<U>::tag);
    if (!fields) return std::unexpected(std::move(fields).error());
    U u;
    u.value.template emplace<I>(std::move(*fields));
    return u;
  } else {
    return std::unexpected("unknown variant `" + std::string(tag_value) + "`");
  }
}

}  // namespace detail

template <class T>
std::expected<T, Refusal> strict_decode(const json::Value& value) {
  if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) return std::unexpected(Refusal("expected a string"));
    return value.as_string();
  } else if constexpr (std::same_as<T, bool>) {
    if (!value.is_bool()) return std::unexpected(Refusal("expected a boolean"));
    return value.as_bool();
  } else if constexpr (std::unsigned_integral<T>) {
    if (!value.is_number() || value.number_class() != json::NumberClass::unsigned_integer) {
      return std::unexpected(Refusal("expected an unsigned integer"));
    }
    const std::uint64_t number = *value.as_u64();
    if (number > std::numeric_limits<T>::max()) {
      return std::unexpected(Refusal("integer beyond its width"));
    }
    return static_cast<T>(number);
  } else if constexpr (commands::Nullable<T>) {
    if (value.is_null()) return T{};
    auto inner = strict_decode<typename T::value_type>(value);
    if (!inner) return std::unexpected(std::move(inner).error());
    return T{std::move(*inner)};
  } else if constexpr (commands::WireEnum<T>) {
    if (!value.is_string()) return std::unexpected(Refusal("expected a name"));
    constexpr auto& names = commands::WireShape<T>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == value.as_string()) return static_cast<T>(i);
    }
    return std::unexpected("unknown name `" + value.as_string() + "`");
  } else if constexpr (commands::WireUnion<T>) {
    if (!value.is_object()) return std::unexpected(Refusal("expected an object"));
    constexpr std::string_view tag = commands::WireShape<T>::tag;
    if (value.count(tag) != 1) {
      return std::unexpected("expected one `" + std::string(tag) + "`");
    }
    const json::Value& tag_value = *value.find_first(tag);
    if (!tag_value.is_string()) return std::unexpected(Refusal("the tag is not a string"));
    return detail::decode_alternative<T>(tag_value.as_string(), value);
  } else {
    static_assert(detail::kNotProtocolType<T>, "not a protocol type");
  }
}

}  // namespace tallowbee::inspection_worker
