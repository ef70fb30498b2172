// Wire types of the drives overview: how the page names a source, and what it is told about a
// pinned folder and a location's last completed scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tallowbee/commands/wire.h"
#include "tallowbee/persistence/records.h"

namespace tallowbee::commands {

namespace source_ref {
// Defines what the page and the drives overview tell each other about storage sources. A SourceRef
// holds either a drive's text id or a pinned folder's number, and PinnedFolderSummary carries the
// same kind of pin_id, so a listed folder can be named again in a SourceRef. PinFolderRequest has
// no id, only the path to pin. The summary embeds an optional ScanRecordSummary, whose shape is
// therefore specialized ahead of it. The types hold data and check nothing themselves.
struct Drive {
  std::string drive_id{};
  friend bool operator==(const Drive&, const Drive&) = default;
};

struct PinnedFolder {
  std::uint64_t pin_id = 0;
  friend bool operator==(const PinnedFolder&, const PinnedFolder&) = default;
};
}  // namespace source_ref

struct SourceRef {
  using Drive = source_ref::Drive;
  using PinnedFolder = source_ref::PinnedFolder;
  // value{} builds the first alternative, so a fresh SourceRef is a Drive with an empty drive_id,
  // not a reference to nothing. Reordering the alternatives would change that default.
  std::variant<Drive, PinnedFolder> value{};

  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

template <>
struct WireShape<SourceRef> {
  static constexpr TypeInfo info{
      "SourceRef", declared_here(kOverviewModule),
      " A storage source as the front end refers to it: either a drive by its id or a pinned\n"
      " folder by its pin id."};
  static constexpr std::string_view tag = "kind";
  // The text under the tag tells which alternative is meant: pin 7 has the kind "pinnedFolder" and
  // a pinId of 7, with no driveId.
  static constexpr auto alternatives = json::FieldList{
      alternative<SourceRef::Drive>("drive", field("driveId", &SourceRef::Drive::drive_id)),
      alternative<SourceRef::PinnedFolder>("pinnedFolder",
                                           field("pinId", &SourceRef::PinnedFolder::pin_id)),
  };
};

// The store's own summary of a completed scan, described here as the page receives it.
using ScanRecordSummary = persistence::CompletedScanSummary;

// The alias names the store's own struct, so this specialization belongs to
// persistence::CompletedScanSummary itself. Renaming a listed member there stops this list from
// compiling, while a member added there goes undescribed until it gets a field here.
template <>
struct WireShape<ScanRecordSummary> {
  static constexpr TypeInfo info{
      "ScanRecordSummary", declared_here(kOverviewModule),
      " The persisted metadata of a location's last completed scan: the front end's view of\n"
      " one completed-scan record of the local store."};
  static constexpr auto fields = json::FieldList{
      field("scannedAtEpochSeconds", &ScanRecordSummary::scanned_at_epoch_seconds),
      field("measuredBytes", &ScanRecordSummary::measured_bytes),
      field("unknownBytes", &ScanRecordSummary::unknown_bytes),
      field("fileCount", &ScanRecordSummary::file_count),
      field("folderCount", &ScanRecordSummary::folder_count),
      field("restrictedCount", &ScanRecordSummary::restricted_count),
  };
};

struct PinnedFolderSummary {
  std::uint64_t pin_id = 0;
  std::string name{};
  std::string path{};
  std::optional<std::string> drive_id{};
  bool available = false;
  // Empty means there is no completed scan to show, which differs from a summary whose counts are
  // all 0.
  std::optional<ScanRecordSummary> last_scan{};

  friend bool operator==(const PinnedFolderSummary&, const PinnedFolderSummary&) = default;
};

template <>
struct WireShape<PinnedFolderSummary> {
  static constexpr TypeInfo info{"PinnedFolderSummary", declared_here(kOverviewModule)};
  static constexpr auto fields = json::FieldList{
      field("pinId", &PinnedFolderSummary::pin_id),
      field("name", &PinnedFolderSummary::name)
          .documented(" The folder's own name, used as the row title."),
      field("path", &PinnedFolderSummary::path)
          .documented(
              " The folder's current absolute path, with the drive letter it has today; while\n"
              " its source is not connected, the last known path."),
      field("driveId", &PinnedFolderSummary::drive_id)
          .documented(" The drive that currently hosts the folder; null while its source is absent."),
      field("available", &PinnedFolderSummary::available),
      field("lastScan", &PinnedFolderSummary::last_scan),
  };
};

struct PinFolderRequest {
  std::string path{};

  friend bool operator==(const PinFolderRequest&, const PinFolderRequest&) = default;
};

template <>
struct WireShape<PinFolderRequest> {
  static constexpr TypeInfo info{"PinFolderRequest", declared_here(kOverviewModule)};
  static constexpr auto fields = json::FieldList{field("path", &PinFolderRequest::path)};
};

}  // namespace tallowbee::commands
