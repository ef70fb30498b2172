/*
 * Compares basket records with what is on disk now and turns the findings into a cleanup plan.
 * revalidate_basket_items judges each record first and measures the folders in a second pass,
 * which completes or overrides the first verdict. plan_from_candidates joins the candidates to the
 * basket's items by path and adds up the expected recovery. A plan item carries a fingerprint of
 * the state seen, and fingerprint_matches holds such a fingerprint against a candidate, so both
 * must derive its fields in the same way.
 */
#include "tallowbee/cleanup/review.h"

#include <algorithm>
#include <limits>

#include "tallowbee/cleanup/paths.h"
#include "tallowbee/storage/known_locations.h"
#include "tallowbee/storage/unicode_text.h"
#include "tallowbee/base/numbers.h"

namespace tallowbee::cleanup {
namespace {

using commands::CleanupProgress;
using commands::CleanupReviewChange;
using commands::CleanupReviewState;
using storage::RiskLevel;

void add_reason(ReviewCandidate& candidate, CleanupReviewChange reason) {
  if (std::ranges::find(candidate.reasons, reason) == candidate.reasons.end()) {
    candidate.reasons.push_back(reason);
  }
}

// File ids compare by length, then byte by byte with ASCII letters folded.
bool same_file_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (storage::ascii_lower(a[i]) != storage::ascii_lower(b[i])) return false;
  }
  return true;
}

// A record written before file ids carried the inode's reuse stamp holds the bare inode (the
// high half zero). With the inode the same, it cannot tell the file collected from a newer
// one in its freed inode: it differs, but it is not known to be another file.
bool stamp_unknown(std::string_view stored, std::string_view found) {
  constexpr std::size_t kHalf = 16;
  // For example, a stored id of "00000000000000a1" and sixteen zeros, against a found id with the
  // same first half and a nonzero second half, gives true. The length test comes first and keeps
  // both substr calls in range.
  return stored.size() == 2 * kHalf && found.size() == 2 * kHalf &&
         stored.find_first_not_of('0', kHalf) == std::string_view::npos &&
         same_file_id(stored.substr(0, kHalf), found.substr(0, kHalf));
}

std::uint32_t saturated_count(std::size_t value) {
  // Clamps because a plain cast would wrap: 4294967296 items would be counted as 0.
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(value);
}

ReviewCandidate judge_record(const storage::BasketRecord& record, const storage::RiskRules& rules,
                             const ReviewSources& sources) {
  ReviewCandidate candidate;
  candidate.record = record;
  const RiskLevel path_risk = storage::risk_of_path(rules, record.path);
  // One of the three signs is enough, and the disk is not read. The candidate keeps no identity,
  // so it is not measured and gets no fingerprint.
  if (record.risk == RiskLevel::Protected || record.is_protected || path_risk == RiskLevel::Protected) {
    candidate.state = CleanupReviewState::Protected;
    candidate.current_risk = RiskLevel::Protected;
    return candidate;
  }
  candidate.current_risk = path_risk;
  auto identity = sources.read_identity(record.path);
  if (!identity) {
    // An error without detail means that nothing is at the path. With detail the item could not be
    // read, which is shown as a change of access and not as missing.
    if (!identity.error().detail) {
      candidate.state = CleanupReviewState::Missing;
    } else {
      candidate.state = CleanupReviewState::Changed;
      candidate.reasons = {CleanupReviewChange::Access};
      candidate.failure = identity.error().detail;
    }
    return candidate;
  }
  const ItemIdentity& found = *identity;
  // A record that holds no volume serial or file id is not compared on that point, so the gap
  // alone is no change.
  const bool other_volume = record.volume_serial && *record.volume_serial != found.volume_serial;
  const bool other_id = record.file_id && !same_file_id(*record.file_id, found.file_id);
  if (other_volume || other_id) {
    add_reason(candidate, CleanupReviewChange::Identity);
    // The file id is read only when the volume is the same. Then other_id must be true, which
    // means that the record has an id.
    candidate.not_collected = other_volume || !stamp_unknown(*record.file_id, found.file_id);
  }
  // The sizes of a folder are left to measure_folder, which compares the totals of its contents.
  if (!found.is_directory && (record.logical_bytes != found.logical_bytes ||
                              record.size_on_disk_bytes != found.size_on_disk_bytes)) {
    add_reason(candidate, CleanupReviewChange::Size);
  }
  if (record.modified_at_epoch_seconds != found.modified_at_epoch_seconds) {
    add_reason(candidate, CleanupReviewChange::Modified);
  }
  // A folder's stored risk is its subtree's highest, not its own path's: its measurement
  // compares that.
  if (!found.is_directory) {
    if (path_risk != record.risk) add_reason(candidate, CleanupReviewChange::Risk);
    // Two or more links mean that the content has another name, so removing this one may free
    // nothing.
    candidate.current_hard_linked = found.link_count >= 2;
    if (candidate.current_hard_linked != record.hard_linked) {
      add_reason(candidate, CleanupReviewChange::HardLinks);
    }
    // A folder stays without current sizes until it is measured.
    candidate.current_sizes = CurrentSizes{found.logical_bytes, found.size_on_disk_bytes};
  }
  candidate.state = candidate.reasons.empty() ? CleanupReviewState::Ready : CleanupReviewState::Changed;
  // Moved last, because found refers to the same object and is read up to this point.
  candidate.identity = std::move(*identity);
  return candidate;
}

void measure_folder(ReviewCandidate& candidate, const ReviewSources& sources) {
  auto measured = sources.measure_folder(candidate.record.path);
  if (!measured) {
    // Without sizes the plan item gets no fingerprint, so a folder that could not be measured
    // matches no approval. The plan then shows the record's stored sizes.
    candidate.current_sizes.reset();
    add_reason(candidate, CleanupReviewChange::Access);
    candidate.state = CleanupReviewState::Changed;
    candidate.failure = std::move(measured).error();
    return;
  }
  const storage::BasketRecord& record = candidate.record;
  candidate.current_sizes = CurrentSizes{measured->logical_bytes, measured->size_on_disk_bytes};
  candidate.current_risk = measured->risk;
  candidate.current_hard_linked = measured->hard_linked;
  if (measured->logical_bytes != record.logical_bytes ||
      measured->size_on_disk_bytes != record.size_on_disk_bytes) {
    add_reason(candidate, CleanupReviewChange::Size);
  }
  if (measured->risk != record.risk) add_reason(candidate, CleanupReviewChange::Risk);
  if (measured->hard_linked != record.hard_linked) add_reason(candidate, CleanupReviewChange::HardLinks);
  // A protected item anywhere in the folder outweighs the other findings; the reasons gathered so
  // far are kept.
  if (measured->risk == RiskLevel::Protected) {
    candidate.state = CleanupReviewState::Protected;
  } else {
    // Worked out again from all the reasons, including those of judge_record. A folder with equal
    // totals but a new modification time stays Changed.
    candidate.state = candidate.reasons.empty() ? CleanupReviewState::Ready : CleanupReviewState::Changed;
  }
}

}  // namespace

// Gives text fit for display and messages. It may differ from the real path, so disk access and
// lookups here use the record's own path.
std::string shown_path(std::string_view path) {
  if (auto repaired = storage::repaired_utf8(path)) return std::move(*repaired);
  return std::string(path);
}

std::expected<Revalidation, std::string> revalidate_basket_items(
    std::span<const storage::BasketRecord> records, const ReviewSources& sources,
    const ProgressSink& progress) {
  // One record still waiting for verification stops the whole batch, before rules are fetched or
  // the disk is read.
  for (const auto& record : records) {
    if (record.pending_verification) return std::unexpected(std::string(kPendingVerificationText));
  }
  std::vector<std::string> paths;
  paths.reserve(records.size());
  for (const auto& record : records) paths.push_back(record.path);
  auto rules = sources.rules(paths);
  if (!rules) return std::unexpected(std::move(rules).error());

  Revalidation result{std::move(*rules), {}};
  result.candidates.reserve(records.size());
  // Each record gives one candidate in the same order, which lets the index below serve as the
  // progress count.
  for (const auto& record : records) result.candidates.push_back(judge_record(record, result.rules, sources));

  const std::uint32_t total = saturated_count(result.candidates.size());
  auto send = [&](CleanupProgress payload) {
    if (progress) progress(std::move(payload));
  };
  for (std::size_t i = 0; i < result.candidates.size(); ++i) {
    ReviewCandidate& candidate = result.candidates[i];
    const std::string path = shown_path(candidate.record.path);
    // Only folders whose identity was read are measured. Protected, missing and unreadable records
    // go straight to the Checked event.
    if (candidate.identity && candidate.identity->is_directory) {
      // Checking carries the number of items done so far, Checked includes the current one. A file
      // followed by a folder gives Checked 1 of 2, Checking 1 of 2, Checked 2 of 2.
      send(CleanupProgress{CleanupProgress::Checking{path, saturated_count(i), total}});
      measure_folder(candidate, sources);
    }
    send(CleanupProgress{CleanupProgress::Checked{path, saturated_count(i + 1), total}});
  }
  return result;
}

commands::CleanupPlanItem plan_item_from_candidate(const ReviewCandidate& candidate,
                                                   const commands::CleanupBasketItem& item) {
  commands::CleanupPlanItem plan;
  plan.item = item;
  // Risk and protection are replaced by the current findings, so the item's stored values do not
  // survive in the plan.
  plan.item.risk = candidate.current_risk;
  plan.item.is_protected = candidate.current_risk == RiskLevel::Protected;
  // Hard-linked stays set if either the record or the disk says so, which keeps the item out of
  // the expected recovery even when its other links have gone.
  plan.item.hard_linked = candidate.record.hard_linked || candidate.current_hard_linked;
  plan.review_state = candidate.state;
  plan.change_reasons = candidate.reasons;
  const CurrentSizes sizes = candidate.current_sizes.value_or(
      CurrentSizes{candidate.record.logical_bytes, candidate.record.size_on_disk_bytes});
  plan.current_logical_bytes = sizes.logical_bytes;
  plan.current_size_on_disk_bytes = sizes.size_on_disk_bytes;
  plan.recycle_best_effort = candidate.identity && candidate.identity->on_removable_or_remote_drive;
  plan.failure_reason = candidate.failure;
  // Both parts are needed, as a fingerprint with unknown sizes could not be compared. Protected,
  // missing and unreadable items end up without one.
  if (candidate.identity && candidate.current_sizes) {
    plan.review_fingerprint = commands::CleanupReviewFingerprint{
        candidate.identity->volume_serial,
        candidate.identity->file_id,
        candidate.current_sizes->logical_bytes,
        candidate.current_sizes->size_on_disk_bytes,
        candidate.identity->modified_at_epoch_seconds,
        candidate.current_risk,
        plan.item.hard_linked,
    };
  }
  // The wire's list mirrors the storage side's kinds one for one.
  if (auto kind = storage::known_location_kind_of_path(candidate.record.path)) {
    plan.known_location = *kind;
  }
  return plan;
}

std::expected<commands::CleanupPlan, std::string> plan_from_candidates(
    std::string_view scan_id, const commands::CleanupBasket& basket,
    std::span<const ReviewCandidate> candidates) {
  commands::CleanupPlan plan;
  plan.scan_id = std::string(scan_id);
  const FirstByPath items(basket.items, [](const commands::CleanupBasketItem& item) -> std::string_view {
    return item.path;
  });
  for (const ReviewCandidate& candidate : candidates) {
    const std::optional<std::size_t> item = items.find(candidate.record.path);
    // A candidate whose path is not in the basket means that the two no longer belong together, so
    // no partial plan is returned.
    if (!item) return std::unexpected(std::string(kBasketChangedText));
    plan.items.push_back(plan_item_from_candidate(candidate, basket.items[*item]));
    const auto& added = plan.items.back();
    const bool counts = candidate.state == CleanupReviewState::Ready ||
                        candidate.state == CleanupReviewState::Changed;
    // Hard-linked content may live on under another name, so its bytes are not promised. With a
    // ready item of 100 bytes, a hard-linked one of 50 and a missing one of 30, the expected
    // recovery is 100.
    if (counts && !added.item.hard_linked) {
      plan.expected_recovery_logical_bytes =
          base::saturating_add(plan.expected_recovery_logical_bytes, added.current_logical_bytes);
      plan.expected_recovery_size_on_disk_bytes =
          base::saturating_add(plan.expected_recovery_size_on_disk_bytes, added.current_size_on_disk_bytes);
    }
  }
  return plan;
}

// The volume serial and file id must be present as well as equal; a fingerprint lacking either
// never matches. The id is compared exactly here, without the letter folding used for stored
// records.
bool fingerprint_identity_matches(const commands::CleanupReviewFingerprint& fingerprint,
                                  const ItemIdentity& identity) {
  return fingerprint.modified_at_epoch_seconds == identity.modified_at_epoch_seconds &&
         fingerprint.volume_serial && *fingerprint.volume_serial == identity.volume_serial &&
         fingerprint.file_id && *fingerprint.file_id == identity.file_id;
}

bool fingerprint_matches(const commands::CleanupReviewFingerprint& fingerprint,
                         const ReviewCandidate& candidate) {
  // Checked first because both are dereferenced below. A candidate that is missing, protected
  // without being read, or unmeasured cannot match.
  if (!candidate.identity || !candidate.current_sizes) return false;
  return fingerprint.logical_bytes == candidate.current_sizes->logical_bytes &&
         fingerprint.size_on_disk_bytes == candidate.current_sizes->size_on_disk_bytes &&
         fingerprint.hard_linked == (candidate.record.hard_linked || candidate.current_hard_linked) &&
         fingerprint_identity_matches(fingerprint, *candidate.identity) &&
         fingerprint.risk == candidate.current_risk;
}

}  // namespace tallowbee::cleanup
