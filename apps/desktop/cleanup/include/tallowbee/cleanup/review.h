// Deletion Review's comparison of the stored basket with the disk. Every stored record becomes
// one ReviewCandidate, in order: protected records are judged without touching the disk; the
// others are read with read_item_identity and compared field by field, and a folder is
// measured again. The plan the page reviews and the deletion's re-check are both made from the
// candidates; the review fingerprint is the only link between the two.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/cleanup/item_identity.h"
#include "tallowbee/commands/cleanup.h"
#include "tallowbee/storage/basket.h"
#include "tallowbee/storage/risk.h"

namespace tallowbee::cleanup {

inline constexpr std::string_view kPendingVerificationText =
    "Cleanup is pending verification. Complete a new Scan before reviewing these items.";
inline constexpr std::string_view kBasketChangedText = "The Cleanup Basket changed during review";

struct CurrentSizes {
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  friend bool operator==(const CurrentSizes&, const CurrentSizes&) = default;
};

struct ReviewCandidate {
  storage::BasketRecord record;
  commands::CleanupReviewState state = commands::CleanupReviewState::Ready;
  std::vector<commands::CleanupReviewChange> reasons;
  std::optional<ItemIdentity> identity;
  std::optional<CurrentSizes> current_sizes;  // present: measured now
  storage::RiskLevel current_risk = storage::RiskLevel::Safe;
  bool current_hard_linked = false;
  // The disk holds another item than the one collected (another volume or file id), which no
  // approval may delete.
  bool not_collected = false;
  std::optional<std::string> failure;
};

// A folder measured again: its sizes, the highest risk below it, any hard-linked file in it.
struct FolderMeasurement {
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  storage::RiskLevel risk = storage::RiskLevel::Safe;
  bool hard_linked = false;
};

// What the review reads; the commands give the host and the back end, tests their own.
struct ReviewSources {
  std::function<std::expected<storage::RiskRules, std::string>(const std::vector<std::string>&)> rules;
  std::function<std::expected<ItemIdentity, ItemIdentityError>(std::string_view)> read_identity;
  std::function<std::expected<FolderMeasurement, std::string>(std::string_view)> measure_folder;
};

using ProgressSink = std::function<void(commands::CleanupProgress)>;

struct Revalidation {
  storage::RiskRules rules;
  std::vector<ReviewCandidate> candidates;
};

// Fails before any disk access when a record is pending verification.
std::expected<Revalidation, std::string> revalidate_basket_items(
    std::span<const storage::BasketRecord> records, const ReviewSources& sources,
    const ProgressSink& progress);

// The plan over the candidates and the basket the load answered.
std::expected<commands::CleanupPlan, std::string> plan_from_candidates(
    std::string_view scan_id, const commands::CleanupBasket& basket,
    std::span<const ReviewCandidate> candidates);

commands::CleanupPlanItem plan_item_from_candidate(const ReviewCandidate& candidate,
                                                   const commands::CleanupBasketItem& item);

// Whether the fingerprint names this very item as it was: its volume, file id and time.
bool fingerprint_identity_matches(const commands::CleanupReviewFingerprint& fingerprint,
                                  const ItemIdentity& identity);

// Whether the approved fingerprint still describes the item as the disk holds it now.
bool fingerprint_matches(const commands::CleanupReviewFingerprint& fingerprint,
                         const ReviewCandidate& candidate);

// The text the page is shown for a path (lone surrogates as U+FFFD).
std::string shown_path(std::string_view path);

}  // namespace tallowbee::cleanup
