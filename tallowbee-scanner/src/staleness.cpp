// Installing a finished scan with a watcher on its root, and the staleness thread
// "tallowbee-staleness-repository-<id>" that books the watcher's notices in the stored
// snapshot and reports the branch to rescan as a Stale snapshot through the scan's sink.
#include <system_error>
#include <thread>

#include "repository_state.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/thread_name.h"

namespace tallowbee::scanner {

namespace {

constexpr std::chrono::milliseconds kNoticeWait{250};

bool is_missing(const platform::HostError& error) {
  namespace win32 = platform::win32;
  if (error.not_found()) return true;
  if (!error.is_win32()) return false;
  switch (error.code()) {
    case win32::kInvalidDrive:
    case win32::kBadNetPath:
    case win32::kBadNetName:
      return true;
    default:
      return false;
  }
}

// Books the watcher's notices until the scan is forgotten, superseded or no longer
// watched. One notice is applied under one hold of the stored scan's lock; the paths'
// metadata is read before it is taken.
void apply_staleness(const SharedState& state, ScanId id, DirectoryWatcher& watcher,
                     const std::atomic<bool>& stale_stop, const ScanProgressSink& sink) {
  for (;;) {
    if (stale_stop.load()) return;
    auto received = watcher.notices().recv_for(kNoticeWait);
    if (auto* status = std::get_if<RecvStatus>(&received)) {
      if (*status == RecvStatus::Disconnected) return;
      continue;
    }
    const WatchNotice& notice = std::get<WatchNotice>(received);
    const bool whole_scan = notice.kind == WatchNotice::Kind::WholeScan;
    std::vector<PathChange> changes;
    for (const std::string& path : notice.paths) {
      if (auto change = classify_change(path)) changes.push_back(std::move(*change));
    }

    auto scan = state->lookup(id);
    if (!scan) return;
    std::optional<ProgressSnapshot> report;
    {
      // Between the page's reads: a notice need not keep them out while a long one ends.
      auto fields = (*scan)->lock_when_unread(stale_stop);
      if (!fields) return;  // a poisoned or let-go scan is tracked no further
      StoredScanFields& stored = **fields;
      if (whole_scan) {
        stored.revision += 1;
        stored.snapshot.whole_scan_stale = true;
        stored.note_applied(std::nullopt);
      }
      for (const PathChange& change : changes) {
        stored.revision += 1;
        storage::record_path_change(stored.snapshot, change.path, change.size);
        stored.note_applied(change.path);
      }
      if (auto branch = storage::stale_branch_to_refresh(stored.snapshot)) {
        stored.final_progress.current_path = std::move(*branch);
        stored.final_progress.state = ScanState::Stale;
        report = stored.final_progress;
      } else {
        // A change taken back, or a changed folder removed whole, withdrew the marks.
        report = settle_stale_status(stored);
      }
    }
    if (report) deliver_progress(sink, std::move(*report));
  }
}

// Waits for the installer's start signal, so every Stale report follows the scan's
// final snapshot; a signal dropped unsent ends the thread.
void run_staleness_thread(SharedState state, ScanId id, DirectoryWatcher watcher,
                          CancelFlag stale_stop, ScanProgressSink sink, Receiver<StartSignal> start) {
  platform::set_current_thread_name("tallowbee-staleness-repository-" + std::to_string(id));
  try {
    if (!start.recv()) return;
    apply_staleness(state, id, watcher, *stale_stop, sink);
  } catch (...) {
    // A poisoned lock ends the tracking, never the process; the watcher stops with
    // this frame.
  }
}

}  // namespace

std::optional<ProgressSnapshot> settle_stale_status(StoredScanFields& stored) {
  ProgressSnapshot& progress = stored.final_progress;
  if (progress.state != ScanState::Stale) return std::nullopt;
  std::optional<std::string> branch = storage::stale_branch_to_refresh(stored.snapshot);
  if (branch && *branch == progress.current_path) return std::nullopt;
  if (branch) {
    progress.current_path = std::move(*branch);
  } else {
    progress.state = ScanState::Completed;
    progress.current_path = storage::snapshot_root_path(stored.snapshot);
  }
  return progress;
}

std::optional<PathChange> classify_change(std::string_view path) {
  auto status = platform::read_file_status(path, platform::LinkMode::NoFollow);
  if (!status) {
    if (is_missing(status.error())) return PathChange{std::string(path), std::nullopt};
    return std::nullopt;
  }
  const bool directory = (status->attributes & platform::file_attribute::kDirectory) != 0;
  const bool surrogate = (status->attributes & platform::file_attribute::kReparsePoint) != 0 &&
                         (status->reparse_tag & platform::reparse_tag::kNameSurrogateBit) != 0;
  if (directory || surrogate) return std::nullopt;
  return PathChange{std::string(path), status->logical_bytes};
}

void book_changes_again(storage::ScanSnapshot& snapshot,
                        const std::vector<std::optional<std::string>>& paths) {
  for (const auto& path : paths) {
    if (!path) {
      snapshot.whole_scan_stale = true;
      continue;
    }
    if (auto change = classify_change(*path)) {
      storage::record_path_change(snapshot, change->path, change->size);
    }
  }
}

void release_start_signal(std::optional<Sender<StartSignal>>& start) {
  if (!start) return;
  start->send(StartSignal{});  // the channel has room; a receiver that is gone is no error
  start.reset();
}

ArmOutcome arm_staleness(const SharedState& state, ScanId id, storage::ScanSnapshot snapshot,
                         ScanOptions options, ProgressSnapshot final_progress,
                         ScanProgressSink sink, bool require_running) {
  // Starting the watcher can take up to 2 s: no lock is held meanwhile.
  auto watcher = watch_scan_root(storage::snapshot_root_path(snapshot), state->seams.change_watches);
  auto stale_stop = std::make_shared<std::atomic<bool>>(false);
  if (!watcher) snapshot.whole_scan_stale = true;
  if (state->seams.before_insertion) state->seams.before_insertion(id);

  std::shared_ptr<StoredScan> replaced;
  {
    auto maps = state->lock();
    if (require_running) {
      // Forgotten or cancelled after its snapshot was built: it must not come back.
      auto running = maps->running.find(id);
      if (running == maps->running.end() || running->second->load()) {
        return NotInstalled{std::move(snapshot)};
      }
    }
    std::uint64_t revision = 1;
    if (auto live = maps->live.find(id); live != maps->live.end()) {
      auto guard = live->second.lock_for_update();
      guard->revision += 1;
      guard->status = final_progress.state;
      revision = guard->revision;
    }
    auto scan = std::make_shared<StoredScan>(
        StoredScanFields{std::move(snapshot), std::move(options), std::move(final_progress), sink,
                         revision, {}, 0},
        stale_stop);
    std::shared_ptr<StoredScan>& slot = maps->stored[id];
    replaced = std::exchange(slot, std::move(scan));
  }
  // At most one staleness thread applies notices under one id.
  if (replaced) replaced->stop_staleness();
  if (!watcher) return Armed{};

  auto [start_tx, start_rx] = bounded_channel<StartSignal>(1);
  try {
    std::thread thread(run_staleness_thread, state, id, std::move(*watcher), stale_stop,
                       std::move(sink), std::move(start_rx));
    thread.detach();
  } catch (const std::system_error&) {
    // The watcher went with the thread that never ran; nothing follows the scan now.
    if (auto scan = state->lookup(id)) {
      if (auto fields = (*scan)->lock()) {
        (*fields)->revision += 1;
        (*fields)->snapshot.whole_scan_stale = true;
      }
    }
    return Armed{};
  }
  return Armed{std::move(start_tx)};
}

}  // namespace tallowbee::scanner
