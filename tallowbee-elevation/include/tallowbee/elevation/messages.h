// The messages of the elevation pipe: the main program's one HostMessage with its
// ElevatedScanRequest, and the HelperMessages that the scan helper streams back (progress,
// result trees node by node, unavailable targets, completion or failure).
//
// Every record is described once, by a PipeShape beside it: its name and its members in
// wire order. The exact writers and the strict readers (protocol.h) are derived from that
// one list, so the bytes one program writes are the members the other reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "tallowbee/json/fields.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::elevation {

// ---- Enumerations: wire texts in declaration order ----

enum class ElevatedScanMode : std::uint8_t { RestrictedTopUp, FullRoot };
// The storage side's kinds, under this wire's own names below.
using WireFileSystem = storage::FileSystemKind;
enum class WireNodeKind : std::uint8_t {
  Drive,
  Folder,
  File,
  Restricted,
  SymbolicLink,
  Junction,
  VolumeMountPoint,
  OtherLink
};
enum class WireScanStatus : std::uint8_t { Queued, Running, Completed, Cancelled, Failed };

template <class E>
struct EnumNames;

template <>
struct EnumNames<ElevatedScanMode> {
  static constexpr std::array<std::string_view, 2> names{"restrictedTopUp", "fullRoot"};
};
// ReFS is "reFs" on this wire; the page's contract spells it "refs". Both stay as they are.
template <>
struct EnumNames<WireFileSystem> {
  static constexpr std::array<std::string_view, 5> names{"ntfs", "reFs", "fat32", "exFat",
                                                         "other"};
};
template <>
struct EnumNames<WireNodeKind> {
  static constexpr std::array<std::string_view, 8> names{
      "drive", "folder", "file", "restricted", "symbolicLink", "junction", "volumeMountPoint",
      "otherLink"};
};
template <>
struct EnumNames<WireScanStatus> {
  static constexpr std::array<std::string_view, 5> names{"queued", "running", "completed",
                                                         "cancelled", "failed"};
};

template <class E>
constexpr std::string_view enum_name(E value) {
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// ---- Member descriptions ----

// One member of a record: the shared field core (its key the wire name) with the pipe's
// marks. A path member is written only when it is valid Unicode and read with the
// expectation "path string"; an index member names "usize" in its reading failures.
template <class Owner, class T>
struct PipeField : json::Field<Owner, T> {
  bool path = false;
  bool index = false;

  constexpr PipeField as_path() const {
    PipeField f = *this;
    f.path = true;
    return f;
  }
  constexpr PipeField as_index() const {
    PipeField f = *this;
    f.index = true;
    return f;
  }
};

template <class Owner, class T>
constexpr PipeField<Owner, T> pipe_field(std::string_view name, T Owner::*member) {
  return {{name, member}};
}

// Specialised once per record: `name` (as reading failures name it, "struct <name>"),
// `fields` in wire order, and for an alternative of a tagged message its `tag` value.
template <class T>
struct PipeShape;

// ---- The main program's request ----

struct ElevatedVolume {
  std::uint64_t used_bytes = 0;
  WireFileSystem file_system = WireFileSystem::Ntfs;
  friend bool operator==(const ElevatedVolume&, const ElevatedVolume&) = default;
};

struct ElevatedScanRequest {
  ElevatedScanMode mode = ElevatedScanMode::RestrictedTopUp;
  std::string root;
  // The root alone for a full-root scan; every Restricted folder in tree order for a top-up.
  std::vector<std::string> targets;
  // Only for a Drive root whose scan recorded the volume's usage.
  std::optional<ElevatedVolume> volume;
  friend bool operator==(const ElevatedScanRequest&, const ElevatedScanRequest&) = default;
};

// The one alternative of HostMessage, "scan".
struct ScanMessage {
  ElevatedScanRequest request;
  friend bool operator==(const ScanMessage&, const ScanMessage&) = default;
};
using HostMessage = std::variant<ScanMessage>;

template <>
struct PipeShape<ElevatedVolume> {
  static constexpr std::string_view name = "ElevatedVolume";
  static constexpr auto fields = json::FieldList{
      pipe_field("usedBytes", &ElevatedVolume::used_bytes),
      pipe_field("fileSystem", &ElevatedVolume::file_system),
  };
};
template <>
struct PipeShape<ElevatedScanRequest> {
  static constexpr std::string_view name = "ElevatedScanRequest";
  static constexpr auto fields = json::FieldList{
      pipe_field("mode", &ElevatedScanRequest::mode),
      pipe_field("root", &ElevatedScanRequest::root).as_path(),
      pipe_field("targets", &ElevatedScanRequest::targets).as_path(),
      pipe_field("volume", &ElevatedScanRequest::volume),
  };
};
template <>
struct PipeShape<ScanMessage> {
  static constexpr std::string_view name = "Scan";
  static constexpr std::string_view tag = "scan";
  static constexpr auto fields = json::FieldList{pipe_field("request", &ScanMessage::request)};
};

// ---- The helper's messages ----

struct WireFlags {
  bool cloud_only = false;
  bool compressed = false;
  bool sparse = false;
  bool deduplicated = false;
  friend bool operator==(const WireFlags&, const WireFlags&) = default;
};

struct WireIdentity {
  std::uint64_t volume_serial = 0;
  std::array<std::uint8_t, 16> file_id{};
  friend bool operator==(const WireIdentity&, const WireIdentity&) = default;
};

// One node of a result tree: its own measurement only, never a subtree total.
struct WireNode {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> parent_id;
  std::string path;
  WireNodeKind kind = WireNodeKind::Folder;
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  WireFlags flags;
  std::optional<WireIdentity> identity;
  std::optional<std::string> link_target;
  std::uint64_t modified_at_epoch_seconds = 0;
  friend bool operator==(const WireNode&, const WireNode&) = default;
};

// HelperEvent's one alternative, "progress": the scan of one target.
struct ProgressEvent {
  std::uint64_t target_index = 0;
  std::string current_path;
  std::uint64_t files_discovered = 0;
  std::uint64_t folders_discovered = 0;
  std::uint64_t bytes_measured = 0;
  std::uint64_t inaccessible_item_count = 0;
  std::uint64_t elapsed_millis = 0;
  WireScanStatus status = WireScanStatus::Queued;
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};
using HelperEvent = std::variant<ProgressEvent>;

namespace helper {

struct Event {
  HelperEvent event;
  friend bool operator==(const Event&, const Event&) = default;
};
struct TreeStart {
  std::uint64_t target_index = 0;
  std::optional<WireFileSystem> file_system;
  friend bool operator==(const TreeStart&, const TreeStart&) = default;
};
struct Node {
  std::uint64_t target_index = 0;
  WireNode node;
  friend bool operator==(const Node&, const Node&) = default;
};
struct TreeEnd {
  std::uint64_t target_index = 0;
  friend bool operator==(const TreeEnd&, const TreeEnd&) = default;
};
struct TargetUnavailable {
  std::uint64_t target_index = 0;
  friend bool operator==(const TargetUnavailable&, const TargetUnavailable&) = default;
};
struct Complete {
  friend bool operator==(const Complete&, const Complete&) = default;
};
struct Failure {
  std::string message;
  friend bool operator==(const Failure&, const Failure&) = default;
};

}  // namespace helper

using HelperMessage = std::variant<helper::Event, helper::TreeStart, helper::Node,
                                   helper::TreeEnd, helper::TargetUnavailable, helper::Complete,
                                   helper::Failure>;

// The names that reading failures give the two tagged unions.
template <class Union>
struct UnionName;
template <>
struct UnionName<HostMessage> {
  static constexpr std::string_view value = "HostMessage";
};
template <>
struct UnionName<HelperMessage> {
  static constexpr std::string_view value = "HelperMessage";
};
template <>
struct UnionName<HelperEvent> {
  static constexpr std::string_view value = "HelperEvent";
};

template <>
struct PipeShape<WireFlags> {
  static constexpr std::string_view name = "WireFlags";
  static constexpr auto fields = json::FieldList{
      pipe_field("cloudOnly", &WireFlags::cloud_only),
      pipe_field("compressed", &WireFlags::compressed),
      pipe_field("sparse", &WireFlags::sparse),
      pipe_field("deduplicated", &WireFlags::deduplicated),
  };
};
template <>
struct PipeShape<WireIdentity> {
  static constexpr std::string_view name = "WireIdentity";
  static constexpr auto fields = json::FieldList{
      pipe_field("volumeSerial", &WireIdentity::volume_serial),
      pipe_field("fileId", &WireIdentity::file_id),
  };
};
template <>
struct PipeShape<WireNode> {
  static constexpr std::string_view name = "WireNode";
  static constexpr auto fields = json::FieldList{
      pipe_field("id", &WireNode::id),
      pipe_field("parentId", &WireNode::parent_id),
      pipe_field("path", &WireNode::path).as_path(),
      pipe_field("kind", &WireNode::kind),
      pipe_field("logicalBytes", &WireNode::logical_bytes),
      pipe_field("sizeOnDiskBytes", &WireNode::size_on_disk_bytes),
      pipe_field("flags", &WireNode::flags),
      pipe_field("identity", &WireNode::identity),
      pipe_field("linkTarget", &WireNode::link_target).as_path(),
      pipe_field("modifiedAtEpochSeconds", &WireNode::modified_at_epoch_seconds),
  };
};
template <>
struct PipeShape<ProgressEvent> {
  static constexpr std::string_view name = "Progress";
  static constexpr std::string_view tag = "progress";
  static constexpr auto fields = json::FieldList{
      pipe_field("targetIndex", &ProgressEvent::target_index).as_index(),
      pipe_field("currentPath", &ProgressEvent::current_path).as_path(),
      pipe_field("filesDiscovered", &ProgressEvent::files_discovered),
      pipe_field("foldersDiscovered", &ProgressEvent::folders_discovered),
      pipe_field("bytesMeasured", &ProgressEvent::bytes_measured),
      pipe_field("inaccessibleItemCount", &ProgressEvent::inaccessible_item_count),
      pipe_field("elapsedMillis", &ProgressEvent::elapsed_millis),
      pipe_field("status", &ProgressEvent::status),
  };
};
template <>
struct PipeShape<helper::Event> {
  static constexpr std::string_view name = "Event";
  static constexpr std::string_view tag = "event";
  static constexpr auto fields = json::FieldList{pipe_field("event", &helper::Event::event)};
};
template <>
struct PipeShape<helper::TreeStart> {
  static constexpr std::string_view name = "TreeStart";
  static constexpr std::string_view tag = "treeStart";
  static constexpr auto fields = json::FieldList{
      pipe_field("targetIndex", &helper::TreeStart::target_index).as_index(),
      pipe_field("fileSystem", &helper::TreeStart::file_system),
  };
};
template <>
struct PipeShape<helper::Node> {
  static constexpr std::string_view name = "Node";
  static constexpr std::string_view tag = "node";
  static constexpr auto fields = json::FieldList{
      pipe_field("targetIndex", &helper::Node::target_index).as_index(),
      pipe_field("node", &helper::Node::node),
  };
};
template <>
struct PipeShape<helper::TreeEnd> {
  static constexpr std::string_view name = "TreeEnd";
  static constexpr std::string_view tag = "treeEnd";
  static constexpr auto fields =
      json::FieldList{pipe_field("targetIndex", &helper::TreeEnd::target_index).as_index()};
};
template <>
struct PipeShape<helper::TargetUnavailable> {
  static constexpr std::string_view name = "TargetUnavailable";
  static constexpr std::string_view tag = "targetUnavailable";
  static constexpr auto fields =
      json::FieldList{pipe_field("targetIndex", &helper::TargetUnavailable::target_index).as_index()};
};
template <>
struct PipeShape<helper::Complete> {
  static constexpr std::string_view name = "Complete";
  static constexpr std::string_view tag = "complete";
  static constexpr auto fields = json::FieldList{};
};
template <>
struct PipeShape<helper::Failure> {
  static constexpr std::string_view name = "Failure";
  static constexpr std::string_view tag = "failure";
  static constexpr auto fields = json::FieldList{pipe_field("message", &helper::Failure::message)};
};

// Each list names every member of its record: one left out would never cross the pipe.
static_assert(json::names_every_member<ElevatedVolume>(PipeShape<ElevatedVolume>::fields));
static_assert(
    json::names_every_member<ElevatedScanRequest>(PipeShape<ElevatedScanRequest>::fields));
static_assert(json::names_every_member<ScanMessage>(PipeShape<ScanMessage>::fields));
static_assert(json::names_every_member<WireFlags>(PipeShape<WireFlags>::fields));
static_assert(json::names_every_member<WireIdentity>(PipeShape<WireIdentity>::fields));
static_assert(json::names_every_member<WireNode>(PipeShape<WireNode>::fields));
static_assert(json::names_every_member<ProgressEvent>(PipeShape<ProgressEvent>::fields));
static_assert(json::names_every_member<helper::Event>(PipeShape<helper::Event>::fields));
static_assert(json::names_every_member<helper::TreeStart>(PipeShape<helper::TreeStart>::fields));
static_assert(json::names_every_member<helper::Node>(PipeShape<helper::Node>::fields));
static_assert(json::names_every_member<helper::TreeEnd>(PipeShape<helper::TreeEnd>::fields));
static_assert(json::names_every_member<helper::TargetUnavailable>(
    PipeShape<helper::TargetUnavailable>::fields));
static_assert(json::names_every_member<helper::Complete>(PipeShape<helper::Complete>::fields));
static_assert(json::names_every_member<helper::Failure>(PipeShape<helper::Failure>::fields));

}  // namespace tallowbee::elevation
