// Type descriptions of the command contract, from which the page's typed bindings are
// generated. Every named type that a command's arguments, result or progress channel reaches
// is registered once in a TypeRegistry, on its first reference, built from the same WireShape
// that its writer and reader use; later references answer its name and identity only.
//
//   TypeRegistry types;
//   DataType progress = describe<ScanProgress>(types);  // registers ScanProgress, ScanStatus
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tallowbee/commands/channel.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/wire.h"

namespace tallowbee::bindings {

enum class Primitive : std::uint8_t { string, boolean, u8, u16, u32, u64, usize, i32, f64 };

// Two descriptions are the same type exactly when their identities are equal.
struct TypeIdentity {
  std::string name{};
  std::uint64_t hash = 0;
  friend bool operator==(const TypeIdentity&, const TypeIdentity&) = default;
};

// How a value of a field, argument or result is described.
struct DataType {
  enum class Kind : std::uint8_t { primitive, nullable, list, unit, reference };

  Kind kind = Kind::unit;
  Primitive primitive = Primitive::string;  // for a primitive
  std::vector<DataType> arguments{};        // the one inner type, or a reference's generic arguments
  TypeIdentity reference{};                 // for a reference to a named type

  static DataType of(Primitive primitive);
  static DataType nullable(DataType inner);
  static DataType list(DataType element);
  static DataType unit();  // no value: the empty tuple, null on the wire
  static DataType named(TypeIdentity identity, std::vector<DataType> generic_arguments = {});

  friend bool operator==(const DataType&, const DataType&) = default;
};

struct FieldDescription {
  std::string name{};  // the wire name
  bool optional = false;
  bool flatten = false;
  std::string doc{};
  DataType type{};
  friend bool operator==(const FieldDescription&, const FieldDescription&) = default;
};

struct VariantDescription {
  std::string name{};  // the wire name, also the tag value of a tagged variant
  std::string doc{};
  std::vector<FieldDescription> fields{};
  friend bool operator==(const VariantDescription&, const VariantDescription&) = default;
};

struct StructShape {
  std::vector<FieldDescription> fields{};
  friend bool operator==(const StructShape&, const StructShape&) = default;
};

struct EnumShape {
  // Plain values travel as their names; internally tagged variants as one object whose tag
  // member holds the variant's name beside the variant's fields.
  std::optional<std::string> tag{};
  std::vector<VariantDescription> variants{};
  friend bool operator==(const EnumShape&, const EnumShape&) = default;
};

struct NamedType {
  std::string name{};
  std::string doc{};
  std::string declaration_key{};  // "::" + module path + ":" + line + ":" + column
  std::string location{};         // file + ":" + line + ":" + column
  TypeIdentity identity{};
  std::vector<std::string> generics{};
  std::variant<StructShape, EnumShape> shape{};
};

// The collection of named types, in the order of their first reference.
class TypeRegistry {
 public:
  // Enters a placeholder for `identity` and answers true, or answers false when the identity
  // is present already (finished or still being built further up the recursion).
  bool reserve(const TypeIdentity& identity);
  // Replaces the placeholder of a reserved identity by its finished description.
  void define(NamedType type);

  const NamedType* find(const TypeIdentity& identity) const;
  const NamedType* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  // The finished descriptions, in registration order.
  std::vector<const NamedType*> types() const;

 private:
  struct Hash {
    std::size_t operator()(const TypeIdentity& id) const { return id.hash; }
  };
  std::vector<std::optional<NamedType>> entries_;
  std::unordered_map<TypeIdentity, std::size_t, Hash> index_;
};

std::string declaration_key(const commands::TypeSite& site);
std::string location_text(const commands::TypeSite& site);
// The identity of a type: its name with a hash of the name followed by its declaration key.
TypeIdentity identity_of(std::string_view name, const commands::TypeSite& site);

template <class T>
DataType describe(TypeRegistry& types, bool platform_size = false);

namespace detail {

template <class>
inline constexpr bool kUndescribable = false;

// The description of a named type without its shape: name, doc, declaration key, location and
// identity, all from its TypeInfo.
NamedType named_type(const commands::TypeInfo& info);

template <class Fields>
std::vector<FieldDescription> describe_fields(TypeRegistry& types, const Fields& fields) {
  std::vector<FieldDescription> out;
  json::for_each_field(fields, [&](const auto& f) {
    out.push_back(FieldDescription{
        std::string(f.key), f.optional, false, std::string(f.doc),
        describe<typename std::remove_cvref_t<decltype(f)>::value_type>(types, f.platform_size)});
  });
  return out;
}

template <commands::WireNamed T>
NamedType define(TypeRegistry& types) {
  using commands::WireShape;
  NamedType out = named_type(WireShape<T>::info);
  if constexpr (commands::WireEnum<T>) {
    EnumShape shape;
    constexpr auto& names = WireShape<T>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string doc;
      if constexpr (requires { WireShape<T>::docs; }) doc = WireShape<T>::docs[i];
      shape.variants.push_back({std::string(names[i]), std::move(doc), {}});
    }
    out.shape = std::move(shape);
  } else if constexpr (commands::WireUnion<T>) {
    EnumShape shape;
    shape.tag = std::string(WireShape<T>::tag);
    json::for_each_field(WireShape<T>::alternatives, [&](const auto& a) {
      shape.variants.push_back(
          {std::string(a.tag_value), std::string(a.doc), describe_fields(types, a.fields)});
    });
    out.shape = std::move(shape);
  } else {
    out.shape = StructShape{describe_fields(types, WireShape<T>::fields)};
  }
  return out;
}

// A reference to a named type, registering it on first use. The placeholder goes in before
// the definition is built, so a type that reaches itself again ends the recursion.
template <commands::WireNamed T>
DataType reference(TypeRegistry& types) {
  constexpr auto& info = commands::WireShape<T>::info;
  TypeIdentity identity = identity_of(info.name, info.site);
  if (types.reserve(identity)) types.define(define<T>(types));
  return DataType::named(std::move(identity));
}

// The shell's channel type, generic over its payload; the payload registers first.
DataType channel_of(TypeRegistry& types, DataType payload);

}  // namespace detail

// The description of a field, argument or result type. `platform_size` marks a count, which
// travels as a u64 but is described as the platform's unsigned size type.
template <class T>
DataType describe(TypeRegistry& types, bool platform_size) {
  if constexpr (std::same_as<T, std::string>) {
    return DataType::of(Primitive::string);
  } else if constexpr (std::same_as<T, bool>) {
    return DataType::of(Primitive::boolean);
  } else if constexpr (std::same_as<T, std::uint8_t>) {
    return DataType::of(Primitive::u8);
  } else if constexpr (std::same_as<T, std::uint16_t>) {
    return DataType::of(Primitive::u16);
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    return DataType::of(Primitive::u32);
  } else if constexpr (std::same_as<T, std::uint64_t>) {
    return DataType::of(platform_size ? Primitive::usize : Primitive::u64);
  } else if constexpr (std::same_as<T, std::int32_t>) {
    return DataType::of(Primitive::i32);
  } else if constexpr (std::same_as<T, double>) {
    return DataType::of(Primitive::f64);
  } else if constexpr (std::same_as<T, commands::NoValue>) {
    return DataType::unit();
  } else if constexpr (commands::Nullable<T>) {
    return DataType::nullable(describe<typename T::value_type>(types, platform_size));
  } else if constexpr (commands::List<T>) {
    return DataType::list(describe<typename T::value_type>(types, platform_size));
  } else if constexpr (commands::kIsChannel<T>) {
    return detail::channel_of(types, describe<typename T::payload_type>(types));
  } else if constexpr (commands::WireNamed<T>) {
    return detail::reference<T>(types);
  } else {
    static_assert(detail::kUndescribable<T>, "not a described wire type");
  }
}

}  // namespace tallowbee::bindings
