/*
 * Answers the back end's calls from the in-memory demo world and builds the state that Demo Mode
 * starts with. A typical call hands world_ to a demo function, turns a DemoError into its message
 * and converts the result into the command types. Drive scans, folder scans and rescans all end in
 * report_started, which lets a timer deliver the progress of a scan the world already holds.
 * build_demo_scenario creates the world, fills an in-memory store with pins and one past scan
 * taken from it, and only then moves the world into the DemoBackend.
 */
#include "tallowbee/demo/demo_backend.h"

#include <cstdlib>

#include "tallowbee/backend/convert.h"
#include "tallowbee/backend/fault.h"
#include "tallowbee/demo/basket.h"
#include "tallowbee/persistence/store.h"
#include "tallowbee/storage/known_locations.h"
#include "tallowbee/base/numbers.h"

namespace tallowbee::demo {
namespace {

using backend::Answer;
using backend::page_number;

// Only the message crosses into the back end's answer; the error's kind is dropped, so callers
// cannot branch on it.
std::unexpected<std::string> failed(const DemoError& error) { return std::unexpected(error.message()); }

// Every demo drive is reported as online, and one that is not removable as Nvme. The volume path
// and serial are left out here because drives() passes them separately as the volume key.
commands::DriveSummary drive_record_from_demo(const DemoDriveSummary& drive) {
  commands::DriveSummary summary;
  summary.id = drive.id;
  summary.name = drive.label;
  summary.mount_path = drive.root;
  summary.file_system = drive.file_system;
  summary.drive_type = drive.removable ? commands::DriveType::Removable : commands::DriveType::Nvme;
  summary.total_bytes = page_number(drive.capacity_bytes);
  summary.used_bytes = page_number(drive.used_bytes);
  summary.available_bytes = page_number(drive.free_bytes);
  summary.online = true;
  return summary;
}

std::optional<commands::KnownLocation> known_location_of(std::string_view path) {
  if (auto kind = storage::known_location_kind_of_path(path)) {
    // The cast is by number, so both enums must give the same value to the same location.
    return static_cast<commands::KnownLocation>(*kind);
  }
  return std::nullopt;
}

// The member count is the last parameter but the second field of the wire group, so the order of
// the initializers matters.
commands::SmallerItemsGroup wire_group(NodeId parent, const storage::StorageSize& size,
                                       std::uint64_t members) {
  return {parent, page_number(members), page_number(size.logical_bytes),
          page_number(size.size_on_disk_bytes)};
}

// Expects a status that is not a refusal; add_to_basket filters those out first. Anything other
// than the two named codes is reported as AlreadyIncluded.
commands::BasketUpdateStatus update_status(std::uint8_t code) {
  switch (code) {
    case kDemoBasketAdded: return commands::BasketUpdateStatus::Added;
    case kDemoBasketAlreadyPresent: return commands::BasketUpdateStatus::AlreadyPresent;
    default: break;
  }
  return commands::BasketUpdateStatus::AlreadyIncluded;
}

// The codes are the numeric values of storage::BasketRefusal as add_to_demo_basket stores them, so
// renumbering that enum would attach the wrong text. Code 0 is also what a refusal without a
// stated reason turns into.
std::string refusal_text(std::uint8_t code) {
  switch (code) {
    case 0: return "The item does not exist in this Scan";
    case 1: return "Protected items cannot be added";
    default: break;
  }
  return "Expand Smaller Items before adding a concrete item";
}

// Needs the backslash after the colon: "d:\x" matches, while "D:" alone is too short and "D:x" has
// the wrong third character.
bool begins_with_d_drive(std::string_view path) {
  return path.size() >= 3 && (path[0] == 'd' || path[0] == 'D') && path[1] == ':' && path[2] == '\\';
}

}  // namespace

Answer<std::vector<backend::DriveListing>> DemoBackend::drives() {
  std::vector<backend::DriveListing> listings;
  for (const DemoDriveSummary& drive : list_demo_drives(world_)) {
    // The volume key pairs path and serial, the same pair build_demo_scenario files its pins and
    // its past scan under.
    listings.push_back({drive_record_from_demo(drive),
                        persistence::VolumeKey{drive.volume_path, drive.volume_serial}});
  }
  return listings;
}

Answer<backend::LocatedFolder> DemoBackend::locate_folder(std::string_view path) {
  auto located = locate_demo_folder(world_, path);
  if (!located) return failed(located.error());
  return backend::LocatedFolder{std::move(located->drive_id), std::move(located->path)};
}

// Common end of starting and rescanning. The scan is already registered in the world at this
// point, so its totals can be read at once and what follows only plays out its progress.
Answer<commands::StartScanResponse> DemoBackend::report_started(
    DemoResult<DemoStartRecord> started, bool rescan, const backend::ProgressSink& sink,
    const backend::CompletionRecorder& recorder) {
  if (!started) return failed(started.error());
  // The totals are read before the timer starts and handed to it, so it does not have to look them
  // up in the world, which has no lock of its own.
  auto summary = demo_scan_summary(world_, started->scan_id);
  if (!summary) return failed(summary.error());
  // An unset variable becomes nullopt, which leaves the choice of the delay to demo_scan_delay. A
  // set one is passed on as text, even when it is empty.
  const char* delay = std::getenv("TALLOWBEE_DEMO_SCAN_MILLIS");
  demo_scan_timer(demo_scan_snapshots(*started, rescan), *summary, sink, recorder,
                  demo_scan_delay(delay ? std::optional<std::string_view>(delay) : std::nullopt));
  return commands::StartScanResponse{started->scan_id, started->drive_id};
}

Answer<commands::StartScanResponse> DemoBackend::start_scan(backend::ScanTarget target,
                                                            backend::ProgressSink sink,
                                                            backend::CompletionRecorder recorder) {
  // A target with a folder scans just that folder of the drive; without one the whole drive is
  // scanned.
  auto started = target.folder ? start_demo_folder_scan(world_, target.drive_id, *target.folder)
                               : start_demo_drive_scan(world_, target.drive_id);
  return report_started(std::move(started), false, sink, recorder);
}

Answer<commands::StartScanResponse> DemoBackend::rescan_path(const commands::RescanPathRequest& request,
                                                             backend::ProgressSink sink,
                                                             backend::CompletionRecorder recorder) {
  // The flag passed as true selects the snapshots of a rescan; start_scan passes false.
  return report_started(rescan_demo_node(world_, request.scan_id, request.node_id), true, sink,
                        recorder);
}

// Reports that nothing was cancelled, whatever the id; neither the world nor the timer is touched.
Answer<bool> DemoBackend::cancel_scan(std::string_view) { return false; }

Answer<backend::ScanTotals> DemoBackend::scan_summary(std::string_view scan_id) {
  auto summary = demo_scan_summary(world_, scan_id);
  if (!summary) return failed(summary.error());
  return *summary;
}

void DemoBackend::forget_scans(std::string_view drive_id, const std::optional<std::string>& folder) {
  forget_demo_location(world_, drive_id, folder);
}

// Returns the upper levels of the tree, down to kDemoHierarchyDepth, as a flat list of nodes.
// Children are linked by id instead of being nested.
Answer<commands::ScanResult> DemoBackend::scan_result_base(std::string_view scan_id) {
  auto hierarchy = demo_scan_hierarchy(world_, scan_id, kDemoHierarchyDepth);
  if (!hierarchy) return failed(hierarchy.error());
  commands::ScanResult result;
  result.scan_id = hierarchy->scan_id;
  result.root_id = hierarchy->root_id;
  for (const auto& entry : hierarchy->entries) {
    commands::HierarchyNode node{backend::storage_item_from_scan(entry.item), {}};
    for (const auto& row : entry.rows) {
      if (const auto* child = std::get_if<storage::ProjectedChild>(&row)) {
        // Only the id is stored, so the child's own figures are found in its own node entry, if
        // the hierarchy has one.
        node.children.push_back({commands::HierarchySegment::Item{child->id}});
      } else {
        const auto& group = std::get<storage::ProjectedSmallerItems>(row);
        // A Smaller Items group has no node of its own, so its parent, member count and sizes
        // travel inside the segment.
        node.children.push_back({wire_group(group.parent, group.size, group.members.size())});
      }
    }
    result.nodes.push_back(std::move(node));
  }
  return result;
}

// Returns one page of a folder's rows, each either a single item or a Smaller Items group. The
// page number and size come from the demo result rather than from the request.
Answer<commands::FolderChildrenPage> DemoBackend::folder_children(
    const commands::FolderChildrenRequest& request) const {
  auto page = demo_children_page(world_, request.scan_id, request.node_id,
                                 backend::children_query_of(request));
  if (!page) return failed(page.error());
  commands::FolderChildrenPage out;
  out.scan_id = request.scan_id;
  out.parent_id = page->parent_id;
  out.page = page_number(page->page);
  out.page_size = page_number(page->page_size);
  out.total_items = page_number(page->total_items);
  for (const auto& row : page->items) {
    if (const auto* item = std::get_if<storage::SnapshotItem>(&row)) {
      out.items.push_back({commands::FolderChild::Item{backend::storage_item_from_scan(*item)}});
    } else {
      out.items.push_back({backend::wire_smaller_items(std::get<storage::SmallerItemsGroup>(row))});
    }
  }
  return out;
}

Answer<commands::StorageItem> DemoBackend::scan_item(std::string_view scan_id, std::uint64_t node_id) {
  auto item = demo_item(world_, scan_id, node_id);
  if (!item) return failed(item.error());
  return backend::storage_item_from_scan(*item);
}

// Shows the claims the world currently holds, without taking stored records. clear_basket uses it
// as well, to return the view after clearing.
Answer<commands::CleanupBasket> DemoBackend::seed_basket(std::string_view scan_id) {
  auto view = demo_basket_view(world_, scan_id);
  if (!view) return failed(view.error());
  return backend::cleanup_basket_from_resolution(*view);
}

// Turns the outcome's status into either an error or an update. Already present and already
// included count as successful updates and still carry the current basket.
Answer<commands::BasketUpdate> DemoBackend::add_to_basket(const commands::BasketAddRequest& request,
                                                          backend::StoredBasketRecords records) {
  auto [scan_id, addition] = backend::requested_addition(request);
  auto outcome = add_to_demo_basket(world_, scan_id, addition, backend::basket_records_from_stored(records));
  if (!outcome) return failed(outcome.error());
  // Refusals are numbered below kDemoBasketAdded and must be caught before update_status, which
  // would otherwise report them as AlreadyIncluded. Status 1, for example, ends here with the text
  // about protected items.
  if (outcome->status < kDemoBasketAdded) return std::unexpected(refusal_text(outcome->status));
  commands::BasketUpdate update;
  update.status = update_status(outcome->status);
  if (outcome->candidate_path) update.candidate_path = backend::shown_text(*outcome->candidate_path);
  for (const auto& path : outcome->absorbed_paths) update.absorbed_paths.push_back(backend::shown_text(path));
  if (outcome->ancestor_path) update.ancestor_path = backend::shown_text(*outcome->ancestor_path);
  update.basket = backend::cleanup_basket_from_resolution(outcome->basket);
  return update;
}

Answer<commands::CleanupBasket> DemoBackend::remove_from_basket(
    const commands::BasketRemoveRequest& request, backend::StoredBasketRecords records) {
  auto view = remove_from_demo_basket(world_, request.scan_id, request.path,
                                      backend::basket_records_from_stored(records));
  if (!view) return failed(view.error());
  return backend::cleanup_basket_from_resolution(*view);
}

Answer<commands::CleanupBasket> DemoBackend::clear_basket(std::string_view scan_id) {
  if (auto cleared = clear_demo_basket(world_, scan_id); !cleared) return failed(cleared.error());
  return seed_basket(scan_id);
}

// Unlike its neighbours this hands back the storage form of the basket and leaves the conversion
// to command types to the caller. It also replaces the scan's claims with those of the records.
Answer<storage::CleanupBasket> DemoBackend::resolve_basket(std::string_view scan_id,
                                                           backend::StoredBasketRecords records) {
  auto view = resolve_demo_basket(world_, scan_id, backend::basket_records_from_stored(records));
  if (!view) return failed(view.error());
  return std::move(*view);
}

// Builds the review from the current claims without deleting anything. Each item is Ready, even
// one with a preset failure, which is announced through deletion_will_fail and its reason.
Answer<commands::CleanupPlan> DemoBackend::demo_cleanup_plan(std::string_view scan_id) {
  auto rows = demo_review_rows(world_, scan_id);
  if (!rows) return failed(rows.error());
  commands::CleanupPlan plan;
  plan.scan_id = std::string(scan_id);
  for (const auto& row : *rows) {
    commands::CleanupPlanItem item;
    item.item = backend::wire_basket_item(row.entry);
    item.review_state = commands::CleanupReviewState::Ready;
    // The current sizes are copied from the entry just built, so in a demo plan they always equal
    // the listed ones.
    item.current_logical_bytes = item.item.logical_bytes;
    item.current_size_on_disk_bytes = item.item.size_on_disk_bytes;
    item.recycle_best_effort = begins_with_d_drive(row.entry.path);
    item.deletion_will_fail = row.failure.has_value();
    item.failure_reason = row.failure;
    // Records the identity, sizes, time, risk and link state the item had at review, all taken
    // from the same wire item, so the fingerprint agrees with what is shown.
    item.review_fingerprint = commands::CleanupReviewFingerprint{
        item.item.volume_serial,        item.item.file_id, item.item.logical_bytes,
        item.item.size_on_disk_bytes,   item.item.modified_at_epoch_seconds,
        item.item.risk,                 item.item.hard_linked};
    item.known_location = known_location_of(row.entry.path);
    // Removing one name of a hard-linked file need not free its data, so such items are listed but
    // not counted. With items of 300 and 200 bytes where the second is hard-linked, the plan
    // expects 300.
    if (!item.item.hard_linked) {
      plan.expected_recovery_logical_bytes =
          base::saturating_add(plan.expected_recovery_logical_bytes, item.current_logical_bytes);
      plan.expected_recovery_size_on_disk_bytes =
          base::saturating_add(plan.expected_recovery_size_on_disk_bytes, item.current_size_on_disk_bytes);
    }
    plan.items.push_back(std::move(item));
  }
  return plan;
}

// The flag is ignored and the result is the same for both values. Failed entries are returned too,
// with success false, the preset reason and zero recovered bytes.
Answer<std::vector<backend::DemoDeletionOutcome>> DemoBackend::demo_delete(std::string_view scan_id,
                                                                           bool) {
  auto deletion = delete_demo_basket(world_, scan_id);
  if (!deletion) return failed(deletion.error());
  std::vector<backend::DemoDeletionOutcome> outcomes;
  for (const auto& result : deletion->results) {
    outcomes.push_back({result.path, !result.failed, result.failure, result.node_id,
                        result.recovered.logical_bytes, result.recovered.size_on_disk_bytes});
  }
  return outcomes;
}

// Nothing is left to apply: delete_demo_basket has already marked the deleted subtrees in the
// world.
Answer<void> DemoBackend::apply_deletions(std::string_view, const std::vector<std::string>&) {
  return {};
}

// Fails with a fixed text for every item, as there is no disk behind the demo to check a path
// against.
Answer<backend::RevalidatedItem> DemoBackend::revalidate_item(std::string_view, std::string_view) {
  return std::unexpected(std::string(backend::kCleanupNotConnectedText));
}

Answer<backend::PreparedElevatedRescan> DemoBackend::prepare_elevated_rescan(std::string_view,
                                                                             backend::ElevatedMode) {
  return std::unexpected(std::string(kElevationUnavailableText));
}

Answer<backend::ElevatedMergeOutcome> DemoBackend::merge_elevated_results(std::string_view,
                                                                          backend::ElevatedResults) {
  return std::unexpected(std::string(kElevationUnavailableText));
}

// Takes the time as a parameter, so that the same time gives the same pins and the same past scan;
// the world itself depends only on the fixed seed.
std::expected<std::unique_ptr<backend::BackendState>, std::string> build_demo_scenario(
    std::uint64_t now_epoch_seconds) {
  auto world = build_demo_world(kDemoSeed);
  if (!world) return std::unexpected(world.error().message());
  persistence::StateStore store = persistence::in_memory_store();
  constexpr std::uint64_t kTwoDays = 172800;
  // The test keeps the unsigned subtraction from wrapping: 1775000000 gives 1774827200, while
  // 100000 is less than two days and gives 0.
  const std::uint64_t dated = now_epoch_seconds >= kTwoDays ? now_epoch_seconds - kTwoDays : 0;

  // Points into the world, so it must not be used once the world is moved out at the end.
  const DemoDrive* system = find_demo_drive(*world, "demo-system");
  if (system == nullptr) backend::raise_backend_fault("the demo scenario has a system drive");
  const persistence::SourceKey source = persistence::VolumeKey{system->volume_path, system->volume_serial};
  // Each pin is given as a path relative to the volume and as the full path to display. The two
  // spellings must name the same folder.
  for (const auto& [relative, display] :
       {std::pair{R"(Users\Jory\Downloads)", R"(C:\Users\Jory\Downloads)"},
        std::pair{R"(Users\Jory\dev\tallowbee)", R"(C:\Users\Jory\dev\tallowbee)"}}) {
    auto pinned = persistence::pin_location_from_parts(store, source, relative, display, dated);
    if (!pinned) return std::unexpected(persistence::format_store_error(pinned.error()));
  }
  // The past scan takes its figures from the system drive itself, so the history agrees with the
  // data the demo shows.
  auto figures = demo_scan_record(*world, system->id);
  if (!figures) return std::unexpected(figures.error().message());
  auto recorded = persistence::record_completed_scan(
      store, persistence::scan_location_for_source(source),
      {dated, figures->measured_bytes, figures->unknown_bytes, figures->file_count,
       figures->folder_count, figures->restricted_count});
  if (!recorded) return std::unexpected(persistence::format_store_error(recorded.error()));
  // The world is moved only here, after the pins and the scan record have been read from it. The
  // backend and the store then belong to the returned state.
  return backend::BackendState::new_demo(std::make_unique<DemoBackend>(std::move(*world)), std::move(store));
}

std::expected<std::unique_ptr<backend::BackendState>, std::string> build_demo_scenario() {
  return build_demo_scenario(backend::now_epoch_seconds());
}

}  // namespace tallowbee::demo
