// The core that every field list of the system shares: the contract's wire shapes, the state
// files' records, the elevation pipe's messages and the diagnostic contexts each describe a
// record as a tuple of fields, a key and the member it names, with their own texts and marks
// beside it. for_each_field walks such a list, and member_count lets a list prove at compile
// time that it names every member of its record, so a member added to a record cannot be
// forgotten by its codec.
//
//   struct Pin { std::uint64_t id; std::string path; };
//   constexpr auto kPinFields = std::tuple{json::member_field("id", &Pin::id),
//                                          json::member_field("path", &Pin::path)};
//   static_assert(json::names_every_member<Pin>(kPinFields));
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tallowbee::json {

// One member of a record: the key it is written under and where it lives. `optional` marks a
// member that a reader may find absent; what absence means is the codec's own rule.
template <class Owner, class T>
struct Field {
  using owner_type = Owner;
  using value_type = T;

  std::string_view key{};
  T Owner::*member = nullptr;
  bool optional = false;

  constexpr const T& of(const Owner& owner) const { return owner.*member; }
  constexpr T& of(Owner& owner) const { return owner.*member; }
};

template <class Owner, class T>
constexpr Field<Owner, T> member_field(std::string_view key, T Owner::*member) {
  return {key, member};
}

// Calls visit(field) for every field of the list, in order.
template <class Fields, class Visit>
constexpr void for_each_field(const Fields& fields, Visit&& visit) {
  std::apply([&](const auto&... f) { (visit(f), ...); }, fields);
}

namespace detail {
// Converts to any member type, never to the record itself (that would be a copy, not a member).
template <class Record>
struct AnyMember {
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Record>)
  operator T() const;
};

template <class Record, class... Seen>
consteval std::size_t aggregate_arity() {
  if constexpr (requires { Record{Seen{}..., AnyMember<Record>{}}; }) {
    return aggregate_arity<Record, Seen..., AnyMember<Record>>();
  } else {
    return sizeof...(Seen);
  }
}
}  // namespace detail

// The number of elements an aggregate's braced initializer takes: its members, each base
// counting as one.
template <class Record>
  requires std::is_aggregate_v<Record>
consteval std::size_t member_count() {
  return detail::aggregate_arity<Record>();
}

// Whether a field list names as many members as its record has. A record may list the members
// of one of its parts flat beside its own (a base, or a group written among the record's own
// keys); the second form counts that part's members in its place.
template <class Record, class Fields>
consteval bool names_every_member(const Fields&) {
  return std::tuple_size_v<Fields> == member_count<Record>();
}
template <class Record, class Part, class Fields>
consteval bool names_every_member_flattening(const Fields&) {
  return std::tuple_size_v<Fields> == member_count<Record>() - 1 + member_count<Part>();
}

}  // namespace tallowbee::json
