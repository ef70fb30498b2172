// The state the repository's operations and threads share: the three maps behind the
// repository lock, each stored scan behind its own lock, the stored-scan lookup, the
// installation of a finished scan with its change tracking, and the seams tests use.
// Lock order: the repository lock may hold a LiveScan lock inside it; a StoredScan lock is
// only ever taken alone. Both are reader-writer locks: queries share them, changes do not,
// and a path rescan's copy of its target only reads it. The change tracker takes a stored
// scan only between reads, never queued ahead of them.
// A stored scan poisoned by a failed holder fails only the operations on that scan.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>

#include "tallowbee/scanner/poison.h"
#include "tallowbee/scanner/repository.h"
#include "watcher_host.h"

namespace tallowbee::scanner {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The changes the staleness thread applied lately, as it was told them, by the revision each
// raised: a path rescan that ends takes those made while it ran into its own snapshot, since
// it may have read their folders before they changed. None stands for a change it could not
// name. The oldest go first once there are too many; a rescan that needs them then counts
// the whole scan as changed.
struct AppliedChange {
  std::uint64_t revision = 0;
  std::optional<std::string> path;
};
inline constexpr std::size_t kAppliedChangesKept = 4096;

struct StoredScanFields {
  storage::ScanSnapshot snapshot;
  ScanOptions options;  // of the scan whose root this is
  ProgressSnapshot final_progress;  // its state is the stored scan's status
  ScanProgressSink progress_sink;
  std::uint64_t revision = 0;
  std::deque<AppliedChange> applied_changes;
  std::uint64_t forgotten_through = 0;  // the revision of the last change let go of

  void note_applied(std::optional<std::string> path) {
    if (applied_changes.size() == kAppliedChangesKept) {
      forgotten_through = applied_changes.front().revision;
      applied_changes.pop_front();
    }
    applied_changes.push_back(AppliedChange{revision, std::move(path)});
  }
};

// Readers of a stored scan hold it side by side, so the page's requests for several folders
// of one finished scan do not queue behind each other or answer Busy; an update holds it alone.
class StoredScan {
 public:
  using Fields = PoisonSharedLock<StoredScanFields>;

  StoredScan(StoredScanFields fields, CancelFlag stale_stop)
      : fields_("stored Scan poisoned", std::move(fields)), stale_stop_(std::move(stale_stop)) {}

  // After a failed holder, "stored Scan poisoned" as this scan's error, never as a fault: the
  // back end calls in under its own lock, which one broken scan must not take down with it.
  std::expected<Fields::Guard, RepositoryError> lock() { return held(fields_.lock_unless_poisoned()); }
  std::expected<Fields::SharedGuard, RepositoryError> lock_shared() {
    return held(fields_.lock_shared_unless_poisoned());
  }
  // Busy only while an update holds it or waits for it.
  Fields::TrySharedResult try_lock_shared() { return fields_.try_lock_shared(); }
  // Alone, once no one reads it: for the change tracker, whose notices can wait. It never
  // queues ahead of the readers, where a long read (a path rescan's copy of a large tree)
  // would hold it and every polling reader would be turned away Busy meanwhile. None when
  // the scan is poisoned or `stop` was set first.
  std::optional<Fields::Guard> lock_when_unread(const std::atomic<bool>& stop) {
    for (;;) {
      auto attempt = fields_.try_lock();
      if (attempt.status == TryLockStatus::Acquired) return std::move(attempt.guard);
      if (attempt.status == TryLockStatus::Poisoned || stop.load()) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Ends this installation's staleness thread at its next round. The flag is outside the
  // lock, so a poisoned scan is still let go whole.
  void stop_staleness() const { stale_stop_->store(true); }
  const CancelFlag& stale_stop() const { return stale_stop_; }

 private:
  template <class Guard>
  std::expected<Guard, RepositoryError> held(std::optional<Guard> guard) const {
    if (!guard) return std::unexpected(RepositoryError::operation(fields_.poison_text()));
    return std::move(*guard);
  }

  Fields fields_;
  const CancelFlag stale_stop_;
};

struct RepositoryMaps {
  std::unordered_map<ScanId, CancelFlag> running;
  std::unordered_map<ScanId, LiveScan> live;
  std::unordered_map<ScanId, std::shared_ptr<StoredScan>> stored;
  std::unordered_map<ScanId, ScanFailure> failures;  // scans that ended without a tree to store
};

// Where tests step in. Empty members do nothing.
struct RepositorySeams {
  ChangeWatchFactory change_watches;  // the host's inotify when empty
  // On a scan's repository thread, just before its snapshot is built.
  std::function<void(ScanId)> before_snapshot_build;
  // In an installation, after the watcher started and before the scan is stored.
  std::function<void(ScanId)> before_insertion;
  // In applying deletions, between working out the grafts and swapping them in, no lock held.
  std::function<void(ScanId)> before_graft_swap;
  // In refreshing paths, between working out the new snapshot and swapping it in, no lock held.
  std::function<void(ScanId)> before_refresh_swap;
};

struct RepositoryState {
  RepositoryState(ScanManager scan_manager, std::shared_ptr<DirectoryHost> directory_host,
                  RepositorySeams test_seams)
      : manager(std::move(scan_manager)), host(std::move(directory_host)), seams(std::move(test_seams)) {}

  // Raise "Scan repository poisoned" after a failed holder. Lookups read the maps side by
  // side; whatever changes them holds them alone.
  PoisonSharedLock<RepositoryMaps>::Guard lock() { return maps.lock(); }
  PoisonSharedLock<RepositoryMaps>::SharedGuard lock_shared() { return maps.lock_shared(); }

  // The stored scan, or ScanStillRunning / ScanNotFound. Takes and releases the lock.
  std::expected<std::shared_ptr<StoredScan>, RepositoryError> lookup(ScanId id);

  PoisonSharedLock<RepositoryMaps> maps{"Scan repository poisoned"};
  const ScanManager manager;
  const std::shared_ptr<DirectoryHost> host;
  const RepositorySeams seams;
};

using SharedState = std::shared_ptr<RepositoryState>;

// A broken invariant of a tree the system built: a programming error, not an input error.
[[noreturn]] void stop_program(const char* message);

// Calls the sink, which reports nothing back; a throwing sink must not end a scanner thread.
void deliver_progress(const ScanProgressSink& sink, ProgressSnapshot snapshot);

// Sets the four counts of `progress` to what a scan of the whole tree discovers: its files
// and links, its folders (restricted ones too), the files' size on disk and the restricted
// folders. A scan installed from parts measured apart reports these, not a part's own.
void count_tree_into(ProgressSnapshot& progress, const storage::StorageTree& tree);

// ---- Installation and change tracking ----

struct Armed {
  std::optional<Sender<StartSignal>> start_signal;  // none when no tracking thread runs
};
// The scan was forgotten or cancelled before it could be stored; its snapshot comes back.
struct NotInstalled {
  storage::ScanSnapshot snapshot;
};
using ArmOutcome = std::variant<Armed, NotInstalled>;

// Stores a finished scan under `id` with a watcher on its root and starts its staleness
// thread. With `require_running`, the scan is stored only while its running entry is there
// and its cancel flag is clear (checked under the repository lock).
ArmOutcome arm_staleness(const SharedState& state, ScanId id, storage::ScanSnapshot snapshot,
                         ScanOptions options, ProgressSnapshot final_progress,
                         ScanProgressSink sink, bool require_running);

// Sends the start signal's one message and lets go of it.
void release_start_signal(std::optional<Sender<StartSignal>>& start);

// After the marks changed other than by a notice that names a branch: a Stale status
// follows the marks that are left, the branch they name or Completed at the root when
// none is left. The record to report when the status changed.
std::optional<ProgressSnapshot> settle_stale_status(StoredScanFields& stored);

// One changed path as the snapshot takes it: a file with its current size, or a path
// that is gone.
struct PathChange {
  std::string path;
  std::optional<std::uint64_t> size;
  friend bool operator==(const PathChange&, const PathChange&) = default;
};

// None when the path is not a file (a folder, a link, a mount point) or cannot be read
// for a reason other than being gone.
std::optional<PathChange> classify_change(std::string_view path);

// Looks at each path again and books it against `snapshot`'s tree, where a change that the
// tree's measurement already saw books nothing; none marks the whole scan stale. For a scan
// installed from a measurement taken while its predecessor was watched.
void book_changes_again(storage::ScanSnapshot& snapshot,
                        const std::vector<std::optional<std::string>>& paths);

// ---- Finished-scan threads ----

struct FreshInstall {};
struct PathRescanInstall {
  ScanId target_scan = 0;
  NodeId target_node = 0;
  std::uint64_t target_revision = 0;  // the target's when the rescan started
};
using InstallKind = std::variant<FreshInstall, PathRescanInstall>;

// `keep_options` are the ones the stored scan keeps: a path rescan keeps its target's.
std::expected<ScanId, RepositoryError> register_and_spawn(const SharedState& state,
                                                          ScanOptions scan_options,
                                                          ScanOptions keep_options,
                                                          ScanProgressSink sink, InstallKind kind);

// The handle's shared part. The repository's threads hold only the state, so the last
// handle going is what ends them: running scans are cancelled and every stored scan's
// change tracking is told to stop.
struct ScanRepository::Owner {
  explicit Owner(SharedState shared) : state(std::move(shared)) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner();

  SharedState state;
};

ScanRepository repository_with_seams(ScanManager manager, std::shared_ptr<DirectoryHost> host,
                                     RepositorySeams seams);

// The state behind a handle, for tests that reach into a repository.
const SharedState& state_of(const ScanRepository& repository);

}  // namespace tallowbee::scanner
