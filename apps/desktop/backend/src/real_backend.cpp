/*
 * Connects page commands to the scan repository. Starting or rescanning registers a ScanEntry
 * under a text id, and later calls look that id up with find_scan before they touch the
 * repository. A finished scan is let go once a newer one of the same source has finished;
 * replaced_by_ remembers its successor so that late elevated results still find a home. Basket
 * calls use the stored tree when there is one and fall back to the live view or the bare records
 * while a scan runs. Deletions are also noted for full-root measurements under way and taken out
 * when those are merged.
 */
#include "tallowbee/backend/real_backend.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <unordered_map>

#include "tallowbee/backend/convert.h"
#include "tallowbee/backend/fault.h"
#include "tallowbee/elevation/protocol.h"
#include "tallowbee/elevation/request.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::backend {
namespace {

constexpr std::uint64_t kBasePageSize = 100;
// What a finished scan's answer carries beside the default result: the pages the Disk Map asks
// for (default filter, by size, 1,000 rows, grouped), for folders down to four levels below the
// focus or the root (the map's fifth ring holds their children). A folder below 1/2,800 of the
// focus spans at most 0.6 pixel of the outermost ring of a 640-pixel map (radius 268), which
// the map neither draws nor asks for. The rows and bytes keep a very wide tree's answer to a
// few megabytes; the map asks for the rest itself.
constexpr std::uint64_t kMapPageSize = 1000;
constexpr storage::FolderPagesLimits kMapPagesLimits{4, 8192, 0xFFFFF, 2800};
// A rescan's status read gives up on a contended scan after about a second.
constexpr int kStatusReadAttempts = 500;
constexpr std::chrono::milliseconds kStatusReadPause{2};

// Scan 7 becomes "scan-7". This text is the key of scans_ and of replaced_by_, and relay builds
// the same form by itself.
std::string scan_id_text(scanner::ScanId id) { return "scan-" + std::to_string(id); }

// Cancelled and Failed have ended as well but do not count, so such a scan neither replaces an
// older result nor is let go for a newer one.
bool is_finished(scanner::ScanState state) {
  return state == scanner::ScanState::Completed || state == scanner::ScanState::Stale;
}

std::string scan_error_text(const scanner::RepositoryError& error) { return error.message(); }

commands::BasketUpdate basket_update(const storage::BasketClaimOutcome::Kind kind,
                                     std::optional<std::string> candidate,
                                     const std::vector<std::string>& absorbed,
                                     const std::optional<std::string>& ancestor,
                                     const storage::CleanupBasket& basket) {
  commands::BasketUpdate update;
  using Kind = storage::BasketClaimOutcome::Kind;
  update.status = kind == Kind::Added            ? commands::BasketUpdateStatus::Added
                  : kind == Kind::AlreadyPresent ? commands::BasketUpdateStatus::AlreadyPresent
                                                 : commands::BasketUpdateStatus::AlreadyIncluded;
  if (candidate) update.candidate_path = shown_text(*candidate);
  for (const auto& path : absorbed) update.absorbed_paths.push_back(shown_text(path));
  // The ancestor is passed on only when it is the reason nothing was added. In the other cases an
  // ancestor given by the caller is left out.
  if (kind == Kind::AlreadyIncluded && ancestor) update.ancestor_path = shown_text(*ancestor);
  // Converts a copy, so the caller's basket keeps its original paths.
  update.basket = cleanup_basket_from_resolution(basket);
  return update;
}

// Two scans of one drive, or of one folder on it.
bool scans_same_source(const ScanEntry& a, const ScanEntry& b) {
  // A scan of a whole drive and a scan of a folder on it are different sources, even when the
  // folder is the drive's root.
  if (a.drive_id != b.drive_id || a.folder.has_value() != b.folder.has_value()) return false;
  // Past the check above, both have a folder or neither has, so testing one is enough before
  // reading both.
  return !a.folder || same_normalized_path(*a.folder, *b.folder);
}

constexpr std::string_view kUnspellableItemText =
    "This item cannot be collected for cleanup: its path is not valid Unicode";

// Names that differ only in letter case compare equal in the basket, and here both may exist:
// the item is refused rather than taken for, or into, the other one.
std::string case_variant_refusal_text(std::string_view collected) {
  return "This item cannot be added while " + shown_text(collected) +
         " is in the Cleanup Basket: the basket cannot tell apart names that differ only in "
         "letter case. Remove that item, or delete it, first.";
}

std::string basket_add_refusal_text(storage::BasketRefusal refusal,
                                    const std::optional<std::string>& case_variant) {
  switch (refusal) {
    case storage::BasketRefusal::NotInScan: return "The item does not exist in this Scan";
    case storage::BasketRefusal::Protected: return "Protected items cannot be added";
    case storage::BasketRefusal::CaseVariant:
      // A refusal without the other path still produces a sentence, with an empty name in it.
      return case_variant_refusal_text(case_variant.value_or(""));
    case storage::BasketRefusal::NotConcrete: break;
  }
  return "Expand Smaller Items before adding a concrete item";
}

}  // namespace

std::string not_ready_text(scanner::ScanViewError error) {
  return std::string(kNotReadyPrefix) + std::string(scanner::scan_view_error_name(error));
}

std::string scan_failure_text(const scanner::ScanFailure& failure) {
  return "The Scan failed at " + shown_text(failure.path) + ": " + shown_text(failure.reason);
}

commands::ScanProgress scan_progress_from_snapshot(const scanner::ProgressSnapshot& snapshot) {
  commands::ScanProgress progress;
  progress.scan_id = scan_id_text(snapshot.scan_id);
  progress.current_path = shown_text(snapshot.current_path);
  progress.files_discovered = page_number(snapshot.files_discovered);
  progress.folders_discovered = page_number(snapshot.folders_discovered);
  progress.bytes_measured = page_number(snapshot.bytes_measured);
  progress.inaccessible_item_count = page_number(snapshot.inaccessible_item_count);
  const auto nanoseconds = snapshot.elapsed.count();
  // The unsigned cast is made only for positive times, since a negative one would turn into a huge
  // number. Milliseconds are cut off, not rounded: 1,999,999 ns gives 1.
  progress.elapsed_millis =
      nanoseconds <= 0 ? 0 : page_number(static_cast<std::uint64_t>(nanoseconds) / 1'000'000);
  progress.status = scan_status_of(snapshot.state);
  return progress;
}

// A factory and not a constructor, because setting up the repository can fail and the caller needs
// the reason as text.
std::expected<std::unique_ptr<RealBackend>, std::string> RealBackend::create() {
  auto repository = scanner::ScanRepository::create();
  if (!repository) return std::unexpected(repository.error().message());
  RealBackendParts parts;
  parts.repository = std::make_shared<scanner::ScanRepository>(std::move(*repository));
  parts.elevation = host_elevated_merger();
  return std::make_unique<RealBackend>(std::move(parts));
}

RealBackend::RealBackend(RealBackendParts parts) : parts_(std::move(parts)) {}
RealBackend::~RealBackend() = default;

// The common gate for page ids. A scan that was let go or forgotten is no longer in scans_, so its
// id gets the same answer as one that never existed.
Answer<scanner::ScanId> RealBackend::find_scan(std::string_view scan_id) const {
  auto found = scans_.find(std::string(scan_id));
  if (found == scans_.end()) return std::unexpected(std::string(kNoSuchScanText));
  return found->second.scanner_id;
}

std::string RealBackend::register_scan(scanner::ScanId id, std::string drive_id,
                                       std::optional<std::string> folder) {
  std::string text = scan_id_text(id);
  // rescan_of starts empty; rescan_path fills it in afterwards for a path rescan.
  scans_[text] = ScanEntry{std::move(drive_id), std::move(folder), id, std::nullopt};
  return text;
}

// The relay holds the repository weakly: the repository keeps every scan's sink, and a
// strong handle there would keep the repository alive forever.
scanner::ScanProgressSink RealBackend::relay(ProgressSink sink, CompletionRecorder recorder) const {
  std::weak_ptr<scanner::ScanRepository> weak = parts_.repository;
  return [weak, sink = std::move(sink),
          recorder = std::move(recorder)](scanner::ProgressSnapshot snapshot) {
    // The totals are recorded before the sink runs, so by the time the page hears of the
    // completion the record has been made. If the repository is gone or gives no totals, the
    // recorder is skipped and the page still gets its progress.
    if (snapshot.state == scanner::ScanState::Completed && recorder) {
      if (auto repository = weak.lock()) {
        if (auto totals = repository->scan_summary(snapshot.scan_id)) {
          // The id comes from the snapshot and not from scans_, so the callback does not depend on
          // the entry that start_scan adds only after the repository has started the scan.
          recorder("scan-" + std::to_string(snapshot.scan_id),
                   ScanTotals{totals->measured_bytes, totals->unknown_bytes, totals->file_count,
                              totals->folder_count, totals->restricted_count});
        }
      }
    }
    if (sink) sink(scan_progress_from_snapshot(snapshot));
  };
}

// Looks up the drive afresh, picks the root to scan, collects the risk rules for it and hands
// everything to the repository. The entry is registered only after the repository accepts the
// scan, so a refused start leaves no id behind.
Answer<commands::StartScanResponse> RealBackend::start_scan(ScanTarget target, ProgressSink sink,
                                                            CompletionRecorder recorder) {
  // Clears out replaced scans before another one is added to what the repository holds.
  release_superseded_scans();
  auto records = list_volumes();
  if (!records) return std::unexpected(std::move(records).error());
  const scanner::DriveRecord* record = find_drive_by_id(*records, target.drive_id);
  if (record == nullptr || !record->online) {
    return std::unexpected("That drive is not connected right now");
  }
  scanner::ScanOptions options;
  if (target.folder) {
    options.root = *target.folder;
  } else {
    // The first mount path is used when there are several. A volume that is not mounted anywhere
    // is reached through its volume name, if it has one.
    if (!record->mount_paths.empty()) {
      options.root = record->mount_paths.front();
    } else if (record->volume_name) {
      options.root = *record->volume_name;
    } else {
      return std::unexpected("That drive has no scannable path");
    }
    // Only a whole-drive scan gets the volume's usage. For a folder, the drive's used bytes would
    // say nothing about what the scan should add up to.
    options.volume_usage = storage::VolumeUsage{used_bytes_of(*record), parse_file_system(*record)};
    options.drive_scan = true;
  }
  auto rules = parts_.cleanup->system_risk_rules({options.root});
  if (!rules) return std::unexpected(std::move(rules).error());
  options.risk_rules = std::move(*rules);
  // Taken from the same record as the root path, so both describe one volume.
  options.expected_volume_serial = record->volume_serial;
  auto id = parts_.repository->start_scan(std::move(options),
                                          relay(std::move(sink), std::move(recorder)));
  if (!id) return std::unexpected(scan_error_text(id.error()));
  std::string scan_id = register_scan(*id, target.drive_id, std::move(target.folder));
  return commands::StartScanResponse{std::move(scan_id), std::move(target.drive_id)};
}

// Measures one branch of an existing scan again as a new scan. When the root is asked for and the
// old scan never finished, there is no tree to graft onto, so the same source is scanned from the
// start under a new id.
Answer<commands::StartScanResponse> RealBackend::rescan_path(
    const commands::RescanPathRequest& request, ProgressSink sink, CompletionRecorder recorder) {
  auto found = scans_.find(request.scan_id);
  if (found == scans_.end()) return std::unexpected(std::string(kNoSuchScanText));
  // A copy, because start_scan can erase entries and register_scan can rehash the map, either of
  // which would leave a reference into it dangling.
  const ScanEntry entry = found->second;
  // Node 0 is the scan's root. For other nodes the repository decides whether the branch can be
  // rescanned.
  if (request.node_id == 0) {
    // A scan that never finished has no tree to take a branch of: its source starts afresh.
    // The status read never waits; while the scan's last moments hold its lock it answers
    // Busy, which would send a just-cancelled scan down the stored-tree path and fail it.
    auto root = parts_.repository->node_view(entry.scanner_id, 0, 0, 1);
    // Tries again only on Busy; another error or an answer ends the loop at once. With 500 pauses
    // of 2 ms it gives up after about 1,000 ms, and the request then goes on to the stored-tree
    // path below.
    for (int attempt = 0; attempt < kStatusReadAttempts && !root &&
                          root.error() == scanner::ScanViewError::Busy;
         ++attempt) {
      std::this_thread::sleep_for(kStatusReadPause);
      root = parts_.repository->node_view(entry.scanner_id, 0, 0, 1);
    }
    // One that ended before it had a tree keeps only why it ended.
    const bool unfinished =
        root ? root->status == scanner::ScanState::Cancelled ||
                   root->status == scanner::ScanState::Failed
             : root.error() == scanner::ScanViewError::NotReady &&
                   parts_.repository->failure(entry.scanner_id).has_value();
    if (unfinished) {
      return start_scan(ScanTarget{entry.drive_id, entry.folder}, std::move(sink),
                        std::move(recorder));
    }
  }
  auto id = parts_.repository->rescan_path(entry.scanner_id, request.node_id,
                                           relay(std::move(sink), std::move(recorder)));
  if (!id) return std::unexpected(scan_error_text(id.error()));
  std::string scan_id = register_scan(*id, entry.drive_id, entry.folder);
  // This link keeps the old scan from being let go while the rescan runs, and it leads
  // apply_deletions to the copies it has to update.
  scans_[scan_id].rescan_of = entry.scanner_id;
  return commands::StartScanResponse{std::move(scan_id), entry.drive_id};
}

Answer<bool> RealBackend::cancel_scan(std::string_view scan_id) {
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  return parts_.repository->cancel(*id);
}

Answer<ScanTotals> RealBackend::scan_summary(std::string_view scan_id) {
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  auto totals = parts_.repository->scan_summary(*id);
  if (!totals) return std::unexpected(scan_error_text(totals.error()));
  return ScanTotals{totals->measured_bytes, totals->unknown_bytes, totals->file_count,
                    totals->folder_count, totals->restricted_count};
}

// Lets go of finished scans that a newer finished scan of the same source has replaced. With
// finished scans 3, 5 and 8 of one drive, 3 and 5 go and both point to 8; if a rescan of 5 is
// still running, 5 stays.
void RealBackend::release_superseded_scans() {
  // Each scan's state is read once: a read takes the scan's lock.
  std::vector<const ScanEntry*> finished;
  for (const auto& entry : scans_) {
    auto root = parts_.repository->node_view(entry.second.scanner_id, 0, 0, 1);
    // These pointers lead into scans_, so nothing may be added or erased until the last of them
    // has been used.
    if (root && is_finished(root->status)) finished.push_back(&entry.second);
  }
  // A path rescan that still runs grafts its branch into a copy of its scan when it ends: that
  // scan stays until then, or the rescan fails.
  std::vector<scanner::ScanId> still_needed;
  for (const auto& entry : scans_) {
    if (!entry.second.rescan_of) continue;
    auto root = parts_.repository->find_item(entry.second.scanner_id, 0);
    // Only a rescan that is still running holds on to its origin. One that has ended no longer
    // needs the old tree.
    if (!root && root.error().kind() == scanner::RepositoryError::Kind::ScanStillRunning) {
      still_needed.push_back(*entry.second.rescan_of);
    }
  }
  std::vector<scanner::ScanId> released;
  for (const ScanEntry* scan : finished) {
    const ScanEntry* newest = scan;
    for (const ScanEntry* other : finished) {
      // A higher id means a later scan. The comparison with scan, and not with newest, keeps the
      // search within one source.
      if (other->scanner_id > newest->scanner_id && scans_same_source(*other, *scan)) newest = other;
    }
    if (newest != scan && std::ranges::find(still_needed, scan->scanner_id) == still_needed.end()) {
      released.push_back(scan->scanner_id);
      replaced_by_.insert_or_assign(scan_id_text(scan->scanner_id), scan_id_text(newest->scanner_id));
    }
  }
  if (released.empty()) return;
  // From here on the pointers in finished may dangle, which is why the ids were copied into
  // released first.
  std::erase_if(scans_, [&](const auto& entry) {
    return std::ranges::find(released, entry.second.scanner_id) != released.end();
  });
  for (scanner::ScanId id : released) parts_.repository->forget(id);
  // A full-root Measure of a let-go scan still goes into its successor, with what was deleted.
  deleted_during_full_root_.drop_if(
      [&](const std::string& id) { return !scans_.contains(id) && !replaced_by_.contains(id); });
}

// Follows the replacements until it reaches a scan that is still registered: with 3 replaced by 5
// and 5 by 8, asking for 3 gives 8. It ends because a replacement has a higher id than the scan it
// replaces. An unknown id comes back unchanged, for find_scan to refuse.
std::string RealBackend::successor_of(std::string_view scan_id) const {
  std::string current(scan_id);
  for (auto next = replaced_by_.find(current); !scans_.contains(current) && next != replaced_by_.end();
       next = replaced_by_.find(current)) {
    current = next->second;
  }
  return current;
}

void RealBackend::forget_scans(std::string_view drive_id,
                               const std::optional<std::string>& folder) {
  // Only a probe for scans_same_source, which reads the drive and the folder; the scanner id in it
  // means nothing.
  const ScanEntry source{std::string(drive_id), folder, {}, std::nullopt};
  std::vector<scanner::ScanId> forgotten;
  std::erase_if(scans_, [&](const auto& entry) {
    if (!scans_same_source(entry.second, source)) return false;
    // The ids are collected while the entries are erased, because the repository is told
    // afterwards and the entries are gone by then.
    forgotten.push_back(entry.second.scanner_id);
    return true;
  });
  for (scanner::ScanId id : forgotten) parts_.repository->forget(id);
  deleted_during_full_root_.drop_if([&](const std::string& id) { return !scans_.contains(id); });
}

// Builds the first answer for a scan: the root, one page of its children and, once the scan has
// finished, the facts about the whole of it. add_map_pages can add deeper folders afterwards.
Answer<commands::ScanResult> RealBackend::scan_result_base(std::string_view scan_id) {
  release_superseded_scans();
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  storage::ChildrenQuery query;
  query.page_size = kBasePageSize;
  auto view = parts_.repository->folder_children(*id, 0, query);
  // A scan that failed before it read anything below its root has no map to show: an empty
  // one would claim the folder is empty, and "not ready" would be waited on for ever. One
  // cancelled before it had a tree (a path rescan never has a live one) says so.
  const bool nothing_read = view ? view->status == scanner::ScanState::Failed &&
                                       view->page.total_items == 0
                                 : view.error() == scanner::ScanViewError::NotReady;
  if (nothing_read) {
    // A scan that is not ready and has no recorded failure is simply too early, and gets the
    // not-ready text below.
    if (auto failure = parts_.repository->failure(*id)) {
      return std::unexpected(failure->status == scanner::ScanState::Failed
                                 ? scan_failure_text(*failure)
                                 : shown_text(failure->reason));
    }
  }
  if (!view) return std::unexpected(not_ready_text(view.error()));
  commands::ScanResult result;
  result.scan_id = std::string(scan_id);
  result.revision = view->revision;
  result.status = scan_status_of(view->status);
  result.root_id = view->page.parent_id;
  // The overview describes a stored tree, so it is asked for only once the scan has finished.
  // Until then root_id is the parent of the listed page.
  if (is_finished(view->status)) {
    auto overview = parts_.repository->scan_overview(*id, 0);
    if (!overview) return std::unexpected(scan_error_text(overview.error()));
    result.root_id = overview->root_id;
    result.whole_scan_stale = overview->whole_scan_stale;
    result.includes_administrator_measurements = overview->includes_administrator_measurements;
    if (const auto& offer = overview->elevated_rescan_offer) {
      result.elevated_rescan_offer = commands::ElevatedRescanOfferMetadata{
          page_number(offer->restricted_count), page_number(offer->unknown_bytes)};
    }
    result.elevation_available = true;
  }
  commands::HierarchyNode root{storage_item_from_scan(view->folder), {}};
  std::vector<commands::HierarchyNode> children;
  for (const auto& row : view->page.items) {
    if (const auto* item = std::get_if<storage::SnapshotItem>(&row)) {
      // The root refers to its children by id, and the items themselves follow as nodes of their
      // own. A Smaller Items group has no node, so its figures travel inside the segment.
      root.children.push_back({commands::HierarchySegment::Item{item->id}});
      children.push_back({storage_item_from_scan(*item), {}});
    } else {
      root.children.push_back(
          {wire_smaller_items(std::get<storage::SmallerItemsGroup>(row))});
    }
  }
  // The root has to be the first node. Its children were gathered apart because its segments are
  // complete only after the loop.
  result.nodes.push_back(std::move(root));
  std::ranges::move(children, std::back_inserter(result.nodes));
  return result;
}

namespace {

// Gives each listed folder its page's segments, and each row not yet in the result a node.
void add_folder_pages(commands::ScanResult& result, const std::vector<storage::ChildrenPage>& pages) {
  // Maps an item's id to its index in result.nodes. Indexes are kept and not pointers, because
  // adding nodes can move the whole vector.
  std::unordered_map<std::uint64_t, std::size_t> position;
  for (std::size_t i = 0; i < result.nodes.size(); ++i) position.emplace(result.nodes[i].item.id, i);
  for (const storage::ChildrenPage& page : pages) {
    const auto parent = position.find(page.parent_id);
    // Every page's folder is the focus or a row of an earlier page.
    if (parent == position.end()) continue;
    std::vector<commands::HierarchySegment> segments;
    segments.reserve(page.items.size());
    for (const auto& row : page.items) {
      if (const auto* item = std::get_if<storage::SnapshotItem>(&row)) {
        segments.push_back({commands::HierarchySegment::Item{item->id}});
        // The index is taken before the node is appended, so it is the new node's own: with 5
        // nodes the next one gets 5. An item already in the result gets a segment here but no
        // second node.
        if (position.emplace(item->id, result.nodes.size()).second) {
          result.nodes.push_back({storage_item_from_scan(*item), {}});
        }
      } else {
        segments.push_back({wire_smaller_items(std::get<storage::SmallerItemsGroup>(row))});
      }
    }
    // Replaces what was there: the root's first 100 rows give way to the larger page for the map.
    result.nodes[parent->second].children = std::move(segments);
  }
}

}  // namespace

// Adds the map's folder pages to a result that is already complete without them. When a condition
// is not met, the result is left as it was and no error is raised, since the page can ask for the
// folders itself.
void RealBackend::add_map_pages(commands::ScanResult& result,
                                std::optional<std::uint64_t> focus) const {
  if (!result.revision) return;
  if (result.status != commands::ScanStatus::Completed &&
      result.status != commands::ScanStatus::Stale) {
    return;
  }
  auto id = find_scan(result.scan_id);
  if (!id) return;
  storage::ChildrenQuery query;
  query.page_size = kMapPageSize;
  // Without a focus the pages start at the root of the result.
  auto view = parts_.repository->largest_folder_pages(*id, focus.value_or(result.root_id), query,
                                                      kMapPagesLimits);
  // Pages of another revision would pass for the result's own: the map asks for them instead.
  if (!view || view->revision != *result.revision) return;
  add_folder_pages(result, view->pages);
}

// Answers one page of a folder for a stored or a running scan. The status and revision come from
// the same view as the rows, so the page can tell which state of the scan they belong to.
Answer<commands::FolderChildrenPage> RealBackend::folder_children(
    const commands::FolderChildrenRequest& request) const {
  auto id = find_scan(request.scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  auto view = parts_.repository->folder_children(*id, request.node_id, children_query_of(request));
  if (!view) return std::unexpected(not_ready_text(view.error()));
  commands::FolderChildrenPage page;
  page.parent_item = storage_item_from_scan(view->folder);
  page.revision = view->revision;
  page.status = scan_status_of(view->status);
  page.scan_id = request.scan_id;
  page.parent_id = view->page.parent_id;
  // Page and page size are taken from the view and not from the request, so the page is told what
  // the repository really used.
  page.page = page_number(view->page.page);
  page.page_size = page_number(view->page.page_size);
  page.total_items = page_number(view->page.total_items);
  for (const auto& row : view->page.items) {
    commands::FolderChild& child = page.items.emplace_back();
    if (const auto* item = std::get_if<storage::SnapshotItem>(&row)) {
      child.value = commands::FolderChild::Item{storage_item_from_scan(*item)};
    } else {
      child.value = wire_smaller_items(std::get<storage::SmallerItemsGroup>(row));
    }
  }
  return page;
}

// Tries the stored tree first and then the live view, so callers need not know whether the scan
// has finished. If both fail, the error is the live view's.
Answer<storage::SnapshotItem> RealBackend::snapshot_item(std::string_view scan_id,
                                                         std::uint64_t node_id) {
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  if (auto stored = parts_.repository->find_item(*id, node_id)) return std::move(*stored);
  auto view = parts_.repository->node_view(*id, node_id, 0, 1);
  if (!view) return std::unexpected(not_ready_text(view.error()));
  return scanner::describe_node(view->node);
}

Answer<commands::StorageItem> RealBackend::scan_item(std::string_view scan_id,
                                                     std::uint64_t node_id) {
  auto item = snapshot_item(scan_id, node_id);
  if (!item) return std::unexpected(std::move(item).error());
  return storage_item_from_scan(*item);
}

Answer<DiskItem> RealBackend::disk_item(std::string_view scan_id, std::uint64_t node_id) {
  auto item = snapshot_item(scan_id, node_id);
  if (!item) return std::unexpected(std::move(item).error());
  // The members are initialised from left to right, so the item is converted before its path is
  // moved out. The second member keeps the original spelling for work on the disk, while the first
  // holds display text.
  return DiskItem{storage_item_from_scan(*item), std::move(item->path)};
}

// An empty basket view for a known scan; no tree is read for it.
Answer<commands::CleanupBasket> RealBackend::seed_basket(std::string_view scan_id) {
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  return cleanup_basket_from_resolution(storage::basket_view_without_tree(scan_id, {}));
}

Answer<commands::CleanupBasket> RealBackend::clear_basket(std::string_view scan_id) {
  // Only builds the empty view to show. The stored records are not passed in, so they are not
  // changed here.
  return seed_basket(scan_id);
}

// Adds an item or a Smaller Items group to the records the caller passes in and returns the basket
// that results. An item of a running scan is taken from the live view, marked for later
// verification; the other additions are resolved against the stored tree. The records are not
// saved here.
Answer<commands::BasketUpdate> RealBackend::add_to_basket(const commands::BasketAddRequest& request,
                                                          StoredBasketRecords records) {
  auto [scan_id, addition] = requested_addition(request);
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  auto stored = basket_records_from_stored(records);

  // A Smaller Items group skips these checks and goes straight to the resolution, which needs the
  // stored tree.
  if (addition.kind == storage::BasketAddition::Kind::Item) {
    // A stored scan is read waiting for its lock, as the resolution below reads it: the
    // polling read answers Busy while a change or a long read holds the scan, and a click
    // must not fail for that. Only a scan that is not stored is asked without waiting.
    std::optional<storage::SnapshotItem> picked;
    std::optional<scanner::ScanState> live_status;
    if (auto found = parts_.repository->find_item(*id, addition.node)) {
      picked = std::move(*found);
    } else {
      auto view = parts_.repository->node_view(*id, addition.node, 0, 1);
      if (!view) return std::unexpected(not_ready_text(view.error()));
      picked = scanner::describe_node(view->node);
      // Set only for an item from the live view, so the branch for a running scan cannot be taken
      // for a stored one.
      live_status = view->status;
    }
    const storage::SnapshotItem& node = *picked;
    // A name that is not valid Unicode reaches the page and the stored basket only in its
    // repaired spelling, which may be another file's real name: the record would point at
    // that file, and deleting it would delete what the user did not pick.
    if (storage::repaired_utf8(node.path)) return std::unexpected(std::string(kUnspellableItemText));
    if (live_status && !is_finished(*live_status)) {
      // While the scan runs, the item is taken as the live tree shows it, to be verified later.
      const auto variant = node.kind.variant();
      // A live item has to be a plain file or folder and not Protected. Drives, links, Restricted
      // items and unknown space are turned away here, because the resolution that would otherwise
      // judge them is not reached.
      if (node.risk == storage::RiskLevel::Protected ||
          (variant != storage::NodeKind::Variant::Folder &&
           variant != storage::NodeKind::Variant::File)) {
        return std::unexpected("This item cannot be collected for cleanup");
      }
      storage::BasketRecord candidate;
      // Tells later steps that the figures come from an unfinished scan and have not been checked
      // against a stored tree.
      candidate.pending_verification = true;
      candidate.path = node.path;
      candidate.logical_bytes = node.size.logical_bytes;
      candidate.size_on_disk_bytes = node.size.size_on_disk_bytes;
      candidate.modified_at_epoch_seconds = node.modified_at;
      candidate.risk = node.risk;
      candidate.cloud_only = node.cloud_only;
      candidate.hard_linked = node.hard_linked;
      // Moving the records is fine here, because this branch returns in every case and the
      // resolution below is not reached with them.
      auto added = storage::add_basket_candidate(std::move(stored), candidate);
      if (added.case_variant)
        return std::unexpected(case_variant_refusal_text(*added.case_variant));
      const auto basket = storage::basket_view_without_tree(scan_id, std::move(added.records));
      return basket_update(added.outcome.kind, candidate.path, added.outcome.absorbed,
                           added.outcome.ancestor, basket);
    }
  }
  auto resolution =
      parts_.repository->resolve_basket_addition(*id, scan_id, addition, std::move(stored));
  if (!resolution) return std::unexpected(scan_error_text(resolution.error()));
  using Status = storage::BasketAddResolution::Status;
  using Kind = storage::BasketClaimOutcome::Kind;
  switch (resolution->status) {
    case Status::Refused:
      // A refusal that gives no reason is treated as an item that is not in the scan.
      return std::unexpected(
          basket_add_refusal_text(resolution->refusal.value_or(storage::BasketRefusal::NotInScan),
                                  resolution->case_variant_path));
    case Status::Added:
      return basket_update(Kind::Added, resolution->candidate_path, resolution->absorbed_paths,
                           resolution->ancestor_path, resolution->basket);
    case Status::AlreadyPresent:
      return basket_update(Kind::AlreadyPresent, resolution->candidate_path,
                           resolution->absorbed_paths, resolution->ancestor_path,
                           resolution->basket);
    case Status::AlreadyIncluded: break;
  }
  return basket_update(Kind::AlreadyIncluded, resolution->candidate_path,
                       resolution->absorbed_paths, resolution->ancestor_path, resolution->basket);
}

Answer<commands::CleanupBasket> RealBackend::remove_from_basket(
    const commands::BasketRemoveRequest& request, StoredBasketRecords records) {
  auto id = find_scan(request.scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  auto stored = basket_records_from_stored(records);
  // Looking for the root tests whether a stored tree exists. Without one, the record is removed by
  // its path alone and the basket is shown from the remaining records, so removal also works while
  // the scan runs.
  if (!parts_.repository->find_item(*id, 0)) {
    auto remaining = storage::remove_basket_path(std::move(stored), request.path);
    return cleanup_basket_from_resolution(
        storage::basket_view_without_tree(request.scan_id, std::move(remaining)));
  }
  auto basket = parts_.repository->resolve_basket_removal(*id, request.scan_id, request.path,
                                                          std::move(stored));
  if (!basket) return std::unexpected(scan_error_text(basket.error()));
  return cleanup_basket_from_resolution(*basket);
}

// Returns the storage form of the basket with its original paths, unlike the calls that answer the
// page, so the result can be used for work on the disk.
Answer<storage::CleanupBasket> RealBackend::resolve_basket(std::string_view scan_id,
                                                           StoredBasketRecords records) {
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  auto stored = basket_records_from_stored(records);
  // The records are passed without moving them, because the fallback below still needs them.
  auto basket = parts_.repository->basket_view(*id, scan_id, stored);
  if (basket) return std::move(*basket);
  using Kind = scanner::RepositoryError::Kind;
  const Kind kind = basket.error().kind();
  // Two cases count as not stored yet: the repository says the scan is running, or it knows no
  // stored scan but still has a live view. The basket is then built from the records alone; other
  // errors go to the caller.
  if (kind == Kind::ScanStillRunning ||
      (kind == Kind::ScanNotFound && parts_.repository->node_view(*id, 0, 0, 1))) {
    return storage::basket_view_without_tree(scan_id, std::move(stored));
  }
  return std::unexpected(scan_error_text(basket.error()));
}

Answer<commands::CleanupPlan> RealBackend::demo_cleanup_plan(std::string_view) {
  return std::unexpected(std::string(kCleanupNotConnectedText));
}

Answer<std::vector<DemoDeletionOutcome>> RealBackend::demo_delete(std::string_view, bool) {
  return std::unexpected(std::string(kCleanupNotConnectedText));
}

Answer<void> RealBackend::apply_deletions(std::string_view scan_id,
                                          const std::vector<std::string>& deleted_paths) {
  // Comes before the id is checked, so a full-root measurement under way hears of the deletion
  // even if the scan it was made from has been let go.
  deleted_during_full_root_.record(deleted_paths);
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  auto applied = parts_.repository->apply_deletion_outcomes(*id, deleted_paths);
  if (!applied) return std::unexpected(scan_error_text(applied.error()));
  // A rescan of this scan that ended while the deletion ran copied it with the items still in
  // it, and it replaces this scan on every screen. One still running copies it afterwards; one that
  // was never stored has nothing to update.
  std::vector<scanner::ScanId> copied_from{*id};
  // The list grows while it is walked, hence the index and not an iterator. If 6 is a rescan of 4
  // and 9 a rescan of 6, a deletion in 4 reaches 6 and then 9. Each entry names one origin, so no
  // scan is added twice.
  for (std::size_t next = 0; next < copied_from.size(); ++next) {
    for (const auto& [text, entry] : scans_) {
      // An entry without an origin compares unequal to every id and is passed over.
      if (entry.rescan_of != copied_from[next]) continue;
      copied_from.push_back(entry.scanner_id);
      auto copy = parts_.repository->apply_deletion_outcomes(entry.scanner_id, deleted_paths);
      using Kind = scanner::RepositoryError::Kind;
      if (!copy && copy.error().kind() != Kind::ScanStillRunning &&
          copy.error().kind() != Kind::ScanNotFound) {
        return std::unexpected(scan_error_text(copy.error()));
      }
    }
  }
  return {};
}

// Measures the item on the disk again and does not trust the figures of the scan. The scan id is
// needed only to show that the scan still exists.
Answer<RevalidatedItem> RealBackend::revalidate_item(std::string_view scan_id,
                                                     std::string_view path) {
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  auto rules = parts_.cleanup->system_risk_rules({std::string(path)});
  if (!rules) return std::unexpected(std::move(rules).error());
  auto tree = parts_.repository->measure_item(path, std::move(*rules));
  if (!tree) return std::unexpected(scan_error_text(tree.error()));
  // A branch that could not be read would leave its bytes and links out of the result, so a
  // partial measurement is refused.
  if (tree->restricted_count != 0) {
    return std::unexpected("The folder could not be fully revalidated");
  }
  if (!tree->nodes.contains(tree->root_id)) {
    return std::unexpected("The folder measurement has no root");
  }
  RevalidatedItem item;
  // Reads the identity of each file in the measured tree, which for a folder can be many. One
  // unreadable or vanished file fails the whole call, and one file with more than one link marks
  // the whole item as hard linked.
  for (storage::NodeId node = 0; node < tree->nodes.size(); ++node) {
    if (tree->nodes.kind(node) != storage::NodeKind::file()) continue;
    auto identity = parts_.cleanup->read_file_identity(tree->nodes.path(node));
    if (!identity) return std::unexpected(revalidation_error_text(identity.error()));
    if (identity->link_count > 1) item.hard_linked = true;
  }
  const auto size = tree->nodes.accounted_size(tree->root_id);
  item.logical_bytes = size.logical_bytes;
  item.size_on_disk_bytes = size.size_on_disk_bytes;
  item.risk = tree->nodes.risk(tree->root_id);
  return item;
}

Answer<PreparedElevatedRescan> RealBackend::prepare_elevated_rescan(std::string_view scan_id,
                                                                    ElevatedMode scope) {
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  auto tree = parts_.repository->tree_copy(*id);
  if (!tree) return std::unexpected(scan_error_text(tree.error()));
  auto prepared = build_elevated_request(*tree, scope);
  // Tests the mode of the built request and not the scope asked for, because a top-up with too
  // many targets becomes a full-root measurement. The list opens before the helper starts, so
  // deletions made during its run are caught.
  if (prepared && prepared->request.mode == ElevatedScanMode::FullRoot) {
    deleted_during_full_root_.start(std::string(scan_id));
  }
  return prepared;
}

// Merges what the helper measured into a copy of the stored tree. A full-root run becomes a new
// scan with its own id, while a top-up refreshes the measured paths of the existing scan, which
// keeps its id.
Answer<ElevatedMergeOutcome> RealBackend::merge_elevated_results(std::string_view asked,
                                                                 ElevatedResults results) {
  // The helper measured the source's folders, not one scan's tree: a scan let go while it ran
  // hands its results to the scan that replaced it on every screen.
  const std::string scan_id = successor_of(asked);
  auto id = find_scan(scan_id);
  if (!id) return std::unexpected(std::move(id).error());
  // find_scan has just found this id, so at cannot throw. The entry is copied because
  // register_scan below adds to the same map.
  const ScanEntry entry = scans_.at(scan_id);
  auto copy = parts_.repository->tree_copy(*id);
  if (!copy) return std::unexpected(scan_error_text(copy.error()));
  // The mode, the number of trees, the root paths and the modified times are all read before the
  // merge, which takes the results away.
  const ElevatedScanMode mode = results.mode;
  const std::size_t measured_paths = results.trees.size();
  std::vector<std::string> root_paths;
  std::vector<storage::KnownModifiedTime> modified_times;
  for (const auto& result : results.trees) {
    if (!result.tree.nodes.contains(result.tree.root_id)) {
      raise_backend_fault("a StorageTree always contains its root");
    }
    root_paths.push_back(result.tree.nodes.path(result.tree.root_id));
    modified_times.insert(modified_times.end(), result.modified_times.begin(),
                          result.modified_times.end());
  }
  auto merged = parts_.elevation->merge_elevated_results(std::move(results), std::move(*copy));
  if (!merged) return std::unexpected(std::move(merged).error());
  ElevatedMergeOutcome outcome;
  outcome.measured_path_count = measured_paths;
  outcome.remaining_restricted_count = page_number(merged->restricted_count);
  outcome.includes_administrator_measurements = merged->includes_administrator_measurements;
  if (mode == ElevatedScanMode::FullRoot) {
    // The list was opened under the id the page asked with, so it is taken by that id and not by
    // the successor's. A full-root request has a single target, the root, so the first path is the
    // one to filter by.
    const auto deleted = deleted_during_full_root_.take(std::string(asked), root_paths.front());
    auto receipt = parts_.repository->install_elevated_tree(*id, std::move(*merged), modified_times);
    if (!receipt) return std::unexpected(scan_error_text(receipt.error()));
    // The new scan gets its entry before the receipt is delivered, so its id can already be looked
    // up when the page hears of it.
    outcome.scan_id = register_scan(receipt->scan_id(), entry.drive_id, entry.folder);
    // Taken out before the page hears of the new scan, as a deletion takes them out of its
    // scan; should that fail, they stay as the helper measured them.
    if (!deleted.empty()) {
      static_cast<void>(parts_.repository->apply_deletion_outcomes(receipt->scan_id(), deleted));
    }
    std::move(*receipt).deliver();
    return outcome;
  }
  auto refreshed = parts_.repository->refresh_paths(*id, std::move(*merged), root_paths,
                                                    modified_times);
  if (!refreshed) return std::unexpected(scan_error_text(refreshed.error()));
  outcome.scan_id = scan_id;
  return outcome;
}

// Turns a stored tree into the helper's request. Full root asks for the root alone. A top-up asks
// for the folders that top_up_targets picks within the helper's limit, and falls back to full root
// when they do not fit.
std::expected<PreparedElevatedRescan, std::string> build_elevated_request(
    const storage::StorageTree& tree, ElevatedMode mode) {
  if (!tree.nodes.contains(tree.root_id)) {
    raise_backend_fault("a StorageTree always contains its root");
  }
  PreparedElevatedRescan prepared;
  auto& request = prepared.request;
  request.mode = mode == ElevatedMode::FullRoot ? ElevatedScanMode::FullRoot
                                                : ElevatedScanMode::RestrictedTopUp;
  request.root = tree.nodes.path(tree.root_id);
  if (mode == ElevatedMode::RestrictedTopUp) {
    auto targets = top_up_targets(tree, elevation::kMaxScanTargets);
    // An empty list and no list differ: empty means nothing is Restricted and there is nothing to
    // do, while no list means the targets exceed the limit.
    if (targets && targets->empty()) {
      return std::unexpected("This Scan has no Restricted folders to measure");
    }
    // More Restricted branches straight below the root than the helper takes: only the
    // root holds them all, and it is measured whole.
    if (!targets) request.mode = ElevatedScanMode::FullRoot;
    // Without targets this runs over an empty list, so a request that fell back to full root holds
    // only the root added below.
    for (storage::NodeId node : targets.value_or(std::vector<storage::NodeId>{})) {
      request.targets.push_back(tree.nodes.path(node));
    }
  }
  // Checks the final mode, so it serves both a full root that was asked for and one reached by the
  // fallback.
  if (request.mode == ElevatedScanMode::FullRoot) request.targets.push_back(request.root);
  // Only a tree rooted at a drive carries volume usage to the helper; for a folder the volume
  // stays unset.
  if (tree.nodes.kind(tree.root_id) == storage::NodeKind::drive()) {
    if (auto usage = storage::storage_tree_volume_usage(tree)) {
      request.volume = elevation::elevated_volume(*usage);
    }
  }
  // The count before the run. elevated_rescan gives it back unchanged when the user declines.
  prepared.restricted_count = tree.restricted_count;
  return prepared;
}

}  // namespace tallowbee::backend
