// RealBackend: the StorageBackend over this machine's volumes and the scanner's repository.
// It keeps only the map from the page's scan ids ("scan-" + the scanner's number) to the
// scans it started; drives are enumerated afresh on every call, and every scan, result and
// basket question is the repository's. Built once at start-up; every operation runs under
// the back-end lock of BackendState.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tallowbee/backend/cleanup_services.h"
#include "tallowbee/backend/elevation.h"
#include "tallowbee/backend/storage_backend.h"
#include "tallowbee/backend/volume_host.h"
#include "tallowbee/scanner/drive.h"
#include "tallowbee/scanner/repository.h"

namespace tallowbee::backend {

// ---- Drives and volumes ----------------------------------------------------------------------

// The volume name, else the share name, else the first mount path as text, else
// "unknown-drive".
std::string drive_id_for(const scanner::DriveRecord& record);
commands::FileSystem parse_file_system(const scanner::DriveRecord& record);
// Optical, RAM and unknown drives, system partitions, and fixed volumes without a mount path
// or volume information are left out of the list.
bool drive_is_listed(const scanner::DriveRecord& record);
// The device path asked for a fixed drive's hardware: "\\.\X:" for a text whose second
// character is ":", the volume name without its trailing backslashes; none otherwise.
std::optional<std::string> drive_device_path(const scanner::DriveRecord& record);
// Nvme, Ssd or HardDrive; HardDrive whenever a step fails.
commands::DriveType query_drive_hardware(const scanner::DriveRecord& record, VolumeHost& host);
// The overview row of a listed record; none for a record without mount path or volume name.
std::optional<DriveListing> summarize_drive(const scanner::DriveRecord& record, VolumeHost& host);
// Total less free, floored at 0; the total without free bytes; 0 without a total.
std::uint64_t used_bytes_of(const scanner::DriveRecord& record);

const scanner::DriveRecord* find_drive_by_id(const std::vector<scanner::DriveRecord>& records,
                                             std::string_view drive_id);
const DriveListing* find_source_by_id(const std::vector<DriveListing>& listings,
                                      std::string_view drive_id);

struct ContainingDrive {
  const scanner::DriveRecord* record = nullptr;
  std::string root;
};
// Among the online records' mount paths (a volume name without one), the longest once
// normalized that holds the path (the later on a tie), with its record.
std::optional<ContainingDrive> find_drive_containing_path(
    const std::vector<scanner::DriveRecord>& records, std::string_view path);

bool is_path_within(std::string_view path, std::string_view root);
bool same_normalized_path(std::string_view a, std::string_view b);

// ---- The back end ------------------------------------------------------------------------

struct ScanEntry {
  std::string drive_id;
  std::optional<std::string> folder;
  scanner::ScanId scanner_id = 0;
  // Of a path rescan: the scan whose copy takes its branch once it has run.
  std::optional<scanner::ScanId> rescan_of;
};

// What the back end is built over; tests replace any part.
struct RealBackendParts {
  std::shared_ptr<scanner::ScanRepository> repository;
  std::shared_ptr<VolumeHost> volumes = host_volumes();
  std::shared_ptr<CleanupServices> cleanup = host_cleanup_services();
  std::shared_ptr<ElevatedMerger> elevation = std::make_shared<UnavailableElevatedMerger>();
};

class RealBackend final : public StorageBackend {
 public:
  static constexpr std::chrono::seconds kDriveProbeTimeout{2};

  // Over the host's disk and a new repository; the repository's error text on failure.
  static std::expected<std::unique_ptr<RealBackend>, std::string> create();
  explicit RealBackend(RealBackendParts parts);
  ~RealBackend() override;

  Answer<std::vector<scanner::DriveRecord>> list_volumes() const;
  Answer<scanner::ScanId> find_scan(std::string_view scan_id) const;
  const std::unordered_map<std::string, ScanEntry>& scans() const { return scans_; }

  Answer<std::vector<DriveListing>> drives() override;
  Answer<LocatedFolder> locate_folder(std::string_view path) override;
  Answer<commands::StartScanResponse> start_scan(ScanTarget target, ProgressSink sink,
                                                 CompletionRecorder recorder) override;
  Answer<commands::StartScanResponse> rescan_path(const commands::RescanPathRequest& request,
                                                  ProgressSink sink,
                                                  CompletionRecorder recorder) override;
  Answer<bool> cancel_scan(std::string_view scan_id) override;
  Answer<ScanTotals> scan_summary(std::string_view scan_id) override;
  void forget_scans(std::string_view drive_id, const std::optional<std::string>& folder) override;
  Answer<commands::ScanResult> scan_result_base(std::string_view scan_id) override;
  // For a finished scan: the children of the focus (the root without one) and of the largest
  // folders below it, as far as the Disk Map draws them, so the map needs few further children
  // requests.
  void add_map_pages(commands::ScanResult& result, std::optional<std::uint64_t> focus) const override;
  Answer<commands::FolderChildrenPage> folder_children(
      const commands::FolderChildrenRequest& request) const override;
  Answer<commands::StorageItem> scan_item(std::string_view scan_id,
                                          std::uint64_t node_id) override;
  Answer<DiskItem> disk_item(std::string_view scan_id, std::uint64_t node_id) override;
  Answer<commands::CleanupBasket> seed_basket(std::string_view scan_id) override;
  Answer<commands::BasketUpdate> add_to_basket(const commands::BasketAddRequest& request,
                                               StoredBasketRecords records) override;
  Answer<commands::CleanupBasket> remove_from_basket(const commands::BasketRemoveRequest& request,
                                                     StoredBasketRecords records) override;
  Answer<commands::CleanupBasket> clear_basket(std::string_view scan_id) override;
  Answer<storage::CleanupBasket> resolve_basket(std::string_view scan_id,
                                                StoredBasketRecords records) override;
  Answer<commands::CleanupPlan> demo_cleanup_plan(std::string_view scan_id) override;
  Answer<std::vector<DemoDeletionOutcome>> demo_delete(std::string_view scan_id,
                                                       bool permanent) override;
  Answer<void> apply_deletions(std::string_view scan_id,
                               const std::vector<std::string>& deleted_paths) override;
  Answer<RevalidatedItem> revalidate_item(std::string_view scan_id,
                                          std::string_view path) override;
  Answer<PreparedElevatedRescan> prepare_elevated_rescan(std::string_view scan_id,
                                                         ElevatedMode scope) override;
  Answer<ElevatedMergeOutcome> merge_elevated_results(std::string_view scan_id,
                                                      ElevatedResults results) override;

 private:
  Answer<storage::SnapshotItem> snapshot_item(std::string_view scan_id, std::uint64_t node_id);
  scanner::ScanProgressSink relay(ProgressSink sink, CompletionRecorder recorder) const;
  std::string register_scan(scanner::ScanId id, std::string drive_id,
                            std::optional<std::string> folder);
  // Lets go of every finished scan that a newer finished scan of the same source replaces:
  // each holds a whole tree, and every screen shows only the newest.
  void release_superseded_scans();

  // The scan a Measure prepared on a scan that was let go meanwhile goes into.
  std::string successor_of(std::string_view scan_id) const;

  std::unordered_map<std::string, ScanEntry> scans_;
  // Each let-go scan's id and the newer finished scan of its source that replaced it.
  std::unordered_map<std::string, std::string> replaced_by_;
  DeletedDuringFullRoot deleted_during_full_root_;
  RealBackendParts parts_;
};

// The scanner's snapshot as the page's progress: "scan-" + its id, elapsed milliseconds.
commands::ScanProgress scan_progress_from_snapshot(const scanner::ProgressSnapshot& snapshot);

// "Scan results are not ready: " + the reader's answer ("Busy", "NotReady", ...).
std::string not_ready_text(scanner::ScanViewError error);

// Why a scan failed, for the user: "The Scan failed at " + where + ": " + the scanner's reason.
std::string scan_failure_text(const scanner::ScanFailure& failure);

}  // namespace tallowbee::backend
