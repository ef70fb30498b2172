/*
 * Turns the stored basket into a plan for the page, and later turns the page's approvals into a
 * deletion and a report. Both paths lock the back end and then the store, load the basket, and
 * only then copy the records they compare with the disk. The deletion does not rely on the earlier
 * plan: it compares the records again, matches each approval's fingerprint, and has a guard read
 * each item once more before it goes. Afterwards the scan and the stored basket are brought up to
 * date with what was really deleted.
 */
#include "tallowbee/cleanup/deletion.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "deletion_steps.h"

#include "tallowbee/backend/commands.h"
#include "tallowbee/backend/convert.h"
#include "tallowbee/cleanup/item_identity.h"
#include "tallowbee/cleanup/paths.h"
#include "tallowbee/cleanup/protected_locations.h"
#include "tallowbee/persistence/files.h"
#include "tallowbee/persistence/store.h"
#include "tallowbee/storage/windows_path.h"
#include "tallowbee/base/numbers.h"

namespace tallowbee::cleanup {
namespace {

using detail::refresh_basket;
using detail::send_deleted;
using detail::stored_records;

using commands::CleanupProgress;
using commands::CleanupReviewState;
using commands::DeletionDisposition;
using commands::DeletionOutcome;
using commands::DeletionReport;
using commands::DeletionStatus;
using Channel = commands::ChannelSender<CleanupProgress>;

// The folder measurement goes through the back end and therefore needs the scan id. The id is
// copied because the caller's view may end sooner, while the back end and its lock must outlive
// the returned sources.
ReviewSources sources_over(backend::StorageBackend& backend, std::string_view scan_id,
                           const CleanupHosts& hosts) {
  return ReviewSources{
      hosts.rules,
      hosts.read_identity,
      [&backend, scan = std::string(scan_id)](std::string_view path)
          -> std::expected<FolderMeasurement, std::string> {
        auto measured = backend.revalidate_item(scan, path);
        if (!measured) return std::unexpected(std::move(measured).error());
        return FolderMeasurement{measured->logical_bytes, measured->size_on_disk_bytes, measured->risk,
                                 measured->hard_linked};
      },
  };
}

// Holds the channel by reference, so the sink must not outlive it.
ProgressSink sink_on(const Channel& channel) {
  return [&channel](CleanupProgress payload) { cleanup_progress_sink(channel, std::move(payload)); };
}

// The plan as the page receives it: every number below 2^53.
commands::CleanupPlan page_plan(commands::CleanupPlan plan) {
  plan.expected_recovery_logical_bytes = backend::page_number(plan.expected_recovery_logical_bytes);
  plan.expected_recovery_size_on_disk_bytes = backend::page_number(plan.expected_recovery_size_on_disk_bytes);
  for (auto& item : plan.items) {
    item.current_logical_bytes = backend::page_number(item.current_logical_bytes);
    item.current_size_on_disk_bytes = backend::page_number(item.current_size_on_disk_bytes);
  }
  return plan;
}

// An empty result stands for "not deleted": the progress events and the report both derive Deleted
// or Failed from whether a disposition is present.
std::optional<DeletionDisposition> wire_disposition(FileDisposition disposition) {
  switch (disposition) {
    case FileDisposition::Recycled: return DeletionDisposition::Recycled;
    case FileDisposition::Destroyed: return DeletionDisposition::Destroyed;
    case FileDisposition::None: break;
  }
  return std::nullopt;
}

// One approval that passed the checks against the fresh review. It carries what the later steps
// need: the path to delete, the approved fingerprint for the guard, and the sizes to credit if the
// item goes.
struct ApprovedDeletion {
  std::optional<std::uint64_t> node_id;
  // The stored record's path, not the text shown to the page, since showing a path can replace
  // characters and the result might no longer name the item.
  std::string candidate_path;
  bool hard_linked = false;
  // The sizes from the deletion's own review, or zeros when it measured none.
  CurrentSizes recoverable;
  commands::CleanupReviewFingerprint fingerprint;
  bool is_directory = false;
};

// Asked by the file operation just before each item goes: the batch may reach an item long
// after its re-read (folders after it re-measured, others deleted first), and it is deleted
// only while the disk still holds what the user approved. An item that cannot be read is left
// to the host, which then fails it with its own error.
FileOperationGuard approval_guard(const std::vector<ApprovedDeletion>& approved,
                                  const FirstByPath& approved_by_path, const CleanupHosts& hosts) {
  return [&approved, &approved_by_path, &hosts](std::string_view path) -> std::optional<std::string> {
    const std::optional<std::size_t> index = approved_by_path.find(path);
    // A path that belongs to no approval is refused, so the guard fails closed.
    if (!index) return std::string(kChangedRefusalText);
    const ApprovedDeletion* entry = &approved[*index];
    auto now = hosts.read_identity(path);
    if (!now) return std::nullopt;
    const commands::CleanupReviewFingerprint& approval = entry->fingerprint;
    // A file must keep both approved sizes: one approved at 4096 logical bytes that now has 5000
    // is refused. A folder is compared by kind and identity alone, because its sizes come from a
    // separate measurement of its contents and not from this read.
    const bool same =
        now->is_directory == entry->is_directory && fingerprint_identity_matches(approval, *now) &&
        (now->is_directory || (approval.logical_bytes == now->logical_bytes &&
                               approval.size_on_disk_bytes == now->size_on_disk_bytes));
    if (same) return std::nullopt;
    return std::string(kChangedRefusalText);
  };
}

// The size on disk each approved item frees, by normalized path.
using RecoveryTable = std::unordered_map<storage::NormalizedWindowsPath, std::uint64_t>;

void deletion_progress_sink(const RecoveryTable& table, const Channel& channel,
                            const FileOperationEvent& event) {
  if (event.kind == FileOperationEvent::Kind::Started) {
    cleanup_progress_sink(channel, CleanupProgress{CleanupProgress::Deleting{shown_path(event.path)}});
    return;
  }
  const auto disposition = wire_disposition(event.outcome.disposition);
  std::uint64_t bytes = 0;
  // A failed item reports 0 bytes even though the table has a row for it, because nothing was
  // freed.
  if (disposition) {
    auto row = table.find(storage::normalize_windows_path(event.outcome.path));
    if (row != table.end()) bytes = row->second;
  }
  send_deleted(channel, shown_path(event.outcome.path),
               disposition ? DeletionStatus::Deleted : DeletionStatus::Failed, disposition, bytes);
}

// A failed outcome for an approval that never reaches the file operation, which is why it has a
// reason but no host error code.
DeletionOutcome refusal(std::optional<std::uint64_t> node_id, std::string path, std::string_view reason) {
  DeletionOutcome outcome;
  outcome.node_id = node_id;
  outcome.path = std::move(path);
  outcome.status = DeletionStatus::Failed;
  outcome.failure_reason = std::string(reason);
  return outcome;
}

}  // namespace

namespace detail {

std::vector<storage::BasketRecord> stored_records(const persistence::StateStore& store) {
  return backend::basket_records_from_stored(store.basket.records);
}

// The byte count is brought into the page's number range here, so callers pass the raw value.
void send_deleted(const Channel& channel, std::string path, DeletionStatus status,
                  std::optional<DeletionDisposition> disposition, std::uint64_t bytes) {
  cleanup_progress_sink(channel, CleanupProgress{CleanupProgress::Deleted{
                                     std::move(path), status, disposition, backend::page_number(bytes)}});
}

// Resolves the remaining records against the scan and saves the items that resolution gives back,
// not the records passed in. At most one of the two errors is set: a failed resolution returns
// before the save, so this call then writes nothing to the store.
BasketRefresh refresh_basket(backend::StorageBackend& backend, const std::string& scan_id,
                             persistence::StateStore& store,
                             const std::vector<storage::BasketRecord>& remaining) {
  backend::StoredBasketRecords stored;
  for (const auto& record : remaining) stored.push_back(storage::stored_basket_record(record));
  auto resolved = backend.resolve_basket(scan_id, std::move(stored));
  if (!resolved) return {std::move(resolved).error(), std::nullopt};
  const commands::CleanupBasket basket = backend::cleanup_basket_from_resolution(*resolved);
  auto saved = persistence::save_basket_records(store, backend::basket_records_from_items(basket.items));
  if (!saved) return {std::nullopt, persistence::format_store_error(saved.error())};
  return {};
}

}  // namespace detail

CleanupHosts CleanupHosts::of_this_host() {
  return CleanupHosts{
      [](const std::vector<std::string>& paths) { return system_risk_rules(paths); },
      [](std::string_view path) { return read_item_identity(path); },
      host_file_operation(),
  };
}

void cleanup_progress_sink(const Channel& channel, CleanupProgress payload) {
  (void)channel.send(std::move(payload));  // a lost event never stops the work
}

std::vector<storage::BasketRecord> basket_records_after_deletion(std::vector<storage::BasketRecord> records,
                                                                 std::span<const std::string> first,
                                                                 std::span<const std::string> second) {
  storage::BasketPathSet set;
  for (const auto& path : first) storage::claim_basket_path(set, path);
  for (const auto& path : second) storage::claim_basket_path(set, path);
  std::unordered_set<storage::NormalizedWindowsPath> members;
  for (const auto& path : set.paths()) members.insert(storage::normalize_windows_path(path));
  std::vector<storage::BasketRecord> kept;
  for (auto& record : storage::normalize_basket_records(std::move(records))) {
    // The match is on the record's own normalized path. A deleted folder's entry does not by
    // itself match a record for something inside that folder.
    if (!members.contains(storage::normalize_windows_path(record.path))) kept.push_back(std::move(record));
  }
  return kept;
}

std::expected<Revalidation, std::string> revalidate_basket_items(
    backend::StorageBackend& backend, std::string_view scan_id,
    std::span<const storage::BasketRecord> records, const ProgressSink& progress,
    const CleanupHosts& hosts) {
  return revalidate_basket_items(records, sources_over(backend, scan_id, hosts), progress);
}

std::expected<commands::CleanupPlan, std::string> review_cleanup_plan(
    backend::StorageBackend& backend, std::string_view scan_id, const commands::CleanupBasket& basket,
    std::span<const storage::BasketRecord> records, const ProgressSink& progress,
    const CleanupHosts& hosts) {
  auto review = revalidate_basket_items(backend, scan_id, records, progress, hosts);
  if (!review) return std::unexpected(std::move(review).error());
  return plan_from_candidates(scan_id, basket, review->candidates);
}

std::expected<commands::CleanupPlan, std::string> validate_plan(const std::string& scan_id,
                                                                const Channel& channel,
                                                                backend::BackendState& state,
                                                                const CleanupHosts& hosts) {
  // The back end is locked before the store here and in the deletion. Taking them in the opposite
  // order in one place could deadlock two commands that each hold one lock and wait for the other.
  auto backend = backend::lock_backend(state);
  if (!backend) return std::unexpected(std::move(backend).error());
  auto store = backend::lock_store(state);
  if (!store) return std::unexpected(std::move(store).error());
  auto basket = backend::load_cleanup_basket(**backend, scan_id, **store);
  if (!basket) return std::unexpected(std::move(basket).error());
  // Demo items are not compared with the disk: the back end supplies the finished plan, and the
  // progress events are made from its items.
  if (state.demo_mode()) {
    auto plan = (*backend)->demo_cleanup_plan(scan_id);
    if (!plan) return std::unexpected(std::move(plan).error());
    const auto total = static_cast<std::uint32_t>(
        std::min<std::size_t>(plan->items.size(), std::numeric_limits<std::uint32_t>::max()));
    // Positions count from 1, so a plan of three items sends 1 of 3, 2 of 3 and 3 of 3.
    for (std::uint32_t k = 1; k <= total; ++k) {
      cleanup_progress_sink(channel, CleanupProgress{CleanupProgress::Checked{
                                         shown_path(plan->items[k - 1].item.path), k, total}});
    }
    return page_plan(std::move(*plan));
  }
  // Copied after the load, which is given the store and may write the basket back, so the records
  // and the basket describe the same state.
  const auto records = stored_records(**store);
  auto plan = review_cleanup_plan(**backend, scan_id, *basket, records, sink_on(channel), hosts);
  if (!plan) return std::unexpected(std::move(plan).error());
  return page_plan(std::move(*plan));
}

// Works in four stages: review the stored records again, sort the approvals into refusals and
// approved deletions, run the file operation, then build the report and refresh the scan and
// basket. Errors up to and including the file operation fail the whole command. Refusals and
// failed items are entries in the report, and refresh problems after the deletion become a warning
// in it.
std::expected<DeletionReport, std::string> run_real_deletion(const commands::DeletionRequest& request,
                                                             bool permanent,
                                                             std::optional<std::uint64_t> owner_window,
                                                             const Channel& channel,
                                                             backend::BackendState& state,
                                                             const CleanupHosts& hosts) {
  // Both locks stay held until the function returns, so no other holder can change the basket
  // between the review, the deletion and the save.
  auto backend = backend::lock_backend(state);
  if (!backend) return std::unexpected(std::move(backend).error());
  auto store = backend::lock_store(state);
  if (!store) return std::unexpected(std::move(store).error());
  auto basket = backend::load_cleanup_basket(**backend, request.scan_id, **store);
  if (!basket) return std::unexpected(std::move(basket).error());
  const auto records = stored_records(**store);
  auto review = revalidate_basket_items(**backend, request.scan_id, records, sink_on(channel), hosts);
  if (!review) return std::unexpected(std::move(review).error());
  const auto& candidates = review->candidates;

  // Gathered from the whole basket, not just from the approvals, so records whose items have
  // vanished leave the basket with this deletion even if nobody approved them.
  std::vector<std::string> missing_paths;
  for (const auto& candidate : candidates) {
    if (candidate.state == CleanupReviewState::Missing) missing_paths.push_back(candidate.record.path);
  }

  DeletionReport report;
  report.scan_id = request.scan_id;
  std::vector<ApprovedDeletion> approved;
  std::unordered_set<storage::NormalizedWindowsPath> handled;
  // Both lookups answer positions in their lists, so neither list may be reordered or changed
  // while they are in use.
  const FirstByPath candidate_of(candidates, [](const ReviewCandidate& c) -> std::string_view {
    return c.record.path;
  });
  const FirstByPath item_of(basket->items, [](const commands::CleanupBasketItem& item) -> std::string_view {
    return item.path;
  });
  for (const auto& approval : request.approvals) {
    // Approvals whose normalized paths are equal count once. The first one decides, and later ones
    // add neither an outcome nor a second deletion.
    if (!handled.insert(storage::normalize_windows_path(approval.path)).second) continue;

    const std::optional<std::size_t> found = candidate_of.find(approval.path);
    if (!found) {
      report.outcomes.push_back(refusal(std::nullopt, approval.path, kNoLongerInBasketText));
      continue;
    }
    const ReviewCandidate* candidate = &candidates[*found];
    const std::optional<std::size_t> item_index = item_of.find(candidate->record.path);
    const commands::CleanupBasketItem* item = item_index ? &basket->items[*item_index] : nullptr;
    const std::optional<std::uint64_t> node_id = item ? item->node_id : std::nullopt;
    // The page's own text for the item is preferred, so the outcome matches what the basket shows.
    // This path is for reporting and is not the one that gets deleted.
    const std::string path = item ? item->path : shown_path(candidate->record.path);

    // The order picks the most telling reason. Missing and protected items are named as such
    // before the fingerprint is compared, so they are not reported as merely changed.
    std::optional<std::string_view> refused;
    if (candidate->state == CleanupReviewState::Missing) {
      refused = kMissingRefusalText;
    } else if (candidate->state == CleanupReviewState::Protected) {
      refused = kProtectedRefusalText;
    } else if (!fingerprint_matches(approval.fingerprint, *candidate)) {
      refused = kChangedRefusalText;
    } else if (candidate->not_collected) {
      // Another file had the collected item's path already at the review: approving what the
      // review read of it would delete a file the user never picked.
      refused = kNotCollectedRefusalText;
    }
    if (refused) {
      report.outcomes.push_back(refusal(node_id, path, *refused));
      send_deleted(channel, path, DeletionStatus::Failed, std::nullopt, 0);
      continue;
    }
    // Hard-linked according to the basket or to the disk now is enough. Removing one link does not
    // free data that another link still holds, so such an item is credited with no recovered
    // space.
    const bool hard_linked = (item ? item->hard_linked : candidate->record.hard_linked) ||
                             candidate->current_hard_linked;
    approved.push_back(ApprovedDeletion{node_id, candidate->record.path, hard_linked,
                                        candidate->current_sizes.value_or(CurrentSizes{}),
                                        approval.fingerprint,
                                        candidate->identity && candidate->identity->is_directory});
  }

  RecoveryTable table;
  std::vector<std::string> paths;
  for (const auto& entry : approved) {
    // A hard-linked item of 8192 bytes on disk gets a row of 0, which keeps the live progress in
    // step with the report below.
    table.try_emplace(storage::normalize_windows_path(entry.candidate_path),
                      entry.hard_linked ? 0 : entry.recoverable.size_on_disk_bytes);
    paths.push_back(entry.candidate_path);
  }
  // Built once the approved list is complete. The guard keeps references to the list and to this
  // lookup, so nothing may be added to the list from here on.
  const FirstByPath approved_by_path(approved, [](const ApprovedDeletion& a) -> std::string_view {
    return a.candidate_path;
  });
  // The callbacks refer to locals of this function. That works because the call waits for the
  // operation's thread to end before it returns.
  auto operation = run_file_operation_thread(
      paths, permanent, owner_window,
      [&table, &channel](const FileOperationEvent& event) {
        deletion_progress_sink(table, channel, event);
      },
      hosts.files, approval_guard(approved, approved_by_path, hosts));
  if (!operation) return std::unexpected(std::move(operation).error());
  report.operations_aborted = operation->operations_aborted;

  std::vector<std::string> deleted_paths;
  for (const auto& result : operation->outcomes) {
    DeletionOutcome outcome;
    const std::optional<std::size_t> index = approved_by_path.find(result.path);
    const ApprovedDeletion* entry = index ? &approved[*index] : nullptr;
    // The shown form goes to the page only. The lookup above and the list of deleted paths use the
    // path as the operation returned it.
    outcome.path = shown_path(result.path);
    outcome.hresult = result.hresult;
    outcome.failure_reason = result.failure_reason;
    outcome.disposition = wire_disposition(result.disposition);
    if (entry) outcome.node_id = entry->node_id;
    // The disposition alone decides whether the item counts as deleted, and just those items add
    // to the totals and leave the basket.
    if (outcome.disposition) {
      outcome.status = DeletionStatus::Deleted;
      if (entry && !entry->hard_linked) {
        outcome.recovered_logical_bytes = entry->recoverable.logical_bytes;
        outcome.recovered_size_on_disk_bytes = entry->recoverable.size_on_disk_bytes;
      }
      // The raw values are summed first and fitted to the page's range afterwards. Saturating
      // addition keeps a total at the largest value instead of wrapping round to a small one.
      report.recovered_logical_bytes = base::saturating_add(report.recovered_logical_bytes, outcome.recovered_logical_bytes);
      report.recovered_size_on_disk_bytes =
          base::saturating_add(report.recovered_size_on_disk_bytes, outcome.recovered_size_on_disk_bytes);
      deleted_paths.push_back(result.path);
    } else {
      outcome.status = DeletionStatus::Failed;
    }
    outcome.recovered_logical_bytes = backend::page_number(outcome.recovered_logical_bytes);
    outcome.recovered_size_on_disk_bytes = backend::page_number(outcome.recovered_size_on_disk_bytes);
    report.outcomes.push_back(std::move(outcome));
  }
  report.recovered_logical_bytes = backend::page_number(report.recovered_logical_bytes);
  report.recovered_size_on_disk_bytes = backend::page_number(report.recovered_size_on_disk_bytes);

  std::vector<std::string> warnings;
  // The files are already gone at this point, so a failure to update the scan or the basket must
  // not hide the report. It is kept as a warning and the next step still runs.
  if (auto applied = (*backend)->apply_deletions(request.scan_id, deleted_paths); !applied) {
    warnings.push_back("The Scan could not refresh: " + applied.error());
  }
  // The records are read from the store again, then lose the deleted and the missing ones. Refused
  // and failed items stay in the basket unless they are missing.
  auto remaining = basket_records_after_deletion(stored_records(**store), deleted_paths, missing_paths);
  const detail::BasketRefresh refresh = refresh_basket(**backend, request.scan_id, **store, remaining);
  if (refresh.resolve_error) warnings.push_back("The Cleanup Basket could not refresh: " + *refresh.resolve_error);
  if (refresh.save_error) warnings.push_back("The Cleanup Basket could not be saved: " + *refresh.save_error);
  if (!warnings.empty()) {
    // Several warnings become one text with a space between them, in the order scan first, then
    // basket.
    std::string joined = warnings.front();
    for (std::size_t i = 1; i < warnings.size(); ++i) joined += " " + warnings[i];
    report.follow_up_warning = std::move(joined);
  }
  return report;
}

}  // namespace tallowbee::cleanup
