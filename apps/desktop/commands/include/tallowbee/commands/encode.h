// The result, channel and event writers: every value that leaves for the page is written here,
// as compact JSON derived from its WireShape. Members come in declaration order and are all
// present (an absent optional is null), enumerations are their wire strings, a tagged union is
// one object whose tag comes first, and texts follow the JSON core's escape and U+FFFD rules.
//
//   std::expected<std::string, WriteError> text = encode(std::move(progress));
//
// A command result and a channel message of the same value are the same bytes: both are
// encode(value). reply() turns a command's outcome into the text and mark the shell sends.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "tallowbee/commands/error.h"
#include "tallowbee/commands/wire.h"
#include "tallowbee/json/value.h"
#include "tallowbee/json/writer.h"

namespace tallowbee::commands {

// The result of a command that has no value: JSON null.
using NoValue = std::monostate;

// Why a value could not be written. The JSON buffer itself cannot fail; what can is a value
// that has no wire form, such as an enumeration cast from a number outside its values.
struct WriteError {
  std::string message{};
  friend bool operator==(const WriteError&, const WriteError&) = default;
};

using WriteResult = std::expected<void, WriteError>;

template <class T>
WriteResult write_value(json::Writer& out, const T& value);

namespace detail {

template <class>
inline constexpr bool kUnsupported = false;

template <class Owner, class Fields>
WriteResult write_fields(json::Writer& out, const Owner& owner, const Fields& fields) {
  WriteResult result;
  const auto write_one = [&](const auto& f) {
    out.key(f.key);
    result = write_value(out, owner.*(f.member));
    return result.has_value();
  };
  json::apply_fields(fields, [&](const auto&... f) { static_cast<void>((write_one(f) && ...)); });
  return result;
}

template <WireUnion U, std::size_t I = 0>
WriteResult write_alternative(json::Writer& out, const U& u) {
  constexpr auto& alternatives = WireShape<U>::alternatives;
  if constexpr (I < std::tuple_size_v<std::remove_cvref_t<decltype(alternatives)>>) {
    if (u.value.index() != I) return write_alternative<U, I + 1>(out, u);
    const auto& alternative = json::element<I>(alternatives);
    out.key(WireShape<U>::tag);
    out.string(alternative.tag_value);
    return write_fields(out, std::get<I>(u.value), alternative.fields);
  } else {
    return std::unexpected(WriteError{std::string(WireShape<U>::info.name) + " holds no value"});
  }
}

}  // namespace detail

// Writes one complete JSON value of a wire type into `out`. On failure the text written so far
// is incomplete and must be dropped.
template <class T>
WriteResult write_value(json::Writer& out, const T& value) {
  if constexpr (std::same_as<T, std::string> || std::same_as<T, std::string_view>) {
    out.string(value);
  } else if constexpr (std::same_as<T, bool>) {
    out.boolean(value);
  } else if constexpr (std::integral<T>) {
    out.number(value);
  } else if constexpr (std::same_as<T, NoValue>) {
    out.null();
  } else if constexpr (std::same_as<T, json::Value>) {
    out.value(value);
  } else if constexpr (Nullable<T>) {
    if (!value) {
      out.null();
      return {};
    }
    return write_value(out, *value);
  } else if constexpr (List<T>) {
    out.begin_array();
    for (const auto& element : value) {
      if (auto written = write_value(out, element); !written) return written;
    }
    out.end_array();
  } else if constexpr (WireEnum<T>) {
    const std::string_view name = wire_name(value);
    if (name.empty()) {
      return std::unexpected(WriteError{std::string(WireShape<T>::info.name) + " value " +
                                        std::to_string(static_cast<std::size_t>(value)) +
                                        " has no wire name"});
    }
    out.string(name);
  } else if constexpr (WireUnion<T>) {
    static_assert(alternatives_match_variant<T>(),
                  "the alternatives of a union's shape must follow its variant");
    out.begin_object();
    if (auto written = detail::write_alternative(out, value); !written) return written;
    out.end_object();
  } else if constexpr (WireRecord<T>) {
    out.begin_object();
    if (auto written = detail::write_fields(out, value, WireShape<T>::fields); !written) {
      return written;
    }
    out.end_object();
  } else {
    static_assert(detail::kUnsupported<T>, "not a wire type");
  }
  return {};
}

// The result writer: the compact JSON text of one value, which it takes over.
template <class T>
std::expected<std::string, WriteError> encode(T value) {
  json::Writer out;
  if (auto written = write_value(out, value); !written) {
    return std::unexpected(std::move(written).error());
  }
  return std::move(out).take();
}

// What the shell sends back for one call: the JSON text and whether it is a success or a
// failure (the page's call resolves or rejects with the text's value).
struct Reply {
  bool success = false;
  std::string json{};
  friend bool operator==(const Reply&, const Reply&) = default;
};

// A failure that is a bare JSON string: a decoding failure, or a value that could not be
// written. Its text is sent unchanged.
Reply failure_reply(std::string_view text);

// The reply of a plain command: its value, or the writer's failure text.
template <class T>
Reply reply(T value) {
  auto text = encode(std::move(value));
  if (!text) return failure_reply(text.error().message);
  return {true, std::move(*text)};
}

// The reply of a fallible command: its value, or its CommandError as {"message": ...}.
template <class T>
Reply reply(std::expected<T, CommandError> outcome) {
  if (!outcome) {
    auto error = encode(std::move(outcome).error());
    return {false, std::move(*error)};  // a CommandError always has its wire form
  }
  return reply(std::move(*outcome));
}

inline Reply reply(std::expected<void, CommandError> outcome) {
  if (!outcome) return reply(std::expected<NoValue, CommandError>(std::unexpect, outcome.error()));
  return reply(NoValue{});
}

}  // namespace tallowbee::commands
