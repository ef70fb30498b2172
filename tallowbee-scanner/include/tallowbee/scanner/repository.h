// The scanner's one entry point for the back end. A ScanRepository starts, cancels and
// forgets scans; answers the front end's polling queries from the live tree while a scan
// runs and from its stored snapshot once it is installed; keeps every stored scan watched
// for changes below its root, marking it stale; and updates stored scans after a deletion
// or an elevated rescan. Create one per process: copies share it, and when the last copy
// goes, running scans are cancelled and every stored scan's change tracking stops.
// The polling queries (node_view, folder_children) never wait for a scan's lock; every
// other operation may block its caller. A stored scan whose lock a failed holder poisoned
// answers Busy to the polling queries and "stored Scan poisoned" to the others, and can
// still be forgotten.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tallowbee/scanner/thread_channel.h"
#include "tallowbee/scanner/live.h"
#include "tallowbee/scanner/manager.h"
#include "tallowbee/scanner/progress.h"
#include "tallowbee/storage/basket.h"
#include "tallowbee/storage/tree.h"
#include "tallowbee/storage/projection.h"
#include "tallowbee/storage/risk.h"
#include "tallowbee/storage/scan.h"

namespace tallowbee::scanner {

// Takes each progress snapshot of one scan. It is called from several threads over the
// scan's life (its repository thread, later its staleness thread), never with a lock of
// the scanner held, and reports no failure back.
using ScanProgressSink = std::function<void(ProgressSnapshot)>;

// The error of every blocking repository operation; message() is the text the back end
// shows.
class RepositoryError {
 public:
  enum class Kind : std::uint8_t { ScanNotFound, ScanStillRunning, NodeNotFound, StartFailed, Operation };

  static RepositoryError scan_not_found(ScanId id) { return {Kind::ScanNotFound, id, {}}; }
  static RepositoryError scan_still_running(ScanId id) { return {Kind::ScanStillRunning, id, {}}; }
  static RepositoryError node_not_found(NodeId id) { return {Kind::NodeNotFound, id, {}}; }
  static RepositoryError start_failed(std::string message) {
    return {Kind::StartFailed, 0, std::move(message)};
  }
  static RepositoryError operation(std::string message) {
    return {Kind::Operation, 0, std::move(message)};
  }

  Kind kind() const { return kind_; }
  // The scan id of ScanNotFound and ScanStillRunning, the node id of NodeNotFound.
  std::uint64_t id() const { return id_; }
  // "Scan <id> does not exist", "Scan <id> is still running", "node <id> does not exist",
  // or the carried message.
  std::string message() const;

  friend bool operator==(const RepositoryError&, const RepositoryError&) = default;

 private:
  RepositoryError(Kind kind, std::uint64_t id, std::string text)
      : kind_(kind), id_(id), text_(std::move(text)) {}

  Kind kind_;
  std::uint64_t id_;
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const RepositoryError& error);

struct StoredScanSummary {
  std::uint64_t measured_bytes = 0;  // the root's size on disk less Unknown Space, at least 0
  std::uint64_t unknown_bytes = 0;   // Unknown Space on disk, 0 without it
  std::uint64_t file_count = 0;
  std::uint64_t folder_count = 0;    // drives and folders, the root included
  std::uint64_t restricted_count = 0;

  friend bool operator==(const StoredScanSummary&, const StoredScanSummary&) = default;
};

// Children pages of several folders of a stored scan, read at one revision.
struct FolderPagesView {
  std::vector<storage::ChildrenPage> pages;
  std::uint64_t revision = 0;
};

// The one message that lets a newly installed scan's change tracking begin.
struct StartSignal {};

// What install_elevated_tree hands back: deliver() reports the new scan's final progress,
// and only then lets its change tracking begin, so every Stale report follows it.
class InstallReceipt {
 public:
  ScanId scan_id() const { return id_; }
  const ProgressSnapshot& final_progress() const { return progress_; }
  void deliver() &&;

 private:
  friend class ScanRepository;
  InstallReceipt(std::optional<Sender<StartSignal>> start, ProgressSnapshot progress,
                 std::function<std::optional<ProgressSnapshot>()> still_stale,
                 ScanProgressSink sink, ScanId id)
      : start_(std::move(start)),
        progress_(std::move(progress)),
        still_stale_(std::move(still_stale)),
        sink_(std::move(sink)),
        id_(id) {}

  std::optional<Sender<StartSignal>> start_;
  ProgressSnapshot progress_;
  // The scan's status when it is still stale as delivered, reported after the end.
  std::function<std::optional<ProgressSnapshot>()> still_stale_;
  ScanProgressSink sink_;
  ScanId id_;
};

struct RepositorySeams;
struct RepositoryState;

class ScanRepository {
 public:
  // Over the host's disk, with the scan manager's own pool.
  static std::expected<ScanRepository, ScanManagerError> create();
  // Over a given manager and the directory host it reads (the helper, tests).
  static ScanRepository create(ScanManager manager, std::shared_ptr<DirectoryHost> host);

  std::expected<ScanId, RepositoryError> start_scan(ScanOptions options, ScanProgressSink sink) const;
  // Rescans one node of a stored scan; the result is installed under the new id as a copy
  // of that scan with the branch replaced.
  std::expected<ScanId, RepositoryError> rescan_path(ScanId stored, NodeId node,
                                                     ScanProgressSink sink) const;
  // True when a running scan with the id was found; it ends as Cancelled.
  bool cancel(ScanId id) const;
  // True when a live tree or a stored scan was removed. A running scan is cancelled.
  bool forget(ScanId id) const;
  // How a scan ended that was never stored: cancelled, or failed with the scanner's reason
  // or, for a path rescan, with what stood in the way of its graft. Kept from just before its
  // final progress reaches the sink until it is forgotten; none for a scan that runs, was
  // stored or was forgotten.
  std::optional<ScanFailure> failure(ScanId id) const;

  // The polling queries: Busy while a lock they need is held, NotReady while neither a
  // live tree nor a stored scan can answer.
  std::expected<NodeView, ScanViewError> node_view(ScanId id, NodeId node, std::uint64_t offset,
                                                   std::uint64_t limit) const;
  std::expected<FolderChildrenView, ScanViewError> folder_children(
      ScanId id, NodeId folder, const storage::ChildrenQuery& query) const;

  std::expected<StoredScanSummary, RepositoryError> scan_summary(ScanId id) const;
  std::expected<storage::ScanOverview, RepositoryError> scan_overview(ScanId id,
                                                                      std::uint64_t depth) const;
  std::expected<storage::SnapshotItem, RepositoryError> find_item(ScanId id, NodeId node) const;
  // The pages of the largest folders below `focus` of a stored scan, each as folder_children
  // answers `query` for that folder, read at one revision (storage::largest_folder_pages).
  std::expected<FolderPagesView, RepositoryError> largest_folder_pages(
      ScanId id, NodeId focus, const storage::ChildrenQuery& query,
      const storage::FolderPagesLimits& limits) const;

  // The snapshot's basket queries; `scan_id_text` is the scan id as the basket names it.
  std::expected<storage::CleanupBasket, RepositoryError> basket_view(
      ScanId id, std::string_view scan_id_text, std::vector<storage::BasketRecord> records) const;
  std::expected<storage::BasketAddResolution, RepositoryError> resolve_basket_addition(
      ScanId id, std::string_view scan_id_text, storage::BasketAddition addition,
      std::vector<storage::BasketRecord> records) const;
  std::expected<storage::CleanupBasket, RepositoryError> resolve_basket_removal(
      ScanId id, std::string_view scan_id_text, std::string_view path,
      std::vector<storage::BasketRecord> records) const;

  std::expected<storage::StorageTree, RepositoryError> tree_copy(ScanId id) const;

  // ---- Updates of stored scans; each blocks until its scans have ended ----

  // A one-off scan of `path`, in none of the maps.
  std::expected<storage::StorageTree, RepositoryError> measure_item(
      std::string_view path, storage::RiskRules rules) const;
  // Re-measures the folders that held the deleted items (the outermost of them) and
  // grafts each into the stored scan; items outside the scan's root (another scan's) are
  // passed over. Failed branch scans are reported together.
  std::expected<void, RepositoryError> apply_deletion_outcomes(
      ScanId id, const std::vector<std::string>& deleted_paths) const;
  // Puts a tree with re-measured paths (an elevated top-up) into the stored scan.
  std::expected<void, RepositoryError> refresh_paths(
      ScanId id, storage::StorageTree merged, const std::vector<std::string>& refreshed_paths,
      const std::vector<storage::KnownModifiedTime>& modified_times) const;
  // Installs an elevated full-root result as a new stored scan; the old one stays,
  // unwatched. Deliver the receipt to report it.
  std::expected<InstallReceipt, RepositoryError> install_elevated_tree(
      ScanId id, storage::StorageTree merged,
      const std::vector<storage::KnownModifiedTime>& modified_times) const;

 private:
  struct Owner;
  friend ScanRepository repository_with_seams(ScanManager manager,
                                              std::shared_ptr<DirectoryHost> host,
                                              RepositorySeams seams);
  friend const std::shared_ptr<RepositoryState>& state_of(const ScanRepository& repository);
  explicit ScanRepository(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}

  std::shared_ptr<Owner> owner_;
};

}  // namespace tallowbee::scanner
