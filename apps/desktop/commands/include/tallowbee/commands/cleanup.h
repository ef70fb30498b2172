// Wire types of the cleanup basket, the validated cleanup plan and deletion: what the page
// sends to fill the basket and to approve items, what it is answered, and the live progress of
// validation and deletion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tallowbee/commands/results.h"
#include "tallowbee/commands/wire.h"
#include "tallowbee/json/fields.h"
#include "tallowbee/storage/basket.h"

namespace tallowbee::commands {

namespace basket_add_request {
// Names an item by its node within a scan, while the basket itself also identifies its items by
// path.
struct Item {
  std::string scan_id{};
  std::uint64_t node_id = 0;
  friend bool operator==(const Item&, const Item&) = default;
};

// The "Smaller Items" row under a folder. It names no concrete item; the basket refuses it.
struct SmallerItems {
  std::string scan_id{};
  std::uint64_t parent_id = 0;
  friend bool operator==(const SmallerItems&, const SmallerItems&) = default;
};
}  // namespace basket_add_request

// What the page sends to put something into the basket, as one of two kinds of row.
struct BasketAddRequest {
  using Item = basket_add_request::Item;
  using SmallerItems = basket_add_request::SmallerItems;
  // A default request holds the first alternative, an Item with an empty scan id and node 0, so
  // the default is a form to fill in and not a usable request.
  std::variant<Item, SmallerItems> value{};

  friend bool operator==(const BasketAddRequest&, const BasketAddRequest&) = default;
};

template <>
struct WireShape<BasketAddRequest> {
  static constexpr TypeInfo info{"BasketAddRequest", declared_here(kStorageModule)};
  // The word under this key picks the alternative: item comes with scanId and nodeId, smallerItems
  // with scanId and parentId. The second id has a key of its own, so a folder's id cannot be taken
  // for that of an item to add.
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives = json::FieldList{
      alternative<BasketAddRequest::Item>("item",
                                          field("scanId", &BasketAddRequest::Item::scan_id),
                                          field("nodeId", &BasketAddRequest::Item::node_id)),
      alternative<BasketAddRequest::SmallerItems>(
          "smallerItems", field("scanId", &BasketAddRequest::SmallerItems::scan_id),
          field("parentId", &BasketAddRequest::SmallerItems::parent_id)),
  };
};

// Removal goes by path, where adding goes by node id. The path must therefore be the one the
// basket handed out for the item.
struct BasketRemoveRequest {
  std::string scan_id{};
  std::string path{};

  friend bool operator==(const BasketRemoveRequest&, const BasketRemoveRequest&) = default;
};

template <>
struct WireShape<BasketRemoveRequest> {
  static constexpr TypeInfo info{"BasketRemoveRequest", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("scanId", &BasketRemoveRequest::scan_id),
      field("path", &BasketRemoveRequest::path),
  };
};

enum class BasketUpdateStatus : std::uint8_t { Added, AlreadyPresent, AlreadyIncluded };

template <>
struct WireShape<BasketUpdateStatus> {
  static constexpr TypeInfo info{"BasketUpdateStatus", declared_here(kStorageModule)};
  // One word for each enumerator, in the same order; a status inserted in the middle needs its
  // word at that place, or the later ones shift.
  static constexpr auto names =
      std::to_array<std::string_view>({"added", "alreadyPresent", "alreadyIncluded"});
};

// The basket never holds overlapping items, so every item carries the one value.
using storage::BasketOverlapState;

template <>
struct WireShape<BasketOverlapState> {
  static constexpr TypeInfo info{"BasketOverlapState", declared_here(kStorageModule)};
  // A table of one word still has to grow with the enum, should a second state be added.
  static constexpr auto names = std::to_array<std::string_view>({"noOverlap"});
};

using storage::BasketExistenceState;

template <>
struct WireShape<BasketExistenceState> {
  static constexpr TypeInfo info{"BasketExistenceState", declared_here(kStorageModule)};
  static constexpr auto names =
      std::to_array<std::string_view>({"exists", "outsideScan", "missing"});
};

// The basket's own item and view, described here as the page receives them.
using storage::CleanupBasket;
using storage::CleanupBasketItem;

template <>
struct WireShape<CleanupBasketItem> {
  static constexpr TypeInfo info{"CleanupBasketItem", declared_here(kStorageModule)};
  // The member is called is_protected because protected is a C++ keyword, but the page reads it
  // under the plain word.
  static constexpr auto fields = json::FieldList{
      field("pendingVerification", &CleanupBasketItem::pending_verification).described_optional(),
      field("nodeId", &CleanupBasketItem::node_id),
      field("parentId", &CleanupBasketItem::parent_id),
      field("path", &CleanupBasketItem::path),
      field("logicalBytes", &CleanupBasketItem::logical_bytes),
      field("sizeOnDiskBytes", &CleanupBasketItem::size_on_disk_bytes),
      field("risk", &CleanupBasketItem::risk),
      field("existence", &CleanupBasketItem::existence),
      field("protected", &CleanupBasketItem::is_protected),
      field("cloudOnly", &CleanupBasketItem::cloud_only),
      field("hardLinked", &CleanupBasketItem::hard_linked),
      field("overlapState", &CleanupBasketItem::overlap_state),
      field("modifiedAtEpochSeconds", &CleanupBasketItem::modified_at_epoch_seconds),
      field("volumeSerial", &CleanupBasketItem::volume_serial),
      field("fileId", &CleanupBasketItem::file_id),
  };
  // The item and the record are defined in the storage header, where a new member could be added
  // without a thought for the page. This check stops the build until the member has a field above.
  static_assert(
      json::names_every_member_flattening<CleanupBasketItem, storage::BasketRecord>(fields),
      "every member of a basket item travels to the page");
};

template <>
struct WireShape<CleanupBasket> {
  static constexpr TypeInfo info{"CleanupBasket", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("scanId", &CleanupBasket::scan_id),
      field("items", &CleanupBasket::items),
      field("totalLogicalBytes", &CleanupBasket::total_logical_bytes),
      field("totalSizeOnDiskBytes", &CleanupBasket::total_size_on_disk_bytes),
  };
  // The same guard for the basket itself, whose members also live in the storage header.
  static_assert(json::names_every_member<CleanupBasket>(fields));
};

// Answers with a complete basket next to the status and the paths that explain it, so the page can
// show the new contents without working out the change itself.
struct BasketUpdate {
  BasketUpdateStatus status = BasketUpdateStatus::Added;
  // The two optional paths and the absorbed list start empty, so an update states only what was
  // filled in for it.
  std::optional<std::string> candidate_path{};
  std::vector<std::string> absorbed_paths{};
  std::optional<std::string> ancestor_path{};
  CleanupBasket basket{};

  friend bool operator==(const BasketUpdate&, const BasketUpdate&) = default;
};

template <>
struct WireShape<BasketUpdate> {
  static constexpr TypeInfo info{"BasketUpdate", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("status", &BasketUpdate::status),
      field("candidatePath", &BasketUpdate::candidate_path),
      field("absorbedPaths", &BasketUpdate::absorbed_paths),
      field("ancestorPath", &BasketUpdate::ancestor_path),
      field("basket", &BasketUpdate::basket),
  };
};

// Ready means that nothing differs from the stored record, and changed comes with at least one
// CleanupReviewChange. Missing means the item was not found on disk. Protected is decided from the
// record and its path, without reading the disk.
enum class CleanupReviewState : std::uint8_t { Ready, Changed, Missing, Protected };

template <>
struct WireShape<CleanupReviewState> {
  static constexpr TypeInfo info{"CleanupReviewState", declared_here(kStorageModule)};
  static constexpr auto names =
      std::to_array<std::string_view>({"ready", "changed", "missing", "protected"});
};

// Identity covers the volume serial and the file id together. Access stands for an item that could
// not be read or a folder that could not be measured. HardLinks reports a difference from the
// stored flag and not a count: a record stored as hard linked stays ready with three links on
// disk.
enum class CleanupReviewChange : std::uint8_t { Identity, Size, Modified, Access, Risk, HardLinks };

template <>
struct WireShape<CleanupReviewChange> {
  static constexpr TypeInfo info{"CleanupReviewChange", declared_here(kStorageModule)};
  static constexpr auto names = std::to_array<std::string_view>(
      {"identity", "size", "modified", "access", "risk", "hardLinks"});
};

// The identity of an item as the deletion review saw it; it comes back unchanged in an
// approval, and the item is deleted only while it still matches.
struct CleanupReviewFingerprint {
  // Optional because an identity may be unknown, but an approval that lacks the serial or the file
  // id does not match an item that has them.
  std::optional<std::uint64_t> volume_serial{};
  // Compared letter for letter when an approval is checked, so the text must not be changed to
  // another case on its way through the page.
  std::optional<std::string> file_id{};
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;
  // Whole seconds, so two writes within the same second leave the same value here. Size and
  // identity are then what can still tell them apart.
  std::uint64_t modified_at_epoch_seconds = 0;
  RiskLevel risk = RiskLevel::Safe;
  bool hard_linked = false;

  // Compares member by member, so two fingerprints that both lack a file id are equal. Whether an
  // approval may still be acted on is the separate question that fingerprint_matches answers
  // against a fresh candidate.
  friend bool operator==(const CleanupReviewFingerprint&,
                         const CleanupReviewFingerprint&) = default;
};

template <>
struct WireShape<CleanupReviewFingerprint> {
  static constexpr TypeInfo info{"CleanupReviewFingerprint", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("volumeSerial", &CleanupReviewFingerprint::volume_serial),
      field("fileId", &CleanupReviewFingerprint::file_id),
      field("logicalBytes", &CleanupReviewFingerprint::logical_bytes),
      field("sizeOnDiskBytes", &CleanupReviewFingerprint::size_on_disk_bytes),
      field("modifiedAtEpochSeconds", &CleanupReviewFingerprint::modified_at_epoch_seconds),
      field("risk", &CleanupReviewFingerprint::risk),
      field("hardLinked", &CleanupReviewFingerprint::hard_linked),
  };
};

// Puts the basket's stored view of an item beside what the review found. The sizes inside item are
// the stored ones and the current sizes are the fresh ones, so the page can show both when they
// differ.
struct CleanupPlanItem {
  CleanupBasketItem item{};
  CleanupReviewState review_state = CleanupReviewState::Ready;
  // May hold several reasons at once; a folder that was touched and has grown carries modified and
  // then size. It is empty for a ready item.
  std::vector<CleanupReviewChange> change_reasons{};
  // When the item is missing there is no fresh size, and the stored one is repeated here, for
  // example 100 for a record of 100 bytes.
  std::uint64_t current_logical_bytes = 0;
  std::uint64_t current_size_on_disk_bytes = 0;
  // Set for an item on a removable or remote drive. It says nothing about the review state, and
  // such an item can still be ready.
  bool recycle_best_effort = false;
  bool deletion_will_fail = false;
  // The text of the failed read or measurement, passed on for display; the review state and
  // reasons are what code should decide by.
  std::optional<std::string> failure_reason{};
  // Present when the item was read and, for a folder, measured, which includes changed items: a
  // changed folder can be approved in its new condition. Missing, protected, unreadable and
  // unmeasured items have none, so test this member and not the state alone.
  std::optional<CleanupReviewFingerprint> review_fingerprint{};
  std::optional<KnownLocation> known_location{};

  friend bool operator==(const CleanupPlanItem&, const CleanupPlanItem&) = default;
};

template <>
struct WireShape<CleanupPlanItem> {
  static constexpr TypeInfo info{"CleanupPlanItem", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("item", &CleanupPlanItem::item),
      field("reviewState", &CleanupPlanItem::review_state),
      field("changeReasons", &CleanupPlanItem::change_reasons),
      field("currentLogicalBytes", &CleanupPlanItem::current_logical_bytes),
      field("currentSizeOnDiskBytes", &CleanupPlanItem::current_size_on_disk_bytes),
      field("recycleBestEffort", &CleanupPlanItem::recycle_best_effort),
      field("deletionWillFail", &CleanupPlanItem::deletion_will_fail),
      field("failureReason", &CleanupPlanItem::failure_reason),
      field("reviewFingerprint", &CleanupPlanItem::review_fingerprint),
      field("knownLocation", &CleanupPlanItem::known_location),
  };
};

struct CleanupPlan {
  std::string scan_id{};
  // In the order of the reviewed records, so an index means the same item in both.
  std::vector<CleanupPlanItem> items{};
  // Adds up what deletion is expected to free, without protected or missing items. An unreadable
  // item counts with its stored size: a folder measured at 150 and two failed items stored at 100
  // give 350. The sum stops at the largest 64-bit value instead of wrapping round.
  std::uint64_t expected_recovery_logical_bytes = 0;
  // Kept apart from the logical total because the two can differ widely; a file of 100 bytes may
  // occupy 4096 on disk.
  std::uint64_t expected_recovery_size_on_disk_bytes = 0;

  friend bool operator==(const CleanupPlan&, const CleanupPlan&) = default;
};

template <>
struct WireShape<CleanupPlan> {
  static constexpr TypeInfo info{"CleanupPlan", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("scanId", &CleanupPlan::scan_id),
      field("items", &CleanupPlan::items),
      field("expectedRecoveryLogicalBytes", &CleanupPlan::expected_recovery_logical_bytes),
      field("expectedRecoverySizeOnDiskBytes", &CleanupPlan::expected_recovery_size_on_disk_bytes),
  };
};

enum class DeletionStatus : std::uint8_t { Deleted, Failed };

template <>
struct WireShape<DeletionStatus> {
  static constexpr TypeInfo info{"DeletionStatus", declared_here(kStorageModule)};
  static constexpr auto names = std::to_array<std::string_view>({"deleted", "failed"});
};

// Tells how an item went, where DeletionStatus tells whether it went. The two are separate so that
// a failed item needs no disposition.
enum class DeletionDisposition : std::uint8_t { Recycled, Destroyed };

template <>
struct WireShape<DeletionDisposition> {
  static constexpr TypeInfo info{"DeletionDisposition", declared_here(kStorageModule)};
  static constexpr auto names = std::to_array<std::string_view>({"recycled", "destroyed"});
};

// The fingerprint is not optional here although it is in the plan. One left at its defaults has no
// serial and no file id, so it does not match an item whose identity is known.
struct DeletionApproval {
  std::string path{};
  CleanupReviewFingerprint fingerprint{};

  friend bool operator==(const DeletionApproval&, const DeletionApproval&) = default;
};

template <>
struct WireShape<DeletionApproval> {
  static constexpr TypeInfo info{"DeletionApproval", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("path", &DeletionApproval::path),
      field("fingerprint", &DeletionApproval::fingerprint),
  };
};

// Each item is approved by itself with its own fingerprint; an empty list approves nothing,
// whatever the basket holds.
struct DeletionRequest {
  std::string scan_id{};
  std::vector<DeletionApproval> approvals{};

  friend bool operator==(const DeletionRequest&, const DeletionRequest&) = default;
};

template <>
struct WireShape<DeletionRequest> {
  static constexpr TypeInfo info{"DeletionRequest", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("scanId", &DeletionRequest::scan_id),
      field("approvals", &DeletionRequest::approvals),
  };
};

// The result for one item. The defaults describe a failure that freed nothing, so an outcome that
// was never filled in cannot pass for a deletion.
struct DeletionOutcome {
  // The path is the item's firm name here; the node id may be absent.
  std::optional<std::uint64_t> node_id{};
  std::string path{};
  DeletionStatus status = DeletionStatus::Failed;
  // Empty until it is known what became of the item, so a reader must check it before use even
  // when the status is set.
  std::optional<DeletionDisposition> disposition{};
  std::uint64_t recovered_logical_bytes = 0;
  std::uint64_t recovered_size_on_disk_bytes = 0;
  // The shell's HRESULT, signed on the wire: a failure code (top bit set) travels negative.
  std::optional<std::int32_t> hresult{};
  // Text for display next to the numeric code. Both are optional and independent, so either can be
  // present without the other.
  std::optional<std::string> failure_reason{};

  friend bool operator==(const DeletionOutcome&, const DeletionOutcome&) = default;
};

template <>
struct WireShape<DeletionOutcome> {
  static constexpr TypeInfo info{"DeletionOutcome", declared_here(kStorageModule)};
  // An hresult that passed through wire_hresult keeps its bits: access denied, 0x80070005, reaches
  // the page as -2147024891. A reader that wants the usual hex form has to turn it back into an
  // unsigned 32-bit number.
  static constexpr auto fields = json::FieldList{
      field("nodeId", &DeletionOutcome::node_id),
      field("path", &DeletionOutcome::path),
      field("status", &DeletionOutcome::status),
      field("disposition", &DeletionOutcome::disposition),
      field("recoveredLogicalBytes", &DeletionOutcome::recovered_logical_bytes),
      field("recoveredSizeOnDiskBytes", &DeletionOutcome::recovered_size_on_disk_bytes),
      field("hresult", &DeletionOutcome::hresult),
      field("failureReason", &DeletionOutcome::failure_reason),
  };
};

// The wire form of an HRESULT: the same 32 bits read as a signed number.
constexpr std::int32_t wire_hresult(std::uint32_t code) { return static_cast<std::int32_t>(code); }

// Gathers the outcomes of one request with totals of what was recovered, the counterpart of the
// expected sums in CleanupPlan.
struct DeletionReport {
  std::string scan_id{};
  std::vector<DeletionOutcome> outcomes{};
  std::uint64_t recovered_logical_bytes = 0;
  std::uint64_t recovered_size_on_disk_bytes = 0;
  // Separate from the single outcomes, so an aborted run can be told from one in which some items
  // merely failed.
  bool operations_aborted = false;
  // Optional text beside the outcomes; its presence does not change the status of an item.
  std::optional<std::string> follow_up_warning{};

  friend bool operator==(const DeletionReport&, const DeletionReport&) = default;
};

template <>
struct WireShape<DeletionReport> {
  static constexpr TypeInfo info{"DeletionReport", declared_here(kStorageModule)};
  static constexpr auto fields = json::FieldList{
      field("scanId", &DeletionReport::scan_id),
      field("outcomes", &DeletionReport::outcomes),
      field("recoveredLogicalBytes", &DeletionReport::recovered_logical_bytes),
      field("recoveredSizeOnDiskBytes", &DeletionReport::recovered_size_on_disk_bytes),
      field("operationsAborted", &DeletionReport::operations_aborted),
      field("followUpWarning", &DeletionReport::follow_up_warning),
  };
};

namespace cleanup_progress {
// Sent before a folder is measured, the slow part of a review. Other items may go straight to
// Checked, so a reader must not wait for a pair.
struct Checking {
  std::string path{};
  // Counts the items finished before this one, so the first of four shows 0 of 4.
  std::uint32_t checked = 0;
  std::uint32_t total = 0;
  friend bool operator==(const Checking&, const Checking&) = default;
};

// Closes an item whatever came of it, including missing and unreadable ones.
struct Checked {
  std::string path{};
  // Includes this item, so the first of four shows 1 of 4 and the last one reaches the total.
  std::uint32_t checked = 0;
  std::uint32_t total = 0;
  friend bool operator==(const Checked&, const Checked&) = default;
};

// Carries no count, unlike the checking events, so a page that wants one has to keep it itself.
struct Deleting {
  std::string path{};
  friend bool operator==(const Deleting&, const Deleting&) = default;
};

// A short form of DeletionOutcome for live display, without the logical size, the error code or
// the reason; those come with the final report.
struct Deleted {
  std::string path{};
  // Starts as failed with 0 bytes, the same cautious default as in DeletionOutcome.
  DeletionStatus status = DeletionStatus::Failed;
  std::optional<DeletionDisposition> disposition{};
  std::uint64_t recovered_size_on_disk_bytes = 0;
  friend bool operator==(const Deleted&, const Deleted&) = default;
};
}  // namespace cleanup_progress

struct CleanupProgress {
  using Checking = cleanup_progress::Checking;
  using Checked = cleanup_progress::Checked;
  using Deleting = cleanup_progress::Deleting;
  using Deleted = cleanup_progress::Deleted;
  // One event holds exactly one of these, and a reader asks with get_if for the kinds it knows.
  // The default is a Checking with an empty path at 0 of 0.
  std::variant<Checking, Checked, Deleting, Deleted> value{};

  friend bool operator==(const CleanupProgress&, const CleanupProgress&) = default;
};

template <>
struct WireShape<CleanupProgress> {
  using P = CleanupProgress;
  static constexpr TypeInfo info{
      "CleanupProgress", declared_here(kStorageModule),
      " Live progress while Deletion Review re-validates the Cleanup Basket and while Windows\n"
      " deletes it. Every event reports work that has actually happened: an item the back end\n"
      " has re-read from disk, or an item Windows has finished with. The final `CleanupPlan` or\n"
      " `DeletionReport` remains the authoritative answer."};
  static constexpr std::string_view tag = "kind";
  // Lists the alternatives in the order of the variant, and a new event needs an entry in both.
  // Checking and Checked have the same fields, so the word under kind is what tells the start of
  // an item from its end.
  static constexpr auto alternatives = json::FieldList{
      alternative<P::Checking>("checking", field("path", &P::Checking::path),
                               field("checked", &P::Checking::checked),
                               field("total", &P::Checking::total))
          .documented(" The back end has started re-reading this item from disk."),
      alternative<P::Checked>("checked", field("path", &P::Checked::path),
                              field("checked", &P::Checked::checked),
                              field("total", &P::Checked::total))
          .documented(" This item's identity, size and risk have been re-read."),
      alternative<P::Deleting>("deleting", field("path", &P::Deleting::path))
          .documented(" Windows has started deleting this item."),
      alternative<P::Deleted>("deleted", field("path", &P::Deleted::path),
                              field("status", &P::Deleted::status),
                              field("disposition", &P::Deleted::disposition),
                              field("recoveredSizeOnDiskBytes",
                                    &P::Deleted::recovered_size_on_disk_bytes))
          .documented(
              " Windows has reported this item's result; the bytes freed are 0 when it failed."),
  };
};

}  // namespace tallowbee::commands
