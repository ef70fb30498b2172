/*
 * Keeps the named types that the bindings refer to, in the order they were first met, and builds
 * the values that describe them. A type is entered in two steps: reserve claims a slot for its
 * identity, and define fills that slot. In between, both find overloads and types() pass over the
 * empty slot. References hold an identity rather than a pointer, so a type can be referred to
 * before its definition is complete.
 */
#include "tallowbee/bindings/type_registry.h"

namespace tallowbee::bindings {
namespace {

// FNV-1a: the hash only has to tell apart two types that share a name.
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 14695981039346656037ull) {
  for (const char c : text) {
    // The cast keeps a byte above 127 from being sign-extended, which would flip the upper bits of
    // the hash where char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

DataType DataType::of(Primitive primitive) {
  DataType t;
  t.kind = Kind::primitive;
  t.primitive = primitive;
  return t;
}

DataType DataType::nullable(DataType inner) {
  DataType t;
  t.kind = Kind::nullable;
  t.arguments.push_back(std::move(inner));
  return t;
}

DataType DataType::list(DataType element) {
  DataType t;
  t.kind = Kind::list;
  t.arguments.push_back(std::move(element));
  return t;
}

DataType DataType::unit() { return DataType{}; }

DataType DataType::named(TypeIdentity identity, std::vector<DataType> generic_arguments) {
  DataType t;
  t.kind = Kind::reference;
  t.reference = std::move(identity);
  t.arguments = std::move(generic_arguments);
  return t;
}

// True means that the caller is the first to meet this type and must define it; false means that
// it is defined or being defined, and a reference is enough.
bool TypeRegistry::reserve(const TypeIdentity& identity) {
  if (index_.contains(identity)) return false;
  index_.emplace(identity, entries_.size());
  entries_.emplace_back();
  return true;
}

void TypeRegistry::define(NamedType type) {
  const auto found = index_.find(type.identity);
  if (found == index_.end()) {
    // The index comes first: it copies the identity before the move below, and entries_.size() is
    // still the slot the type will take.
    index_.emplace(type.identity, entries_.size());
    entries_.emplace_back(std::move(type));
    return;
  }
  entries_[found->second] = std::move(type);
}

const NamedType* TypeRegistry::find(const TypeIdentity& identity) const {
  const auto found = index_.find(identity);
  if (found == index_.end() || !entries_[found->second]) return nullptr;
  return &*entries_[found->second];
}

const NamedType* TypeRegistry::find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry && entry->name == name) return &*entry;
  }
  return nullptr;
}

std::vector<const NamedType*> TypeRegistry::types() const {
  std::vector<const NamedType*> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) {
    if (entry) out.push_back(&*entry);
  }
  return out;
}

std::string declaration_key(const commands::TypeSite& site) {
  return "::" + std::string(site.module) + ":" + std::to_string(site.line) + ":" +
         std::to_string(site.column);
}

std::string location_text(const commands::TypeSite& site) {
  return std::string(site.file) + ":" + std::to_string(site.line) + ":" +
         std::to_string(site.column);
}

// The hash of the name seeds the hash of the key, so Twin in module a at 1:1 hashes as the text
// "Twin::a:1:1". The file is not part of it.
TypeIdentity identity_of(std::string_view name, const commands::TypeSite& site) {
  return {std::string(name), fnv1a(declaration_key(site), fnv1a(name))};
}

namespace detail {

NamedType named_type(const commands::TypeInfo& info) {
  NamedType out;
  out.name = info.name;
  out.doc = info.doc;
  out.declaration_key = declaration_key(info.site);
  out.location = location_text(info.site);
  out.identity = identity_of(info.name, info.site);
  return out;
}

DataType channel_of(TypeRegistry& types, DataType payload) {
  using Info = commands::ChannelTypeInfo;
  TypeIdentity identity = identity_of(Info::info.name, Info::info.site);
  // The generic type is registered once, with an empty shape; what differs between two channels is
  // the payload in the reference's arguments.
  if (types.reserve(identity)) {
    NamedType channel = named_type(Info::info);
    channel.generics = {std::string(Info::payload_parameter)};
    channel.shape = StructShape{};
    types.define(std::move(channel));
  }
  std::vector<DataType> arguments;
  arguments.push_back(std::move(payload));
  return DataType::named(std::move(identity), std::move(arguments));
}

}  // namespace detail

}  // namespace tallowbee::bindings
