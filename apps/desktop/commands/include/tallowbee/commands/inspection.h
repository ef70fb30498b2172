// The inspector's answer for one item: its metadata, its preview and whether Demo Mode made
// it. Declaration keys are fixed by the inspection module, not by this file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tallowbee/commands/preview.h"
#include "tallowbee/commands/wire.h"

namespace tallowbee::commands {

// Builds the inspector's answer as an ItemInspection, which joins ItemMetadata, an ItemPreview and
// the demo flag. Each struct or enum here is paired with a WireShape specialization that gives its
// keys or texts, and the outer shapes rest on the inner ones: ItemInspection on ItemMetadata, and
// that in turn on AccessStatus, CloudState and MediaMetadata. The structs only hold data, so a
// member added to one stays undescribed until it also gets a field in the matching shape.
enum class AccessStatus : std::uint8_t { Readable, Restricted, Unavailable };

template <>
struct WireShape<AccessStatus> {
  static constexpr TypeInfo info{"AccessStatus", declared_at(kInspectionModule, 44, 69)};
  // One text per enumerator, in declaration order: Restricted has the value 1 and "restricted"
  // stands at index 1. Add or move entries in both lists together.
  static constexpr auto names =
      std::to_array<std::string_view>({"readable", "restricted", "unavailable"});
};

enum class CloudState : std::uint8_t { Local, CloudOnly };

template <>
struct WireShape<CloudState> {
  static constexpr TypeInfo info{"CloudState", declared_at(kInspectionModule, 52, 69)};
  static constexpr auto names = std::to_array<std::string_view>({"local", "cloudOnly"});
};

struct ItemMetadata {
  std::string full_path{};
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  // An empty time stays distinct from 0, which read as epoch seconds is a real moment, the start
  // of 1 January 1970 UTC.
  std::optional<std::uint64_t> created_at_epoch_seconds{};
  std::optional<std::uint64_t> modified_at_epoch_seconds{};
  std::optional<std::uint64_t> accessed_at_epoch_seconds{};
  std::string file_type{};
  std::optional<std::string> owner{};
  // Starts as Unavailable, not Readable, so a record that was never filled in does not claim that
  // the item could be read.
  AccessStatus access = AccessStatus::Unavailable;
  CloudState cloud_state = CloudState::Local;
  bool compressed = false;
  bool sparse = false;
  std::optional<std::uint32_t> hard_link_count{};
  // Empty and MediaMetadata::Unavailable are different answers: the first carries no media entry,
  // the second names a medium and a reason.
  std::optional<MediaMetadata> media{};

  friend bool operator==(const ItemMetadata&, const ItemMetadata&) = default;
};

template <>
struct WireShape<ItemMetadata> {
  using M = ItemMetadata;
  static constexpr TypeInfo info{"ItemMetadata", declared_at(kInspectionModule, 59, 63)};
  static constexpr auto fields = json::FieldList{
      field("fullPath", &M::full_path),
      field("logicalBytes", &M::logical_bytes),
      field("sizeOnDiskBytes", &M::size_on_disk_bytes),
      field("createdAtEpochSeconds", &M::created_at_epoch_seconds),
      field("modifiedAtEpochSeconds", &M::modified_at_epoch_seconds),
      field("accessedAtEpochSeconds", &M::accessed_at_epoch_seconds),
      field("fileType", &M::file_type),
      field("owner", &M::owner),
      field("access", &M::access),
      field("cloudState", &M::cloud_state),
      field("compressed", &M::compressed),
      field("sparse", &M::sparse),
      // The doc texts speak of leaving these out; the writer still writes them, as null.
      field("hardLinkCount", &M::hard_link_count)
          .documented(" Omitted when the item is not a file or Windows could not report it."),
      field("media", &M::media).documented(" Present only for recognized audio and video files."),
  };
};

struct ItemInspection {
  ItemMetadata metadata{};
  ItemPreview preview{};
  bool demo_mode = false;

  friend bool operator==(const ItemInspection&, const ItemInspection&) = default;
};

template <>
struct WireShape<ItemInspection> {
  static constexpr TypeInfo info{"ItemInspection", declared_at(kInspectionModule, 80, 63)};
  static constexpr auto fields = json::FieldList{
      field("metadata", &ItemInspection::metadata),
      field("preview", &ItemInspection::preview),
      field("demoMode", &ItemInspection::demo_mode),
  };
};

}  // namespace tallowbee::commands
