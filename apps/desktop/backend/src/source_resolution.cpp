/*
 * Turns a reference to a drive or a pinned folder into a concrete place: a drive id, a root path,
 * a location for the saved records and a drive type. resolve_source_location matches the reference
 * against the drives the back end lists, and with_resolution runs it under the two state locks for
 * the lookups that need a path or an icon. Those lookups differ in what they make of a failure.
 * The summary functions shape saved pins and scans for display, with the same pin matching and
 * path joining. finish_elevated_rescan merges elevated results, reads the new totals and records
 * them, in that order.
 */
#include "tallowbee/backend/source_resolution.h"

#include <algorithm>

#include "tallowbee/backend/convert.h"
#include "tallowbee/backend/real_backend.h"
#include "tallowbee/backend/scan_routes.h"
#include "tallowbee/persistence/store.h"
#include "tallowbee/storage/scan.h"

namespace tallowbee::backend {
namespace {

// The result points into `listings`, so it lasts only while that vector stays alive and unchanged.
// Null means that no listed drive matches the pin's source; with several matches the first one
// wins.
const DriveListing* listing_of_pin(const std::vector<DriveListing>& listings,
                                   const persistence::PinnedFolder& pin) {
  auto found = std::ranges::find_if(listings, [&](const DriveListing& listing) {
    return persistence::source_key_matches(listing.source, pin.source);
  });
  return found == listings.end() ? nullptr : &*found;
}

// Both locks for one resolution, released store first.
template <class F>
auto with_resolution(BackendState& state, const commands::SourceRef& source, F&& done)
    -> decltype(done(std::declval<std::expected<ResolvedSource, std::string>>())) {
  // Back end before store: code that takes both must keep one order, or two threads can each hold
  // the lock the other waits for. If the store refuses, the early return lets go of the back end
  // through its guard.
  auto backend = lock_backend(state);
  if (!backend) return std::unexpected(std::move(backend).error());
  auto store = lock_store(state);
  if (!store) return std::unexpected(std::move(store).error());
  // The pins are read in place inside the store, so its lock has to last until this call returns.
  auto resolved = resolve_source_location(**backend, (*store)->preferences.pinned_folders, source);
  store->release();
  backend->release();
  // `done` runs with both locks free. It also receives a failed resolution and decides what that
  // means, but a lock failure returns above without reaching it.
  return done(std::move(resolved));
}

}  // namespace

// Adds a separator only where one is lacking: `C:\` with `Users` gives `C:\Users`, and `C:\mnt`
// with `Users` gives `C:\mnt\Users`. An empty relative path stands for the mount itself, which
// keeps its trailing backslash if it has one.
std::string join_mount_path(const std::string& mount_path, const std::string& relative_path) {
  if (relative_path.empty()) return mount_path;
  if (mount_path.ends_with('\\')) return mount_path + relative_path;
  return mount_path + "\\" + relative_path;
}

std::expected<ResolvedSource, std::string> resolve_source_location(
    StorageBackend& backend, const std::vector<persistence::PinnedFolder>& pins,
    const commands::SourceRef& source) {
  auto listings = backend.drives();
  if (!listings) return std::unexpected(std::move(listings).error());
  if (const auto* drive = std::get_if<commands::SourceRef::Drive>(&source.value)) {
    const DriveListing* listing = find_source_by_id(*listings, drive->drive_id);
    if (listing == nullptr) return std::unexpected(std::string("That drive is not connected right now"));
    // A whole drive has no folder of its own, hence the nullopt; its root is the mount path as
    // listed.
    return ResolvedSource{listing->summary.id, listing->summary.mount_path,
                          persistence::scan_location_for_source(listing->source), std::nullopt,
                          listing->summary.drive_type};
  }
  // std::get throws if the reference holds neither of the two kinds, so a new kind of source needs
  // its own branch before this line.
  const auto pin_id = std::get<commands::SourceRef::PinnedFolder>(source.value).pin_id;
  auto pin = std::ranges::find(pins, pin_id, &persistence::PinnedFolder::id);
  if (pin == pins.end()) return std::unexpected(std::string("That folder is no longer pinned"));
  const DriveListing* listing = listing_of_pin(*listings, *pin);
  if (listing == nullptr) {
    // Without a listing there is no current mount path to join, so the message falls back on the
    // path saved with the pin.
    return std::unexpected("The drive holding " + pin->display_path + " is not connected right now");
  }
  auto located =
      backend.locate_folder(join_mount_path(listing->summary.mount_path, pin->relative_path));
  if (!located) return std::unexpected(std::move(located).error());
  // The root and drive id come from what locate_folder found, while the saved location keeps the
  // pin's own source and relative path. That keeps records tied to the pin and not to where the
  // drive is mounted now.
  return ResolvedSource{located->drive_id, located->folder,
                        persistence::ScanLocation{pin->source, pin->relative_path},
                        located->folder, listing->summary.drive_type};
}

commands::ScanRecordSummary record_summary(persistence::CompletedScanSummary summary) {
  // The summary came in by value, so only this copy is changed. A figure added to the summary must
  // be added to this list as well to pass through page_number.
  for (std::uint64_t* figure :
       {&summary.scanned_at_epoch_seconds, &summary.measured_bytes, &summary.unknown_bytes,
        &summary.file_count, &summary.folder_count, &summary.restricted_count}) {
    *figure = page_number(*figure);
  }
  return summary;
}

commands::PinnedFolderSummary pinned_folder_summary(
    const persistence::PinnedFolder& pin, const std::vector<DriveListing>& listings,
    std::optional<commands::ScanRecordSummary> last_scan) {
  const DriveListing* listing = listing_of_pin(listings, pin);
  // A listed drive gives the path under its present mount, so a pin of `Photos` on a drive now at
  // `E:\` shows `E:\Photos`, whatever path was saved. Either choice goes through shown_text.
  const std::string path =
      shown_text(listing ? join_mount_path(listing->summary.mount_path, pin.relative_path)
                         : pin.display_path);
  commands::PinnedFolderSummary row;
  row.pin_id = pin.id;
  const std::string_view name = storage::file_name_of_path(path);
  // `name` is a view into `path`, so it is copied here. A path with no last component is shown
  // whole instead of as a blank name.
  row.name = name.empty() ? path : std::string(name);
  row.path = path;
  if (listing) row.drive_id = listing->summary.id;
  // A drive can be listed yet offline: the row then has a drive id but is not available.
  row.available = listing && listing->summary.online;
  row.last_scan = last_scan;
  return row;
}

std::expected<std::string, std::string> source_shell_path(BackendState& state,
                                                          const commands::SourceRef& source) {
  auto root = with_resolution(state, source,
                              [](std::expected<ResolvedSource, std::string> resolved)
                                  -> std::expected<std::string, std::string> {
                                if (!resolved) return std::unexpected(std::move(resolved).error());
                                return std::move(resolved->root);
                              });
  // Checked after resolving, so a source that cannot be resolved reports its own error in Demo
  // Mode too.
  if (root && state.demo_mode()) return std::unexpected(std::string(kDemoNotOnDiskText));
  return root;
}

std::expected<IconTarget, std::string> icon_target_for_drive(BackendState& state,
                                                             const std::string& drive_id) {
  return with_resolution(state, commands::SourceRef{commands::SourceRef::Drive{drive_id}},
                         [](std::expected<ResolvedSource, std::string> resolved)
                             -> std::expected<IconTarget, std::string> {
                           if (!resolved) return std::unexpected(std::move(resolved).error());
                           return IconTarget{std::move(resolved->root), resolved->drive_type};
                         });
}

std::expected<std::optional<std::string>, std::string> icon_target_for_pin(BackendState& state,
                                                                           std::uint64_t pin_id) {
  return with_resolution(
      state, commands::SourceRef{commands::SourceRef::PinnedFolder{pin_id}},
      [](std::expected<ResolvedSource, std::string> resolved)
          -> std::expected<std::optional<std::string>, std::string> {
        // A pin that does not resolve is a successful empty answer here, unlike the drive version
        // above, which passes the error on. Only a lock failure comes back as an error.
        if (!resolved) return std::optional<std::string>{};
        return std::optional<std::string>{std::move(resolved->root)};
      });
}

std::expected<commands::ElevatedRescanResult, std::string> finish_elevated_rescan(
    const std::string& scan_id, ElevatedResults results, BackendState& state) {
  // Read before the merge, so a scan without a known location stops here with its results still
  // unmerged.
  auto location = scan_location(state, scan_id);
  if (!location) return std::unexpected(std::move(location).error());
  // The lambda bounds the lock: its guard ends on return, so the next step can take the back end
  // again without blocking on itself. Other commands may run between the two holds.
  std::expected<ElevatedMergeOutcome, std::string> merged = [&] {
    auto backend = lock_backend(state);
    if (!backend) return std::expected<ElevatedMergeOutcome, std::string>(
        std::unexpected(std::move(backend).error()));
    return (*backend)->merge_elevated_results(scan_id, std::move(results));
  }();
  if (!merged) return std::unexpected(std::move(merged).error());
  std::expected<ScanTotals, std::string> totals = [&] {
    auto backend = lock_backend(state);
    if (!backend) return std::expected<ScanTotals, std::string>(
        std::unexpected(std::move(backend).error()));
    return (*backend)->scan_summary(merged->scan_id);
  }();
  if (!totals) return std::unexpected(std::move(totals).error());
  // The recorder gets a clone because the original location may be moved from below.
  ScanCompletionRecorder(persistence::clone_scan_location(*location), state.store(),
                         state.scan_routes())(merged->scan_id, *totals);
  // A merge can answer with a new scan id, which has no location yet. If the id is unchanged, the
  // lookup at the top has already shown that one is recorded.
  if (merged->scan_id != scan_id) {
    auto recorded = record_scan_location(state, merged->scan_id, std::move(*location));
    if (!recorded) return std::unexpected(std::move(recorded).error());
  }
  return commands::ElevatedRescanResult{merged->scan_id, commands::ElevatedRescanStatus::Merged,
                                        merged->measured_path_count,
                                        merged->remaining_restricted_count,
                                        merged->includes_administrator_measurements};
}

}  // namespace tallowbee::backend
