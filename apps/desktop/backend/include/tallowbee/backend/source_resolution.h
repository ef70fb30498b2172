// From what the page names (a drive by id, a pinned folder by pin id) to a path on a drive
// that is connected now, and the elevated-rescan steps that sit in the command layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/backend/storage_backend.h"
#include "tallowbee/commands/elevation.h"
#include "tallowbee/commands/overview.h"
#include "tallowbee/persistence/records.h"

namespace tallowbee::backend {

struct ResolvedSource {
  std::string drive_id;
  std::string root;  // the drive's mount path, or the pinned folder's current path
  persistence::ScanLocation location;
  std::optional<std::string> folder;  // the pinned folder's path; none for a drive
  commands::DriveType drive_type = commands::DriveType::Unknown;
};

// The caller holds the back-end lock and the store lock.
std::expected<ResolvedSource, std::string> resolve_source_location(
    StorageBackend& backend, const std::vector<persistence::PinnedFolder>& pins,
    const commands::SourceRef& source);

// The mount path joined with a relative path, with one backslash between them.
std::string join_mount_path(const std::string& mount_path, const std::string& relative_path);

// The pin's row, from the listed drives only: the folder is not looked at on disk.
commands::PinnedFolderSummary pinned_folder_summary(
    const persistence::PinnedFolder& pin, const std::vector<DriveListing>& listings,
    std::optional<commands::ScanRecordSummary> last_scan);

commands::ScanRecordSummary record_summary(persistence::CompletedScanSummary summary);

// The root of the source, for the commands that hand it to the shell. A demo drive or pin
// exists on no disk, though its path may name a real folder here ("C:\" above all).
std::expected<std::string, std::string> source_shell_path(BackendState& state,
                                                          const commands::SourceRef& source);
struct IconTarget {
  std::string root;
  commands::DriveType drive_type = commands::DriveType::Unknown;
};
std::expected<IconTarget, std::string> icon_target_for_drive(BackendState& state,
                                                             const std::string& drive_id);
// No path, and no error, when the pin does not resolve (its folder was deleted, say).
std::expected<std::optional<std::string>, std::string> icon_target_for_pin(BackendState& state,
                                                                           std::uint64_t pin_id);

// Merges the helper's results into the scan, records the new totals in "scans.json" and the
// location of a new scan id.
std::expected<commands::ElevatedRescanResult, std::string> finish_elevated_rescan(
    const std::string& scan_id, ElevatedResults results, BackendState& state);

}  // namespace tallowbee::backend
