// Wire types of drives and of the life of a scan: the drive list, starting a scan or a rescan
// of one folder, progress snapshots and the list of scans the program knows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tallowbee/commands/overview.h"
#include "tallowbee/commands/wire.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::commands {

// Gives drives and scans their C++ shape and pairs each type with a WireShape specialisation, from
// which the JSON writer and the argument decoder work. The scan id ties the types together:
// StartScanResponse hands it out, and RescanPathRequest, ScanProgress and ScanListing name a scan
// by it. ScanListing nests a ScanSource, which says where the scan began, and the latest
// ScanProgress. Enumerators become wire names by position, so an enumeration and its names array
// have to change together. The structs carry no logic beyond memberwise equality.
enum class DriveType : std::uint8_t {
  HardDrive,
  Ssd,
  Nvme,
  Removable,
  Network,
  CdRom,
  RamDisk,
  Unknown,
};

template <>
struct WireShape<DriveType> {
  // declared_here records the position of this very call, because its source_location default is
  // evaluated at the caller. Moving the line therefore changes the location in the type
  // description; the file part is cut to "tallowbee/commands/scan.h".
  static constexpr TypeInfo info{
      "DriveType", declared_here(kStorageModule),
      " A category of storage hardware meant for the user. Fixed drives are refined with\n"
      " Windows storage properties; the remaining values mirror the scanner's drive category."};
  // wire_name indexes this array with the enumerator's value: CdRom is 5, so it yields names[5],
  // "cdRom". An entry too few would leave Unknown (7) with an empty name, and two swapped entries
  // would compile and mislabel both kinds.
  static constexpr auto names = std::to_array<std::string_view>(
      {"hardDrive", "ssd", "nvme", "removable", "network", "cdRom", "ramDisk", "unknown"});
};

// The storage side's kinds; the page spells ReFS "refs" (the elevation pipe "reFs").
using FileSystem = storage::FileSystemKind;

template <>
struct WireShape<FileSystem> {
  static constexpr TypeInfo info{"FileSystem", declared_here(kStorageModule)};
  // The order has to follow storage::FileSystemKind, which is declared in another header. A kind
  // inserted there shifts the names here without a compile error.
  static constexpr auto names =
      std::to_array<std::string_view>({"ntfs", "refs", "fat32", "exFat", "other"});
};

// One row of the drive list. The defaults describe a drive about which nothing is known: other
// file system, unknown type, zero sizes, offline, no earlier scan. The three sizes are carried
// side by side; nothing here derives one from another or checks their sum.
struct DriveSummary {
  std::string id{};
  std::string name{};
  std::string mount_path{};
  FileSystem file_system = FileSystem::Other;
  DriveType drive_type = DriveType::Unknown;
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t available_bytes = 0;
  bool online = false;
  std::optional<ScanRecordSummary> last_scan{};

  // The defaulted comparison covers every member, including ones added later, but each member type
  // needs its own equality, or this operator is deleted.
  friend bool operator==(const DriveSummary&, const DriveSummary&) = default;
};

template <>
struct WireShape<DriveSummary> {
  static constexpr TypeInfo info{"DriveSummary", declared_here(kStorageModule)};
  // Member pointers tie keys to members, so renaming a C++ member leaves the wire key as it is. A
  // new struct member needs an entry here to reach the page.
  static constexpr auto fields = json::FieldList{
      field("id", &DriveSummary::id),
      field("name", &DriveSummary::name),
      field("mountPath", &DriveSummary::mount_path),
      field("fileSystem", &DriveSummary::file_system),
      field("driveType", &DriveSummary::drive_type),
      field("totalBytes", &DriveSummary::total_bytes),
      field("usedBytes", &DriveSummary::used_bytes),
      field("availableBytes", &DriveSummary::available_bytes),
      field("online", &DriveSummary::online)
          .documented(
              " False while the source cannot be reached, for example a disconnected network\n"
              " drive."),
      field("lastScan", &DriveSummary::last_scan)
          .documented(
              " The last completed scan of the whole drive, from the persisted metadata; null\n"
              " when there is none."),
  };
};

// The target is itself a tagged union, so a whole request reads
// {"target":{"kind":"drive","driveId":"C"}}.
struct StartScanRequest {
  SourceRef target{};

  friend bool operator==(const StartScanRequest&, const StartScanRequest&) = default;
};

template <>
struct WireShape<StartScanRequest> {
  static constexpr TypeInfo info{"StartScanRequest", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{field("target", &StartScanRequest::target)};
};

struct StartScanResponse {
  std::string scan_id{};
  std::string drive_id{};

  friend bool operator==(const StartScanResponse&, const StartScanResponse&) = default;
};

template <>
struct WireShape<StartScanResponse> {
  static constexpr TypeInfo info{"StartScanResponse", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("scanId", &StartScanResponse::scan_id),
      field("driveId", &StartScanResponse::drive_id),
  };
};

// Names the folder by its node number, not by a path. A node number has meaning only together with
// the scan_id beside it, and 0 is an ordinary value, not a sign of absence.
struct RescanPathRequest {
  std::string scan_id{};
  std::uint64_t node_id = 0;

  friend bool operator==(const RescanPathRequest&, const RescanPathRequest&) = default;
};

template <>
struct WireShape<RescanPathRequest> {
  static constexpr TypeInfo info{"RescanPathRequest", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("scanId", &RescanPathRequest::scan_id),
      field("nodeId", &RescanPathRequest::node_id),
  };
};

// The scanner's six scan states, in the same order; its running state travels as "scanning".
enum class ScanStatus : std::uint8_t { Queued, Scanning, Completed, Cancelled, Failed, Stale };

template <>
struct WireShape<ScanStatus> {
  static constexpr TypeInfo info{"ScanStatus", declared_here(kStorageModule)};
  // Looked up by position, so Cancelled (3) gives "cancelled". A reordering has to be made in the
  // enumeration and here at once.
  static constexpr auto names = std::to_array<std::string_view>(
      {"queued", "scanning", "completed", "cancelled", "failed", "stale"});
};

// A snapshot stands on its own: it carries the scan id and the status beside the counters, so a
// reader needs no earlier message to tell which scan it belongs to or whether that scan has ended.
struct ScanProgress {
  std::string scan_id{};
  std::string current_path{};
  std::uint64_t files_discovered = 0;
  std::uint64_t folders_discovered = 0;
  std::uint64_t bytes_measured = 0;
  std::uint64_t inaccessible_item_count = 0;
  std::uint64_t elapsed_millis = 0;
  ScanStatus status = ScanStatus::Queued;

  friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

template <>
struct WireShape<ScanProgress> {
  static constexpr TypeInfo info{"ScanProgress", declared_here(kStorageModule)};
  // The three item counters are marked with count(), so their description names the platform's
  // size type; bytes and milliseconds stay plain 64-bit integers. count() returns a changed copy,
  // which lets it be chained inside a constexpr list.
  static constexpr auto fields = json::FieldList{
      field("scanId", &ScanProgress::scan_id),
      field("currentPath", &ScanProgress::current_path),
      field("filesDiscovered", &ScanProgress::files_discovered).count(),
      field("foldersDiscovered", &ScanProgress::folders_discovered).count(),
      field("bytesMeasured", &ScanProgress::bytes_measured),
      field("inaccessibleItemCount", &ScanProgress::inaccessible_item_count).count(),
      field("elapsedMillis", &ScanProgress::elapsed_millis),
      field("status", &ScanProgress::status),
  };
};

// The drive id is present for folder scans too. A scan of the whole drive C is
// {"driveId":"C","folderPath":null,"pinId":null}; a scan started from a pinned row fills the two
// optional members as well.
struct ScanSource {
  std::string drive_id{};
  std::optional<std::string> folder_path{};
  std::optional<std::uint64_t> pin_id{};

  friend bool operator==(const ScanSource&, const ScanSource&) = default;
};

template <>
struct WireShape<ScanSource> {
  static constexpr TypeInfo info{
      "ScanSource", declared_here(kStorageModule),
      " Where a scan was started from, so that the drives overview can associate a running or\n"
      " finished scan with its row again after the user navigates away and back, or after the\n"
      " web view is mounted anew."};
  static constexpr auto fields = json::FieldList{
      field("driveId", &ScanSource::drive_id),
      field("folderPath", &ScanSource::folder_path)
          .documented(" The scanned folder of a pinned-folder scan; null for a whole drive."),
      field("pinId", &ScanSource::pin_id)
          .documented(
              " The pin the scan was started from, when the target was a pinned-folder row;\n"
              " null otherwise."),
  };
};

// The id travels twice, as scanId and as progress.scanId. They are independent members, so whoever
// fills a listing sets both.
struct ScanListing {
  std::string scan_id{};
  ScanSource source{};
  // Gives the start order as a number because ids do not sort that way: as text, "scan-10" comes
  // before "scan-2".
  std::uint64_t sequence = 0;
  ScanProgress progress{};

  friend bool operator==(const ScanListing&, const ScanListing&) = default;
};

template <>
struct WireShape<ScanListing> {
  static constexpr TypeInfo info{
      "ScanListing", declared_here(kStorageModule),
      " One scan that the program knows about in its current run, with its latest progress\n"
      " snapshot."};
  static constexpr auto fields = json::FieldList{
      field("scanId", &ScanListing::scan_id),
      field("source", &ScanListing::source),
      field("sequence", &ScanListing::sequence)
          .documented(
              " Start order within the program's current run; a higher value is a newer scan."),
      field("progress", &ScanListing::progress),
  };
};

}  // namespace tallowbee::commands
