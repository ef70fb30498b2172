// The deletion of Demo Mode: the demo back end removes the approved items from its sample
// tree when the approvals still match its plan; nothing on disk is touched.
#include "tallowbee/cleanup/deletion.h"

#include <algorithm>

#include "deletion_steps.h"
#include "tallowbee/base/numbers.h"
#include "tallowbee/backend/commands.h"
#include "tallowbee/backend/convert.h"
#include "tallowbee/cleanup/paths.h"

namespace tallowbee::cleanup {
namespace {

using commands::DeletionDisposition;
using commands::DeletionOutcome;
using commands::DeletionReport;
using commands::DeletionStatus;

// The approvals stand or fall as one. With equal counts, a single approval that matches no plan
// item rejects the whole request.
bool approvals_match_demo_plan(const commands::DeletionRequest& request, const commands::CleanupPlan& plan) {
  if (request.approvals.size() != plan.items.size()) return false;
  for (const auto& approval : request.approvals) {
    const bool matched = std::ranges::any_of(plan.items, [&](const commands::CleanupPlanItem& item) {
      // A plan item without a fingerprint matches no approval, as there is nothing to compare the
      // approved values with.
      if (!same_normalized_path(approval.path, item.item.path) || !item.review_fingerprint) return false;
      const auto& planned = *item.review_fingerprint;
      const auto& approved = approval.fingerprint;
      // Each field must be equal, with no tolerance: an approval given for 4096 bytes does not
      // cover an item now planned at 8192, even if its file id is the same.
      return approved.logical_bytes == planned.logical_bytes &&
             approved.size_on_disk_bytes == planned.size_on_disk_bytes &&
             approved.modified_at_epoch_seconds == planned.modified_at_epoch_seconds &&
             approved.hard_linked == planned.hard_linked && approved.risk == planned.risk &&
             approved.volume_serial == planned.volume_serial && approved.file_id == planned.file_id;
    });
    if (!matched) return false;
  }
  return true;
}

}  // namespace

// Passes on only the paths whose outcome says deleted, so a failed item is never named as deleted
// to the shared basket step.
std::vector<storage::BasketRecord> basket_records_after_demo_deletion(
    std::vector<storage::BasketRecord> records, std::span<const backend::DemoDeletionOutcome> outcomes) {
  std::vector<std::string> deleted;
  for (const auto& outcome : outcomes) {
    if (outcome.deleted) deleted.push_back(outcome.path);
  }
  return basket_records_after_deletion(std::move(records), deleted, {});
}

std::expected<DeletionReport, std::string> run_demo_deletion(const commands::DeletionRequest& request,
                                                             bool permanent, backend::BackendState& state) {
  // The back end is locked before the store, and both handles live until the return. The plan that
  // is checked, the deletion and the basket write therefore happen under the same locks.
  auto backend = backend::lock_backend(state);
  if (!backend) return std::unexpected(std::move(backend).error());
  auto store = backend::lock_store(state);
  if (!store) return std::unexpected(std::move(store).error());
  // Only the success of the load matters here; the basket itself is not used. A failure ends the
  // command before anything is removed.
  if (auto basket = backend::load_cleanup_basket(**backend, request.scan_id, **store); !basket) {
    return std::unexpected(std::move(basket).error());
  }
  auto plan = (*backend)->demo_cleanup_plan(request.scan_id);
  if (!plan) return std::unexpected(std::move(plan).error());
  // The last check before the sample tree changes. The plan was made just above under the same
  // lock, so approvals are held against the current state and not an earlier one.
  if (!approvals_match_demo_plan(request, *plan)) return std::unexpected(std::string(kDemoSelectionChangedText));
  auto outcomes = (*backend)->demo_delete(request.scan_id, permanent);
  if (!outcomes) return std::unexpected(std::move(outcomes).error());

  // The demo back end says which items went and what each freed, shared hard-linked content
  // counted once.
  DeletionReport report;
  report.scan_id = request.scan_id;
  for (const auto& result : *outcomes) {
    DeletionOutcome outcome;
    outcome.path = shown_path(result.path);
    outcome.node_id = result.node_id;
    if (result.deleted) {
      outcome.status = DeletionStatus::Deleted;
      outcome.disposition = permanent ? DeletionDisposition::Destroyed : DeletionDisposition::Recycled;
      outcome.recovered_logical_bytes = backend::page_number(result.recovered_logical_bytes);
      outcome.recovered_size_on_disk_bytes = backend::page_number(result.recovered_size_on_disk_bytes);
      // The sum stops at the largest value of its type instead of wrapping round to a small one.
      report.recovered_logical_bytes = base::saturating_add(report.recovered_logical_bytes, outcome.recovered_logical_bytes);
      report.recovered_size_on_disk_bytes =
          base::saturating_add(report.recovered_size_on_disk_bytes, outcome.recovered_size_on_disk_bytes);
    } else {
      outcome.status = DeletionStatus::Failed;
      outcome.failure_reason = result.failure;
    }
    report.outcomes.push_back(std::move(outcome));
  }
  // Each addend has been through page_number already, but their sum is a new value and needs the
  // same treatment.
  report.recovered_logical_bytes = backend::page_number(report.recovered_logical_bytes);
  report.recovered_size_on_disk_bytes = backend::page_number(report.recovered_size_on_disk_bytes);

  // Takes the paths from the back end's outcomes and not from the report, where shown_path may
  // have repaired them into text that differs from the stored records.
  auto remaining = basket_records_after_demo_deletion(detail::stored_records(**store), *outcomes);
  const detail::BasketRefresh refresh = detail::refresh_basket(**backend, request.scan_id, **store, remaining);
  // Either refresh error is returned in place of the report. By then demo_delete has already run,
  // so an error from here does not mean that the tree is unchanged.
  if (refresh.resolve_error) return std::unexpected(*refresh.resolve_error);
  if (refresh.save_error) return std::unexpected(*refresh.save_error);
  return report;
}

}  // namespace tallowbee::cleanup
