/*
 * Creates, refreshes and removes the simulated scans held in a DemoWorld and produces their
 * progress reports. Starting a scan copies a drive's tree, or rebuilds one folder of it under new
 * ids, and registers the result under a fresh scan id; a rescan registers another scan and leaves
 * the old entry in place. The start record from registration becomes queued, scanning and
 * completed snapshots, which the timer hands to callbacks at once or after a delay. Counts and
 * byte totals come from the in-memory trees, not from a disk.
 */
#include "tallowbee/demo/scans.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <system_error>
#include <thread>

#include "tallowbee/backend/convert.h"
#include "tallowbee/backend/fault.h"
#include "tallowbee/storage/basket.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::demo {
namespace {

using storage::NodeKind;

// Reported as the elapsed time of each completed demo scan, whatever delay the timer really used.
constexpr std::uint64_t kDemoElapsedMillis = 1250;
// The record stores the status as one less than the enum value, and scan_progress_from_demo adds
// the one back, so both places must change together.
constexpr std::uint8_t kCompletedStatusCode = static_cast<std::uint8_t>(commands::ScanStatus::Completed);

DemoStartRecord start_record(std::string scan_id, std::string drive_id, std::string root,
                             const backend::ScanTotals& summary) {
  return {std::move(scan_id),     std::move(drive_id),      std::move(root),
          summary.file_count,     summary.folder_count,     summary.measured_bytes,
          summary.restricted_count, kDemoElapsedMillis,
          static_cast<std::uint8_t>(kCompletedStatusCode - 1)};
}

DemoStartRecord register_drive_copy(DemoWorld& world, const DemoDrive& drive) {
  // A copy first: registering changes the world the drive lives in.
  DemoDrive copy = drive;
  return register_demo_scan(world, std::move(copy.id), std::move(copy.root), std::move(copy.tree),
                            std::move(copy.metadata), copy.preset_selection);
}

}  // namespace

// Splits the root's on-disk size into measured and unknown bytes. A drive node counts as a folder;
// restricted entries and unknown space are in neither the file nor the folder count.
backend::ScanTotals summarize_demo_tree(const storage::StorageTree& tree) {
  backend::ScanTotals summary;
  const auto& nodes = tree.nodes;
  if (tree.unknown_space_id && nodes.contains(*tree.unknown_space_id)) {
    summary.unknown_bytes = nodes.accounted_size(*tree.unknown_space_id).size_on_disk_bytes;
  }
  if (nodes.contains(tree.root_id)) {
    const std::uint64_t root = nodes.accounted_size(tree.root_id).size_on_disk_bytes;
    // Guards the unsigned subtraction: a root of 100 with 30 unknown gives 70 measured, while a
    // root of 20 with 30 unknown gives 0 instead of wrapping.
    summary.measured_bytes = root > summary.unknown_bytes ? root - summary.unknown_bytes : 0;
  }
  for (NodeId id = 0; id < nodes.size(); ++id) {
    const auto variant = nodes.kind(id).variant();
    if (variant == NodeKind::Variant::File) ++summary.file_count;
    if (variant == NodeKind::Variant::Drive || variant == NodeKind::Variant::Folder) {
      ++summary.folder_count;
    }
  }
  summary.restricted_count = tree.restricted_count;
  return summary;
}

std::vector<DemoDriveSummary> list_demo_drives(const DemoWorld& world) {
  std::vector<DemoDriveSummary> drives;
  for (const DemoDrive& drive : world.drives) drives.push_back(drive);
  return drives;
}

// Compares normalized forms. Nodes of kind drive are passed over, so the root of a drive's tree
// cannot match, and among several matches the lowest id wins.
std::optional<NodeId> find_demo_folder_by_path(const storage::StorageNodes& nodes,
                                               std::string_view path) {
  const auto wanted = storage::normalize_windows_path(path);
  for (NodeId id = 0; id < nodes.size(); ++id) {
    if (nodes.kind(id) != NodeKind::folder()) continue;
    if (storage::normalize_windows_path(nodes.path(id)) == wanted) return id;
  }
  return std::nullopt;
}

// Searches the drives in world order and returns the path as the tree spells it, not as the caller
// wrote it.
DemoResult<LocatedDemoFolder> locate_demo_folder(const DemoWorld& world, std::string_view path) {
  for (const DemoDrive& drive : world.drives) {
    if (auto found = find_demo_folder_by_path(drive.tree.nodes, path)) {
      return LocatedDemoFolder{drive.id, drive.tree.nodes.path(*found)};
    }
  }
  return std::unexpected(DemoError::unknown_folder(path));
}

// The pointer leads into world.scans, so it must not be used after that entry is erased or
// replaced.
DemoResult<DemoScan*> find_demo_scan(DemoWorld& world, std::string_view scan_id) {
  auto found = world.scans.find(std::string(scan_id));
  if (found == world.scans.end()) return std::unexpected(DemoError::unknown_scan(scan_id));
  return &found->second;
}

DemoResult<const DemoScan*> find_demo_scan(const DemoWorld& world, std::string_view scan_id) {
  auto found = world.scans.find(std::string(scan_id));
  if (found == world.scans.end()) return std::unexpected(DemoError::unknown_scan(scan_id));
  return &found->second;
}

// Both kinds of start and the rescan end here. The number moves on with each registration, so an
// id is not handed out again after its scan is forgotten.
DemoStartRecord register_demo_scan(DemoWorld& world, std::string drive_id, std::string root,
                                   storage::StorageTree tree, DemoMetadataMap metadata,
                                   const std::vector<NodeId>& selection) {
  std::string scan_id = "demo-scan-" + std::to_string(world.next_scan_number);
  ++world.next_scan_number;
  std::vector<NodeId> basket;
  for (NodeId id : selection) storage::claim_basket_node(basket, tree, false, id);
  // Must come before the insert below, which moves the drive id, root and tree away.
  DemoStartRecord record = start_record(scan_id, drive_id, root, summarize_demo_tree(tree));
  world.scans.insert_or_assign(
      scan_id, DemoScan{std::move(drive_id), std::move(root), std::move(tree), std::move(metadata),
                        std::move(basket), {}});
  return record;
}

DemoResult<DemoStartRecord> start_demo_drive_scan(DemoWorld& world, std::string_view drive_id) {
  const DemoDrive* drive = find_demo_drive(world, drive_id);
  if (drive == nullptr) return std::unexpected(DemoError::unknown_drive(drive_id));
  return register_drive_copy(world, *drive);
}

// The rebuilt subtree has its own numbering from 0, so the drive's metadata and preset selection
// are carried over through the translation map.
DemoResult<DemoStartRecord> start_demo_folder_scan(DemoWorld& world, std::string_view drive_id,
                                                   std::string_view folder) {
  const DemoDrive* drive = find_demo_drive(world, drive_id);
  if (drive == nullptr) return std::unexpected(DemoError::unknown_drive(drive_id));
  auto node = find_demo_folder_by_path(drive->tree.nodes, folder);
  if (!node) return std::unexpected(DemoError::unknown_folder(folder));
  auto subtree = build_demo_subtree(drive->tree, *node, drive->risk_rules);
  if (!subtree) return std::unexpected(subtree.error());
  DemoMetadataMap metadata;
  storage::copy_demo_metadata_by_id(drive->metadata, subtree->translation, metadata);
  const auto selection = storage::map_node_ids(drive->preset_selection, subtree->translation);
  std::string root = drive->tree.nodes.path(*node);
  return register_demo_scan(world, std::string(drive_id), std::move(root), std::move(subtree->tree),
                            std::move(metadata), selection);
}

// Copies breadth first, since a child needs its parent's new id before it can be added. The chosen
// root becomes node 0 with kind folder, whatever kind it had. Starting from node 15 of the system
// drive, translation begins as 15 to 0, and nodes 16, 17 and 18 are then added under 0.
DemoResult<DemoSubtree> build_demo_subtree(const storage::StorageTree& from, NodeId root,
                                           const storage::RiskRules& rules) {
  const auto& nodes = from.nodes;
  if (!nodes.contains(root)) return std::unexpected(DemoError::unknown_node(root));
  DemoSubtree result;
  storage::StorageTreeBuilder builder = storage::new_storage_tree(nodes.path(root), NodeKind::folder());
  result.translation.emplace(root, 0);
  std::deque<std::pair<NodeId, NodeId>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [old_parent, new_parent] = pending.front();
    pending.pop_front();
    for (NodeId child : nodes.children(old_parent)) {
      const NodeKind kind = nodes.kind(child);
      // Unknown space is left behind, so its old id has no entry in translation.
      if (kind == NodeKind::unknown_space()) continue;
      storage::TreeEntry entry;
      entry.path = nodes.path(child);
      entry.kind = kind;
      // Files bring their measured size, identity and flags, and links their target and flags.
      // Other kinds are described by path and kind alone, so no folder total is copied.
      if (kind == NodeKind::file()) {
        entry.measured_size = nodes.measured_size(child);
        entry.identity = nodes.identity(child);
        entry.flags = nodes.flags(child);
      } else if (kind.surrogate_kind()) {
        entry.link_target = nodes.link_target(child);
        entry.flags = nodes.flags(child);
      }
      auto added = storage::add_entry(builder, new_parent, std::move(entry));
      if (!added) return std::unexpected(DemoError::build(added.error()));
      result.translation.emplace(child, *added);
      if (kind.holds_entries()) pending.emplace_back(child, *added);
    }
  }
  // No volume usage is given, because the result stands for a folder and not a whole volume.
  auto tree = storage::apply_volume_usage(std::move(builder), rules, std::nullopt);
  if (!tree) return std::unexpected(DemoError::build(tree.error()));
  result.tree = std::move(*tree);
  return result;
}

// A drive node starts over from the drive's own tree and preset selection, so the old basket is
// not carried over. A folder node is rebuilt and merged into the old tree, and the new scan covers
// the old scan's whole root; the root of a folder scan takes this route too. The old deleted set
// is not passed on in either case.
DemoResult<DemoStartRecord> rescan_demo_node(DemoWorld& world, std::string_view scan_id, NodeId node) {
  auto scan = find_demo_scan(world, scan_id);
  if (!scan) return std::unexpected(scan.error());
  const DemoScan& old = **scan;
  if (!old.tree.nodes.contains(node)) return std::unexpected(DemoError::unknown_node(node));
  const NodeKind kind = old.tree.nodes.kind(node);
  if (kind == NodeKind::drive()) {
    const DemoDrive* drive = find_demo_drive(world, old.drive_id);
    if (drive == nullptr) return std::unexpected(DemoError::unknown_drive(old.drive_id));
    return register_drive_copy(world, *drive);
  }
  if (kind != NodeKind::folder()) return std::unexpected(DemoError::not_a_folder(node));
  const DemoDrive* drive = find_demo_drive(world, old.drive_id);
  if (drive == nullptr) return std::unexpected(DemoError::unknown_drive(old.drive_id));
  auto subtree = build_demo_subtree(old.tree, node, drive->risk_rules);
  if (!subtree) return std::unexpected(subtree.error());
  auto replaced = storage::replace_subtree(old.tree, node, subtree->tree);
  if (!replaced) return std::unexpected(DemoError::merge(replaced.error()));
  DemoMetadataMap metadata;
  // The merged tree need not keep the old ids, so metadata and basket are matched by path instead.
  storage::copy_demo_metadata_by_path(replaced->nodes, old.tree, old.metadata, metadata);
  const auto selection = storage::resolve_paths_to_nodes(old.basket, old.tree, *replaced);
  // Copies: registering may rehash the table that holds the old scan.
  std::string drive_id = old.drive_id;
  std::string root = old.root_path;
  return register_demo_scan(world, std::move(drive_id), std::move(root), std::move(*replaced),
                            std::move(metadata), selection);
}

// Recounts from the stored tree on each call and does not consult the deleted set.
DemoResult<backend::ScanTotals> demo_scan_summary(const DemoWorld& world, std::string_view scan_id) {
  auto scan = find_demo_scan(world, scan_id);
  if (!scan) return std::unexpected(scan.error());
  return summarize_demo_tree((*scan)->tree);
}

DemoResult<backend::ScanTotals> demo_scan_record(const DemoWorld& world, std::string_view drive_id) {
  const DemoDrive* drive = find_demo_drive(world, drive_id);
  if (drive == nullptr) return std::unexpected(DemoError::unknown_drive(drive_id));
  return summarize_demo_tree(drive->tree);
}

// Without a path, the drive's root is the location to forget, and an unknown drive then gives 0.
// With a path, the drive is not looked up here. Returns how many scans were removed.
std::uint64_t forget_demo_location(DemoWorld& world, std::string_view drive_id,
                                   const std::optional<std::string>& path) {
  std::string root;
  if (path) {
    root = *path;
  } else {
    const DemoDrive* drive = find_demo_drive(world, drive_id);
    if (drive == nullptr) return 0;
    root = drive->root;
  }
  const std::size_t before = world.scans.size();
  storage::forget_demo_scans(world.scans, drive_id, storage::normalize_windows_path(root));
  return before - world.scans.size();
}

// Accepts decimal digits with one optional leading plus, so "+250" gives 250 ms. An absent, empty,
// zero or malformed value, such as one with a minus sign, means no delay.
std::optional<std::chrono::milliseconds> demo_scan_delay(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t millis = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks that millis * 10 + digit still fits. At 1844674407370955161 a digit of 5 just fits
    // and a 6 is refused. Values beyond 64 bits are thus rejected, while long ones that fit are
    // shortened below.
    if (millis > (UINT64_MAX - digit) / 10) return std::nullopt;
    millis = millis * 10 + digit;
  }
  if (millis == 0) return std::nullopt;
  // A sleep of up to 2^64 ms would overflow the clock arithmetic behind the wait.
  const auto longest = static_cast<std::uint64_t>(kLongestDemoScanDelay.count());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(millis, longest)));
}

commands::ScanProgress scan_progress_from_demo(const DemoStartRecord& record) {
  commands::ScanProgress progress;
  progress.scan_id = record.scan_id;
  progress.current_path = backend::shown_text(record.current_path);
  progress.files_discovered = backend::page_number(record.files);
  progress.folders_discovered = backend::page_number(record.folders);
  progress.bytes_measured = backend::page_number(record.bytes);
  progress.inaccessible_item_count = backend::page_number(record.inaccessible);
  progress.elapsed_millis = record.elapsed_millis;
  progress.status = static_cast<commands::ScanStatus>(record.status_code + 1);
  return progress;
}

// The completed snapshot is built first and the other two are copies of it with fields replaced.
// While scanning, a first scan shows half the files, folders and bytes and 625 of the 1250 ms; a
// rescan shows the full figures.
DemoScanSnapshots demo_scan_snapshots(const DemoStartRecord& record, bool rescan) {
  DemoScanSnapshots snapshots;
  snapshots.completed = scan_progress_from_demo(record);
  snapshots.queued = snapshots.completed;
  snapshots.queued.files_discovered = 0;
  snapshots.queued.folders_discovered = 0;
  snapshots.queued.bytes_measured = 0;
  snapshots.queued.inaccessible_item_count = 0;
  snapshots.queued.elapsed_millis = 0;
  snapshots.queued.status = commands::ScanStatus::Queued;
  snapshots.scanning = snapshots.completed;
  snapshots.scanning.status = commands::ScanStatus::Scanning;
  if (!rescan) {
    snapshots.scanning.files_discovered /= 2;
    snapshots.scanning.folders_discovered /= 2;
    snapshots.scanning.bytes_measured /= 2;
    snapshots.scanning.elapsed_millis = kDemoElapsedMillis / 2;
  }
  return snapshots;
}

// The queued and scanning reports go out on the calling thread. Without a delay the completion
// runs there too, and an exception from a callback reaches the caller; with a delay it runs on a
// detached thread.
void demo_scan_timer(DemoScanSnapshots snapshots, const backend::ScanTotals& summary,
                     const backend::ProgressSink& progress, const backend::CompletionRecorder& completion,
                     std::optional<std::chrono::milliseconds> delay) {
  if (progress) {
    progress(snapshots.queued);
    progress(snapshots.scanning);
  }
  // Captures copies, because a detached thread can outlive the references passed in.
  auto complete = [progress, completion, totals = summary,
                   completed = std::move(snapshots.completed)] {
    // Totals are recorded before the completed report goes out, so a listener reacting to it comes
    // after the recording. If the recorder throws, the report is not sent.
    if (completion) completion(completed.scan_id, totals);
    if (progress) progress(completed);
  };
  if (!delay) {
    complete();
    return;
  }
  try {
    std::thread([complete = std::move(complete), wait = *delay] {
      std::this_thread::sleep_for(wait);
      // Nothing may escape a detached thread; a failing callback only loses its report.
      try {
        complete();
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Reached when the thread cannot be started; exceptions from complete are caught inside the
    // thread.
    backend::raise_backend_fault("failed to spawn thread");
  }
}

}  // namespace tallowbee::demo
