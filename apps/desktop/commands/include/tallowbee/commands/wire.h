// One description per wire type of the command contract. Each type specialises WireShape<T>
// once, beside its declaration: its name, module, declaration site and doc text, plus either a
// field list (a record), a name array (a plain enumeration) or a tag with its alternatives (an
// internally tagged union). The result writer (encode.h), the argument decoder (decode.h) and
// the type descriptions for the page's bindings are all derived from that one description, so
// the bytes on the wire and the generated types cannot drift apart.
//
//   struct PinFolderRequest { std::string path; };
//   template <> struct WireShape<PinFolderRequest> {
//     static constexpr TypeInfo info{"PinFolderRequest", declared_here(kOverviewModule)};
//     static constexpr auto fields = json::FieldList{field("path", &PinFolderRequest::path)};
//   };
//
// Conventions: std::optional<T> is a nullable member (JSON null when absent, and a reader may
// leave it out); std::vector<T> is a list; std::string, bool and the fixed-width integers are
// the primitives. A union is a struct whose one member `value` is a std::variant of its
// alternatives, listed in the same order in its shape.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "tallowbee/json/fields.h"

namespace tallowbee::commands {

// Where a named type is declared: the module path that its declaration key names, and the
// file, line and column that its location text names.
struct TypeSite {
  std::string_view module{};
  std::string_view file{};
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// The caller's own position, with the file taken relative to its include root, so the site
// does not depend on where the checkout lies.
consteval TypeSite declared_here(std::string_view module,
                                 std::source_location where = std::source_location::current()) {
  std::string_view file = where.file_name();
  constexpr std::string_view kIncludeRoot = "/include/";
  if (const auto at = file.rfind(kIncludeRoot); at != std::string_view::npos) {
    file.remove_prefix(at + kIncludeRoot.size());
  }
  return {module, file, where.line(), where.column()};
}

// A site whose line and column are fixed by the protocol rather than by this file.
consteval TypeSite declared_at(std::string_view module, std::uint32_t line, std::uint32_t column,
                               std::source_location where = std::source_location::current()) {
  TypeSite site = declared_here(module, where);
  site.line = line;
  site.column = column;
  return site;
}

// Name, site and doc text of a named type. Doc texts keep the form of the descriptions: lines
// joined by line feeds, each starting with its blank.
struct TypeInfo {
  std::string_view name{};
  TypeSite site{};
  std::string_view doc = {};
};

// One member of a record or of a union alternative: the shared field core (its key is the
// wire name, camelCase; snake_case in the analytics payload), with the description's marks.
// The core's `optional` marks it optional in the type description only: the bindings accept
// its absence although the writer always writes it.
template <class Owner, class T>
struct Field : json::Field<Owner, T> {
  std::string_view doc = {};
  // An integer of the platform's unsigned size type: it travels as a u64, but its description
  // says so and its decoding failures name "usize".
  bool platform_size = false;

  constexpr Field documented(std::string_view text) const {
    Field f = *this;
    f.doc = text;
    return f;
  }
  constexpr Field described_optional() const {
    Field f = *this;
    f.optional = true;
    return f;
  }
  constexpr Field count() const {
    Field f = *this;
    f.platform_size = true;
    return f;
  }
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member) {
  return {{name, member}};
}

// One alternative of an internally tagged union: its tag value and its members.
template <class Alt, class... Fields>
struct Alternative {
  using type = Alt;

  std::string_view tag_value{};
  json::FieldList<Fields...> fields;
  std::string_view doc = {};

  constexpr Alternative documented(std::string_view text) const {
    Alternative a = *this;
    a.doc = text;
    return a;
  }
};

template <class Alt, class... Fields>
  requires(std::same_as<typename Fields::owner_type, Alt> && ...)
constexpr Alternative<Alt, Fields...> alternative(std::string_view tag_value, Fields... fields) {
  return {tag_value, json::FieldList<Fields...>{fields...}};
}

template <class T>
struct WireShape;  // specialised once per wire type

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... Ts>
struct is_variant<std::variant<Ts...>> : std::true_type {};
}  // namespace detail

template <class T>
concept Nullable = detail::is_optional<T>::value;
template <class T>
concept List = detail::is_vector<T>::value;

template <class T>
concept WireEnum = std::is_enum_v<T> && requires {
  { WireShape<T>::info } -> std::convertible_to<TypeInfo>;
  WireShape<T>::names;
};

template <class T>
concept WireRecord = std::is_class_v<T> && requires {
  { WireShape<T>::info } -> std::convertible_to<TypeInfo>;
  WireShape<T>::fields;
};

template <class T>
concept WireUnion = std::is_class_v<T> && requires(const T& t) {
  { WireShape<T>::info } -> std::convertible_to<TypeInfo>;
  { WireShape<T>::tag } -> std::convertible_to<std::string_view>;
  WireShape<T>::alternatives;
  requires detail::is_variant<std::remove_cvref_t<decltype(t.value)>>::value;
};

// Every type that has a name of its own on the wire and in the bindings.
template <class T>
concept WireNamed = WireEnum<T> || WireRecord<T> || WireUnion<T>;

// The wire name of an enumeration value; empty for a value outside the declared ones.
template <WireEnum E>
constexpr std::string_view wire_name(E value) {
  const auto index = static_cast<std::size_t>(value);
  constexpr auto& names = WireShape<E>::names;
  return index < names.size() ? names[index] : std::string_view{};
}

// The variant name that failure texts give an alternative ("struct variant SourceRef::Drive"):
// its tag value with the first letter in upper case.
inline std::string variant_name(std::string_view tag_value) {
  std::string name(tag_value);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

// The alternatives of a union, listed in its shape, must be those of its std::variant in the
// same order; checked once per union where the shape is used.
template <WireUnion U>
consteval bool alternatives_match_variant() {
  using Variant = std::remove_cvref_t<decltype(std::declval<const U&>().value)>;
  using Listed = std::remove_cvref_t<decltype(WireShape<U>::alternatives)>;
  if constexpr (std::tuple_size_v<Listed> != std::variant_size_v<Variant>) {
    return false;
  } else {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (std::same_as<typename std::tuple_element_t<I, Listed>::type,
                           std::variant_alternative_t<I, Variant>> &&
              ...);
    }(std::make_index_sequence<std::tuple_size_v<Listed>>{});
  }
}

// Module paths of the declaration keys.
inline constexpr std::string_view kErrorModule = "tallowbee_lib::error";
inline constexpr std::string_view kAppModule = "tallowbee_lib::commands::app";
inline constexpr std::string_view kTelemetryModule = "tallowbee_lib::telemetry";
inline constexpr std::string_view kGuidanceModule = "tallowbee_lib::commands::guidance";
inline constexpr std::string_view kItemRequestModule = "tallowbee_lib::commands::inspection";
inline constexpr std::string_view kInspectionModule = "tallowbee_lib::inspection";
inline constexpr std::string_view kWorkerModule = "tallowbee_inspection_worker";
inline constexpr std::string_view kOverviewModule = "tallowbee_lib::commands::overview";
inline constexpr std::string_view kStorageModule = "tallowbee_lib::commands::storage";
inline constexpr std::string_view kElevationModule = "tallowbee_lib::commands::elevation";
inline constexpr std::string_view kUpdateModule = "tallowbee_lib::commands::update";
inline constexpr std::string_view kWindowLayoutModule = "tallowbee_lib::window_layout";

}  // namespace tallowbee::commands
