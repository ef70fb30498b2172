/*
 * Turns the preferences, scans and basket documents into JSON text and back, with one compile-time
 * field list per record driving both directions. Writing recurses through encode, which picks a
 * branch by static type and passes records to encode_members. Reading parses the text into a tree,
 * then decode recurses in the same way; a refusal travels up as false and ends as an empty
 * DecodeFailure, so a caller gets a whole document or none. Unusable telemetry consent is the
 * exception and reads as absent. Nothing is kept between calls, and probe_version reports the
 * document version without judging it.
 */
#include "tallowbee/persistence/records.h"

#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "record_codec.h"
#include "tallowbee/json/fields.h"
#include "tallowbee/json/reader.h"
#include "tallowbee/json/writer.h"

namespace tallowbee::persistence {
namespace {

using json::Value;
using json::Writer;

// --- One field list per record drives both the writer and the reader. ---

// Every key is a field of the shared core (fields.h); an optional one reads as the member's
// default when it is absent.
using json::member_field;

// The flag is looked at in one place, the last step of decode_members. An absent key leaves the
// target as it was, which is the default because the targets are freshly constructed. It does not
// admit null: a present key still has to decode.
template <class F>
constexpr F absent_reads_default(F field) {
  field.optional = true;
  return field;
}

// A key of a group inside the record, written flat beside the record's own keys (the six
// summary keys of a StoredRecord).
template <class Record, class Group, class T>
struct GroupedField : json::Field<Group, T> {
  // Leads from the record to the group; of() follows it first and then the base's own member
  // pointer, so a grouped field looks like a plain one to the folds below.
  Group Record::*group = nullptr;
  const T& of(const Record& record) const { return json::Field<Group, T>::of(record.*group); }
  T& of(Record& record) const { return json::Field<Group, T>::of(record.*group); }
};

template <class Record, class Group, class T>
constexpr GroupedField<Record, Group, T> grouped_field(Group Record::*group, std::string_view key,
                                                       T Group::*member) {
  return {{key, member}, group};
}

// Shape<R>::fields in written order; Shape<R>::positional when R may be a plain array.
template <class Record>
struct Shape;

// Never positional on its own, only inside a SourceKey's array form.
template <>
struct Shape<VolumeKey> {
  // There is no positional constant here, so decode_record would not compile for this type;
  // decode_source_key calls the two member decoders directly. In ["volume", guid, 7] the two
  // elements after the kind land in these fields.
  static constexpr auto fields = std::tuple{member_field("volume_guid", &VolumeKey::volume_guid),
                                            member_field("serial", &VolumeKey::serial)};
};

template <>
struct Shape<PathKey> {
  static constexpr auto fields = std::tuple{member_field("root", &PathKey::root)};
};

template <>
struct Shape<ScanLocation> {
  // The field order is also the array format: [source, relative_path]. Reordering the list would
  // change what a stored array means, while objects would read as before.
  static constexpr bool positional = true;
  static constexpr auto fields =
      std::tuple{member_field("source", &ScanLocation::source),
                 member_field("relative_path", &ScanLocation::relative_path)};
};

template <>
struct Shape<PinnedFolder> {
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      member_field("id", &PinnedFolder::id),
      member_field("source", &PinnedFolder::source),
      member_field("relative_path", &PinnedFolder::relative_path),
      member_field("display_path", &PinnedFolder::display_path),
      member_field("pinned_at_epoch_seconds", &PinnedFolder::pinned_at_epoch_seconds),
  };
};

template <>
struct Shape<TelemetryConsent> {
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      member_field("schema_version", &TelemetryConsent::schema_version),
      member_field("product_analytics", &TelemetryConsent::product_analytics),
      member_field("diagnostics", &TelemetryConsent::diagnostics),
      member_field("decided_at_epoch_seconds", &TelemetryConsent::decided_at_epoch_seconds),
  };
};

template <>
struct Shape<PreferencesFile> {
  // A whole document has to be an object. The text [1] gets through probe_version but is refused
  // here.
  static constexpr bool positional = false;
  static constexpr auto fields = std::tuple{
      member_field("version", &PreferencesFile::version),
      member_field("next_pin_id", &PreferencesFile::next_pin_id),
      member_field("pinned_folders", &PreferencesFile::pinned_folders),
      absent_reads_default(member_field("telemetry_consent", &PreferencesFile::telemetry_consent)),
  };
};

template <>
struct Shape<StoredRecord> {
  static constexpr bool positional = false;
  using S = CompletedScanSummary;
  static constexpr auto fields = std::tuple{
      member_field("location", &StoredRecord::location),
      grouped_field(&StoredRecord::summary, "scanned_at_epoch_seconds",
                    &S::scanned_at_epoch_seconds),
      grouped_field(&StoredRecord::summary, "measured_bytes", &S::measured_bytes),
      grouped_field(&StoredRecord::summary, "unknown_bytes", &S::unknown_bytes),
      grouped_field(&StoredRecord::summary, "file_count", &S::file_count),
      grouped_field(&StoredRecord::summary, "folder_count", &S::folder_count),
      grouped_field(&StoredRecord::summary, "restricted_count", &S::restricted_count),
  };
};

template <>
struct Shape<ScansFile> {
  static constexpr bool positional = false;
  static constexpr auto fields = std::tuple{member_field("version", &ScansFile::version),
                                            member_field("records", &ScansFile::records)};
};

template <>
struct Shape<BasketRecord> {
  static constexpr bool positional = true;
  using B = BasketRecord;
  // The three optional fields may be missing from an object only; an array has to carry all eleven
  // elements. The key "protected" goes with a member of another name, since that word is a C++
  // keyword.
  static constexpr auto fields = std::tuple{
      absent_reads_default(member_field("pending_verification", &B::pending_verification)),
      member_field("path", &B::path),
      absent_reads_default(member_field("volume_serial", &B::volume_serial)),
      absent_reads_default(member_field("file_id", &B::file_id)),
      member_field("logical_bytes", &B::logical_bytes),
      member_field("size_on_disk_bytes", &B::size_on_disk_bytes),
      member_field("modified_at_epoch_seconds", &B::modified_at_epoch_seconds),
      member_field("risk", &B::risk),
      member_field("cloud_only", &B::cloud_only),
      member_field("protected", &B::is_protected),
      member_field("hard_linked", &B::hard_linked),
  };
};

template <>
struct Shape<BasketFile> {
  static constexpr bool positional = false;
  static constexpr auto fields = std::tuple{
      member_field("version", &BasketFile::version),
      absent_reads_default(member_field("initialized", &BasketFile::initialized)),
      member_field("records", &BasketFile::records),
  };
};

// Each list names every member of its record, so a member added to a record is stored.
static_assert(json::names_every_member<VolumeKey>(Shape<VolumeKey>::fields));
static_assert(json::names_every_member<PathKey>(Shape<PathKey>::fields));
static_assert(json::names_every_member<ScanLocation>(Shape<ScanLocation>::fields));
static_assert(json::names_every_member<PinnedFolder>(Shape<PinnedFolder>::fields));
static_assert(json::names_every_member<TelemetryConsent>(Shape<TelemetryConsent>::fields));
static_assert(json::names_every_member<PreferencesFile>(Shape<PreferencesFile>::fields));
static_assert(json::names_every_member_flattening<StoredRecord, CompletedScanSummary>(
    Shape<StoredRecord>::fields));
static_assert(json::names_every_member<ScansFile>(Shape<ScansFile>::fields));
static_assert(json::names_every_member<BasketRecord>(Shape<BasketRecord>::fields));
static_assert(json::names_every_member<BasketFile>(Shape<BasketFile>::fields));

// A Shape specialization is what makes a type a record. It has to be declared before encode or
// decode is first instantiated for that type.
template <class T>
concept Record = requires { Shape<T>::fields; };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Position i is the name of the enumerator with value i, used in both directions: 1 is written as
// "refused" and read back as 1. The order must follow the enum, and a new enumerator needs a name
// here.
constexpr std::string_view kDecisionNames[] = {"granted", "refused"};

// --- Writing ---

template <class T>
void encode(Writer& w, const T& value);

// The comma fold runs left to right, so keys come out in list order. No braces are written here,
// which lets encode put "kind" in front of a source key's own members in the same object.
template <Record R>
void encode_members(Writer& w, const R& record) {
  std::apply([&](const auto&... field) { ((w.key(field.key), encode(w, field.of(record))), ...); },
             Shape<R>::fields);
}

template <class T>
void encode(Writer& w, const T& value) {
  // bool is tested first because it is an integral type too and would otherwise go to number().
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.number(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, TelemetryConsentDecision>) {
    w.string(kDecisionNames[static_cast<std::size_t>(value)]);
  } else if constexpr (std::is_same_v<T, SourceKey>) {
    w.begin_object();
    w.key("kind");
    if (const auto* volume = std::get_if<VolumeKey>(&value)) {
      w.string("volume");
      encode_members(w, *volume);
    } else {
      w.string("path");
      encode_members(w, std::get<PathKey>(value));
    }
    w.end_object();
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      encode(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.begin_array();
    for (const auto& element : value) encode(w, element);
    w.end_array();
  } else {
    static_assert(Record<T>);
    w.begin_object();
    encode_members(w, value);
    w.end_object();
  }
}

template <class Document>
std::string encode_document(const Document& document) {
  Writer w(Writer::Layout::pretty);
  encode(w, document);
  return std::move(w).take();
}

// --- Reading ---

// Integers: plain digits within the type's range; "3.0", "3e0", "-1" and overflow are refused.
template <class Integer>
bool decode_integer(const Value& v, Integer& out) {
  if (!v.is_number()) return false;
  const auto value = v.as_u64();
  // The range is checked before the cast, which would wrap: for a 32-bit target 4294967295 passes,
  // while 4294967296 would turn into 0.
  if (!value || *value > std::numeric_limits<Integer>::max()) return false;
  out = static_cast<Integer>(*value);
  return true;
}

// A decision is a string or a map whose only key is the name, with null as its value.
bool decode_decision(const Value& v, TelemetryConsentDecision& out) {
  std::string_view name;
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object()) {
    const auto members = v.members_by_name();
    // {"refused": null} gives the name "refused"; {"granted": 1} fails on its value, and {} fails
    // on the size before members[0] is touched.
    if (members.size() != 1 || !members[0]->value.is_null()) return false;
    name = members[0]->key;
  } else {
    return false;
  }
  for (std::size_t i = 0; i < std::size(kDecisionNames); ++i) {
    if (name == kDecisionNames[i]) {
      out = static_cast<TelemetryConsentDecision>(i);
      return true;
    }
  }
  return false;
}

// What a second occurrence of a known key does. Only decode_consent asks for last_wins; a key
// outside the field list may repeat under either setting.
enum class Repeats : std::uint8_t { fatal, last_wins };

template <class T>
bool decode(const Value& v, T& out);

template <Record R>
constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cv_t<decltype(Shape<R>::fields)>>;

// The members of an object as the record's fields. Keys the record does not have are skipped,
// `kind` of a SourceKey among them.
template <Record R>
bool decode_members(const Value& object, R& out, Repeats repeats) {
  constexpr std::size_t n = kFieldCount<R>;
  // seen[i] stands for the i-th field of the list, so the folds below have to count fields in that
  // same order.
  bool seen[n] = {};
  bool ok = true;
  if (repeats == Repeats::fatal) {
    for (const json::Member& member : object.members()) {
      std::size_t index = 0;
      std::apply(
          [&](const auto&... field) {
            (
                [&] {
                  // Counted before the early return, so each field gets its own number whether or
                  // not the key matches. A fold cannot be left midway; once ok is false the
                  // remaining lambdas just return.
                  const std::size_t i = index++;
                  if (!ok || member.key != field.key) return;
                  if (seen[i]) {
                    ok = false;
                    return;
                  }
                  seen[i] = true;
                  ok = decode(member.value, field.of(out));
                }(),
                ...);
          },
          Shape<R>::fields);
      if (!ok) return false;
    }
  } else {
    std::size_t index = 0;
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                const std::size_t i = index++;
                // Works from field to key, the reverse of the strict branch. With diagnostics
                // given as "granted" and then "refused", the later one is decoded and the earlier
                // is never looked at, so its value does not matter.
                const Value* value = object.find_last(field.key);
                if (!ok || value == nullptr) return;
                seen[i] = true;
                ok = decode(*value, field.of(out));
              }(),
              ...);
        },
        Shape<R>::fields);
    if (!ok) return false;
  }
  // Last, each field must have been seen or be optional. The increment stands outside the && so
  // that the numbering holds after a failure.
  std::size_t index = 0;
  std::apply(
      [&](const auto&... field) { ((ok = ok && (seen[index] || field.optional), ++index), ...); },
      Shape<R>::fields);
  return ok;
}

// The elements of an array as the record's fields in written order, exactly one each.
template <Record R>
bool decode_positional(std::span<const Value> elements, R& out) {
  // The exact count also keeps elements[index++] below within range; optional fields get no
  // leniency in an array.
  if (elements.size() != kFieldCount<R>) return false;
  std::size_t index = 0;
  bool ok = true;
  std::apply(
      [&](const auto&... field) { ((ok = ok && decode(elements[index++], field.of(out))), ...); },
      Shape<R>::fields);
  return ok;
}

template <Record R>
bool decode_record(const Value& v, R& out, Repeats repeats) {
  if (v.is_object()) return decode_members(v, out, repeats);
  if (Shape<R>::positional && v.is_array()) return decode_positional(v.elements(), out);
  return false;
}

bool decode_source_key(const Value& v, SourceKey& out) {
  // The kind decides which record type to decode, so it is located first: at the front of an
  // array, by name in an object.
  const Value* kind = nullptr;
  std::span<const Value> rest;
  if (v.is_array()) {
    if (v.elements().empty()) return false;
    kind = &v.elements()[0];
    rest = v.elements().subspan(1);
  } else if (v.is_object()) {
    // Both a missing and a repeated kind fail. The check is needed here because decode_members
    // passes over kind as an unknown key.
    if (v.count("kind") != 1) return false;
    kind = v.find_first("kind");
  } else {
    return false;
  }
  if (!kind->is_string()) return false;
  // Decodes into the fresh key passed in and assigns out on success only. Extra members are
  // skipped in an object, but ["path", "C:", 7] leaves two elements for the one field of PathKey
  // and fails.
  const auto variant = [&](auto key) {
    const bool ok = v.is_array() ? decode_positional(rest, key) : decode_members(v, key, Repeats::fatal);
    if (ok) out = std::move(key);
    return ok;
  };
  if (kind->as_string() == "volume") return variant(VolumeKey{});
  if (kind->as_string() == "path") return variant(PathKey{});
  return false;
}

// The privacy choices never make the document unreadable: anything unusable is no consent.
void decode_consent(const Value& v, std::optional<TelemetryConsent>& out) {
  // Cleared first, so that each early return below means no consent.
  out.reset();
  TelemetryConsent consent;
  if (!decode_record(v, consent, Repeats::last_wins)) return;
  if (consent.schema_version != 1) return;
  out = consent;
}

template <class T>
bool decode(const Value& v, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_bool()) return false;
    out = v.as_bool();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    return decode_integer(v, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    out = v.as_string();
    return true;
  } else if constexpr (std::is_same_v<T, TelemetryConsentDecision>) {
    return decode_decision(v, out);
  } else if constexpr (std::is_same_v<T, SourceKey>) {
    return decode_source_key(v, out);
  } else if constexpr (std::is_same_v<T, std::optional<TelemetryConsent>>) {
    // This branch has to stand before the general optional one, which would match the type as well
    // and let a bad consent fail the document. Text that is not valid JSON still fails, in the
    // parser.
    decode_consent(v, out);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type value{};
    if (!decode(v, value)) return false;
    out = std::move(value);
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.elements().size());
    for (const Value& element : v.elements()) {
      // Each element is decoded in place inside the vector. On a failure the vector stays partly
      // filled, so the caller has to discard the target, as decode_document does.
      if (!decode(element, out.emplace_back())) return false;
    }
    return true;
  } else {
    static_assert(Record<T>);
    return decode_record(v, out, Repeats::fatal);
  }
}

}  // namespace

namespace detail {

std::expected<std::uint32_t, DecodeFailure> probe_version(const Value& root) {
  const Value* version = nullptr;
  if (root.is_object()) {
    if (root.count("version") != 1) return std::unexpected(DecodeFailure{});
    version = root.find_first("version");
  } else if (root.is_array() && root.elements().size() == 1) {
    // A one-element array such as [3] reports version 3; longer arrays are refused.
    version = &root.elements()[0];
  } else {
    return std::unexpected(DecodeFailure{});
  }
  std::uint32_t value = 0;
  if (!decode_integer(*version, value)) return std::unexpected(DecodeFailure{});
  return value;
}

template <class Document>
std::expected<Document, DecodeFailure> decode_document(const Value& root) {
  Document document;
  if (!decode(root, document)) return std::unexpected(DecodeFailure{});
  return document;
}

// The template body is in this source file, so other sources can link only against the types
// instantiated here.
template std::expected<PreferencesFile, DecodeFailure> decode_document(const Value&);
template std::expected<ScansFile, DecodeFailure> decode_document(const Value&);
template std::expected<BasketFile, DecodeFailure> decode_document(const Value&);

}  // namespace detail

std::expected<std::uint32_t, DecodeFailure> probe_version(std::string_view text) {
  const auto root = json::parse(text);
  if (!root) return std::unexpected(DecodeFailure{});
  return detail::probe_version(*root);
}

template <class Document>
std::expected<Document, DecodeFailure> decode_state_file(std::string_view text) {
  const auto root = json::parse(text);
  if (!root) return std::unexpected(DecodeFailure{});
  return detail::decode_document<Document>(*root);
}

template std::expected<PreferencesFile, DecodeFailure> decode_state_file(std::string_view);
template std::expected<ScansFile, DecodeFailure> decode_state_file(std::string_view);
template std::expected<BasketFile, DecodeFailure> decode_state_file(std::string_view);

std::string encode_state_file(const PreferencesFile& document) { return encode_document(document); }
std::string encode_state_file(const ScansFile& document) { return encode_document(document); }
std::string encode_state_file(const BasketFile& document) { return encode_document(document); }

}  // namespace tallowbee::persistence
