// BackendState: the managed state through which every storage command reaches the back end.
// It holds the active StorageBackend behind one lock, the local store behind a second, the
// scan route registry and the place each scan of this run was started from, and the demo
// flag. Built once at set-up, it lives until the process ends.
//
// Lock order: lock_backend (or read_backend) before lock_store, never the reverse; release the
// store first. The registry's and the location map's locks are leaves. A guard that an
// exception unwinds poisons its lock for the rest of the run (see fault.h).
//
// lock_backend holds the back end alone. read_backend holds it beside other readers and gives
// it only as const, for the reads that run many at once (the map asks for several folders'
// children side by side); a writer waits until they are done.
//
//   auto backend = lock_backend(state);
//   if (!backend) return std::unexpected(CommandError{backend.error()});
//   auto store = lock_store(state);
//   ...
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tallowbee/backend/scan_routes.h"
#include "tallowbee/backend/storage_backend.h"
#include "tallowbee/commands/item_request.h"
#include "tallowbee/persistence/store.h"
#include "tallowbee/base/poison_lock.h"

namespace tallowbee::backend {

inline constexpr std::string_view kBackendUnavailableText = "The storage backend is unavailable";
inline constexpr std::string_view kStoreUnavailableText = "Saved settings are unavailable";
inline constexpr std::string_view kDemoNotOnDiskText = "Demo Mode items do not exist on disk";
inline constexpr std::string_view kDemoMustBuildText = "the fixed Demo Mode scenario must build";

using StoreLock = base::PoisonLock<persistence::StateStore>;
using ScanLocationMap = base::PoisonLock<std::unordered_map<std::string, persistence::ScanLocation>>;

class BackendState;
class BackendGuard;
class BackendReadGuard;

// What set-up decided before the back end is built: Demo Mode (the shell tells it from the
// command line and the environment) and a test data directory.
struct StartupEnvironment {
  bool demo = false;
  std::optional<std::string> acceptance_data_dir;  // TALLOWBEE_ACCEPTANCE_DATA_DIR, Windows form
};

// How the two back ends are built; set-up passes the demo scenario, tests replace either.
struct BackendFactories {
  std::function<std::expected<std::unique_ptr<StorageBackend>, std::string>()> real;
  std::function<std::expected<std::unique_ptr<BackendState>, std::string>()> demo;
};

class BackendState {
 public:
  // The demo scenario when demo mode is requested; otherwise the real back end (its failure
  // kept as the start-up error) and the store in the chosen data directory, in memory when
  // there is none or it cannot be opened.
  static std::unique_ptr<BackendState> create(const StartupEnvironment& environment,
                                              std::optional<std::string> application_data_dir,
                                              BackendFactories factories = {});
  // Only the demo scenario calls this, with its back end and an already filled store.
  static std::unique_ptr<BackendState> new_demo(std::unique_ptr<StorageBackend> demo,
                                                persistence::StateStore store);

  BackendState(std::optional<std::string> startup_error, std::unique_ptr<StorageBackend> backend,
               persistence::StateStore store, bool demo_mode);
  BackendState(const BackendState&) = delete;
  BackendState& operator=(const BackendState&) = delete;

  const std::optional<std::string>& startup_error() const { return startup_error_; }
  bool demo_mode() const { return demo_mode_; }
  // Shared with the scans' completion recorders.
  const std::shared_ptr<StoreLock>& store() const { return store_; }
  // Shared with the scans' progress forwarders.
  const std::shared_ptr<ScanRouteRegistry>& scan_routes() const { return scan_routes_; }
  ScanLocationMap& scan_locations() { return scan_locations_; }

  // Held by an elevated rescan while its helper runs without the back-end lock: an update's
  // installer must not end the program under a measurement the user granted access for.
  class MeasureRunning {
   public:
    explicit MeasureRunning(BackendState& state) : count_(&state.measures_running_) { ++*count_; }
    MeasureRunning(const MeasureRunning&) = delete;
    MeasureRunning& operator=(const MeasureRunning&) = delete;
    ~MeasureRunning() { --*count_; }

   private:
    std::atomic<int>* count_;
  };
  bool has_running_measure() const { return measures_running_.load() > 0; }

 private:
  using BackendLock = base::PoisonSharedLock<std::unique_ptr<StorageBackend>>;
  friend class BackendGuard;
  friend class BackendReadGuard;
  friend std::expected<BackendGuard, std::string> lock_backend(BackendState& state);
  friend std::expected<BackendReadGuard, std::string> read_backend(BackendState& state);
  friend bool backend_is_idle(BackendState& state);

  std::optional<std::string> startup_error_;
  std::shared_ptr<StoreLock> store_;
  std::shared_ptr<ScanRouteRegistry> scan_routes_;
  BackendLock backend_;
  ScanLocationMap scan_locations_{"Scan locations are unavailable"};
  bool demo_mode_ = false;
  std::atomic<int> measures_running_{0};
};

// Access to the installed back end until released; always refers to a present back end.
class BackendGuard {
 public:
  StorageBackend& operator*() const { return **guard_; }
  StorageBackend* operator->() const { return guard_->get(); }
  void release() { guard_.release(); }

 private:
  friend std::expected<BackendGuard, std::string> lock_backend(BackendState& state);
  explicit BackendGuard(BackendState::BackendLock::Guard guard) : guard_(std::move(guard)) {}
  BackendState::BackendLock::Guard guard_;
};

// Read access beside other readers until released; always refers to a present back end.
class BackendReadGuard {
 public:
  const StorageBackend& operator*() const { return **guard_; }
  const StorageBackend* operator->() const { return guard_->get(); }
  void release() { guard_.release(); }

 private:
  friend std::expected<BackendReadGuard, std::string> read_backend(BackendState& state);
  explicit BackendReadGuard(BackendState::BackendLock::SharedGuard guard) : guard_(std::move(guard)) {}
  BackendState::BackendLock::SharedGuard guard_;
};

using StoreGuard = StoreLock::Guard;

// The start-up error; else, waiting as needed, the back end, or "The storage backend is
// unavailable" once its lock is poisoned.
std::expected<BackendGuard, std::string> lock_backend(BackendState& state);
// The same failures as lock_backend; waits only for a writer.
std::expected<BackendReadGuard, std::string> read_backend(BackendState& state);
// The store, or "Saved settings are unavailable" once its lock is poisoned.
std::expected<StoreGuard, std::string> lock_store(BackendState& state);
std::expected<StoreGuard, std::string> lock_store(StoreLock& store);
// False while someone holds the back-end lock, a reader included, or after it was poisoned.
// Never waits.
bool backend_is_idle(BackendState& state);

std::expected<commands::StorageItem, std::string> lookup_scan_item(
    const commands::ItemRequest& request, BackendState& state);
// The item with its path as the disk spells it, for the commands that read the disk.
std::expected<DiskItem, std::string> lookup_disk_item(const commands::ItemRequest& request,
                                                      BackendState& state);
// The drives, read under the back-end lock, which is released again before the caller
// takes the store.
std::expected<std::vector<DriveListing>, std::string> list_drive_listings(BackendState& state);
// The item, for the commands that hand it to the shell; demo items exist on no disk.
std::expected<DiskItem, std::string> resolve_disk_item(const commands::ItemRequest& request,
                                                       BackendState& state);

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t now_epoch_seconds();

}  // namespace tallowbee::backend
