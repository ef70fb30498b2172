// The core that every field list of the system shares: the contract's wire shapes, the state
// files' records, the elevation pipe's messages and the diagnostic contexts each describe a
// record as a list of fields, a key and the member it names, with their own texts and marks
// beside it. for_each_field walks such a list, and member_count lets a list prove at compile
// time that it names every member of its record, so a member added to a record cannot be
// forgotten by its codec.
//
//   struct Pin { std::uint64_t id; std::string path; };
//   constexpr auto kPinFields = json::FieldList{json::member_field("id", &Pin::id),
//                                               json::member_field("path", &Pin::path)};
//   static_assert(json::names_every_member<Pin>(kPinFields));
//
// A list is a FieldList or a std::tuple. FieldList holds the same but costs the compiler a
// fraction of a std::tuple, whose constructors' constraints dominate the parsing of a header
// full of field lists: prefer it for lists that many files include.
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

// A fixed list of values of any types, in order: a field list, or a union's alternatives.
template <class... T>
struct FieldList;

namespace detail {
template <std::size_t I, class T>
struct ListSlot {
  T value;
};
template <class Indices, class... T>
struct ListSlots;
template <std::size_t... I, class... T>
struct ListSlots<std::index_sequence<I...>, T...> : ListSlot<I, T>... {};

template <std::size_t I, class T>
constexpr const T& slot_value(const ListSlot<I, T>& slot) {
  return slot.value;
}
}  // namespace detail

template <class... T>
struct FieldList : detail::ListSlots<std::index_sequence_for<T...>, T...> {
  constexpr FieldList(T... values)
      : detail::ListSlots<std::index_sequence_for<T...>, T...>{{values}...} {}
};

// Element I of a list.
template <std::size_t I, class... T>
constexpr const auto& element(const FieldList<T...>& list) {
  return detail::slot_value<I>(list);
}
template <std::size_t I, class... T>
constexpr const auto& element(const std::tuple<T...>& list) {
  return std::get<I>(list);
}

// f(element 0, element 1, ...) of a list.
template <class List, class F>
constexpr decltype(auto) apply_fields(const List& list, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return f(element<I>(list)...);
  }(std::make_index_sequence<std::tuple_size_v<List>>{});
}

// Calls visit(field) for every field of the list, in order.
template <class Fields, class Visit>
constexpr void for_each_field(const Fields& fields, Visit&& visit) {
  apply_fields(fields, [&](const auto&... f) { (visit(f), ...); });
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

// A FieldList counts and types its elements as a std::tuple does.
template <class... T>
struct std::tuple_size<tallowbee::json::FieldList<T...>>
    : std::integral_constant<std::size_t, sizeof...(T)> {};
template <std::size_t I, class... T>
struct std::tuple_element<I, tallowbee::json::FieldList<T...>> {
  using type = std::tuple_element_t<I, std::tuple<T...>>;
};
