// The scan manager runs scans: it owns the pool of worker threads, hands out ScanIds,
// lets at most two scans run at once and gives each scan a coordinator thread. The
// coordinator walks the directory tree breadth-first over the pool and merges every
// listing buffer into the scan's LiveScan while queries read it. The owner
// of a ScanHandle drains its progress, sets its cancel flag and waits for its outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/scanner/thread_channel.h"
#include "tallowbee/scanner/live.h"
#include "tallowbee/scanner/pool.h"
#include "tallowbee/scanner/progress.h"
#include "tallowbee/scanner/windows_fs.h"
#include "tallowbee/storage/tree.h"
#include "tallowbee/storage/risk.h"

namespace tallowbee::scanner {

struct ScanOptions {
  std::optional<std::uint64_t> expected_volume_serial;
  std::string root;
  storage::RiskRules risk_rules;
  std::optional<storage::VolumeUsage> volume_usage;  // drive scans only
  bool drive_scan = false;

  ScanOptions with_risk_rules(storage::RiskRules rules) &&;
  // Options for re-measuring one branch of a scan made with `base`.
  static ScanOptions for_subpath(const ScanOptions& base, std::string_view path);
};

struct ScanFailure {
  ScanId id = 0;
  std::string path;
  ScanState status = ScanState::Failed;  // Cancelled or Failed
  std::string reason;

  // "Scan <id> failed at <path>: <reason>"
  std::string message() const;
};

inline constexpr std::string_view kScanCancelledText = "Scan cancelled";
inline constexpr std::string_view kWorkerStoppedText = "Scan worker stopped before reporting a result";
inline constexpr std::string_view kDirectoryWorkerStoppedText = "Directory worker stopped unexpectedly";
inline constexpr std::string_view kVolumeBoundaryChangedText = "Volume boundary changed at Scan root";

struct ScanManagerError {
  std::string reason;
  const std::string& message() const { return reason; }
};

struct UnreadableDirectory {
  std::string path;
  std::string message;
  bool win32 = false;
  std::uint16_t code = 0;
  UnreadableReason reason = UnreadableReason::Other;
};

struct CompletedScan {
  storage::StorageTree tree;
  std::vector<std::uint64_t> modified_times;  // one per node, by NodeId
  std::vector<UnreadableDirectory> unreadable_directories;
  ProgressSnapshot final_progress;
  ScanId id = 0;
};

using ScanOutcome = std::variant<CompletedScan, ScanFailure>;

class ScanHandle {
 public:
  ScanHandle(Receiver<ScanOutcome> outcome, Receiver<ProgressSnapshot> progress, LiveScan live,
             std::shared_ptr<std::atomic<bool>> cancel, ScanId id);
  ScanHandle(ScanHandle&&) = default;
  ScanHandle& operator=(ScanHandle&&) = default;

  // Blocks until the scan ends. A coordinator that vanished without an outcome gives
  // "Scan worker stopped before reporting a result".
  ScanOutcome wait() &&;

  Receiver<ProgressSnapshot>& progress() { return progress_; }
  const LiveScan& live() const { return live_; }
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  void cancel() const { cancel_->store(true); }
  ScanId id() const { return id_; }

 private:
  Receiver<ScanOutcome> outcome_;
  Receiver<ProgressSnapshot> progress_;
  LiveScan live_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  ScanId id_;
};

// A cheap handle; copies share the pool, the slots and the id counter.
class ScanManager {
 public:
  // A pool of min(n - 2, 8) threads (1 when n <= 2 or unknown) over the host's disk.
  static std::expected<ScanManager, ScanManagerError> create();
  // The same with a given pool size and directory host (the helper and tests).
  static std::expected<ScanManager, ScanManagerError> create(
      std::size_t pool_threads, std::shared_ptr<DirectoryHost> host);

  ScanHandle start(ScanOptions options) const;
  // A one-off measurement, waited for at once by a caller that may hold up the scans' own
  // cancelling: it takes no slot, so it never waits behind the two running scans.
  ScanHandle start_measurement(ScanOptions options) const;

  // Draws the next id from the counter every scan takes its id from.
  ScanId next_scan_id() const;
  std::size_t pool_size() const;
  const ScanSlots& slots() const;

 private:
  struct Shared;
  explicit ScanManager(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ScanHandle start(ScanOptions options, bool take_slot) const;
  static void run_coordinator(ScanManager manager, ScanOptions options,
                              Sender<ScanOutcome> outcome, std::shared_ptr<std::atomic<bool>> cancel,
                              LiveScan live, std::shared_ptr<ProgressReporter> reporter, ScanId id,
                              bool take_slot);

  std::shared_ptr<Shared> shared_;
};

// The host's own disk, seen in the Windows shape.
std::shared_ptr<DirectoryHost> host_directory_reader();

// The same disk with the scan root `root_path` ("\\?\" form) served from the directory
// already opened as `root`: the root is never looked up by its path again, so a link put
// in its place cannot lead the scan elsewhere.
std::shared_ptr<DirectoryHost> host_directory_reader(platform::UniqueFd root,
                                                     std::string root_path);

}  // namespace tallowbee::scanner
