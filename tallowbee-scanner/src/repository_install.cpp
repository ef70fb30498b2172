// The thread that carries one scan from its start to its installation:
// "tallowbee-scan-repository-<id>". Its last steps keep a fixed order, which the rest of
// the system relies on: the stored scan exists, then the final progress reaches the sink,
// then the scan leaves the running map (and only then may its change tracking begin).
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "repository_state.h"
#include "tallowbee/platform/large_block.h"
#include "tallowbee/platform/thread_name.h"

namespace tallowbee::scanner {

namespace {

constexpr std::chrono::milliseconds kProgressRound{250};

bool is_final(ScanState state) {
  return state == ScanState::Completed || state == ScanState::Cancelled || state == ScanState::Failed;
}

struct FinishedScan {
  SharedState state;
  ScanHandle handle;
  ScanOptions keep_options;
  InstallKind kind;
  ScanProgressSink sink;
};

class Indexer {
 public:
  explicit Indexer(FinishedScan& scan) : scan_(scan), id_(scan.handle.id()) {}

  void run() {
    std::optional<ProgressSnapshot> final_progress = forward_progress();
    if (final_progress) last_known_ = *final_progress;
    CancelFlag cancel = scan_.handle.cancel_flag();
    ScanOutcome outcome = std::move(scan_.handle).wait();
    if (auto* failed = std::get_if<ScanFailure>(&outcome)) {
      keep_failure(*failed);
      deliver_final(final_progress ? std::move(*final_progress) : snapshot_of(*failed));
      return;
    }
    auto& completed = std::get<CompletedScan>(outcome);
    ProgressSnapshot last = final_progress ? std::move(*final_progress) : completed.final_progress;
    last_known_ = last;
    // Where the scan began, for the failure it may end with: the build takes the tree.
    std::string root = completed.tree.nodes.path(completed.tree.root_id);
    if (auto installed = install(completed, cancel, last); !installed) {
      end_in_error(std::move(last), ScanFailure{id_, std::move(root), ScanState::Failed,
                                                std::move(installed.error())});
    }
  }

  // After a fault (a poisoned lock): the sink still hears that the scan ended.
  void report_fault() {
    if (final_sent_) return;
    last_known_.scan_id = id_;
    last_known_.state = ScanState::Failed;
    deliver_final(last_known_);
  }

  // Removes the scan from `running`, on every way out.
  ~Indexer() {
    try {
      scan_.state->lock()->running.erase(id_);
    } catch (const ScanFault&) {
    }
  }

 private:
  // While the scan runs: every Queued and Running snapshot goes to the sink at once; the
  // first final one ends it, as does a closed channel.
  std::optional<ProgressSnapshot> forward_progress() {
    Receiver<ProgressSnapshot>& progress = scan_.handle.progress();
    for (;;) {
      auto received = progress.recv_for(kProgressRound);
      if (auto* status = std::get_if<RecvStatus>(&received)) {
        if (*status == RecvStatus::Disconnected) return std::nullopt;
        continue;
      }
      auto& snapshot = std::get<ProgressSnapshot>(received);
      if (is_final(snapshot.state)) return std::move(snapshot);
      last_known_ = snapshot;
      deliver_progress(scan_.sink, std::move(snapshot));
    }
  }

  // Before the sink hears of the end, so whoever it tells can already ask why. A scan
  // forgotten meanwhile has left the running map and keeps nothing.
  void keep_failure(const ScanFailure& failure) {
    auto maps = scan_.state->lock();
    if (maps->running.contains(id_)) maps->failures.insert_or_assign(id_, failure);
  }

  static ProgressSnapshot snapshot_of(const ScanFailure& failure) {
    ProgressSnapshot snapshot;
    snapshot.scan_id = failure.id;
    snapshot.current_path = failure.path;
    snapshot.state = failure.status;
    return snapshot;
  }

  // Installed and reported, or why not, which sends the scan to the error ending. Every
  // reason but the target's is a cancel or a forget.
  std::expected<void, std::string> install(CompletedScan& completed, const CancelFlag& cancel,
                                           const ProgressSnapshot& last) {
    const auto cancelled = [] { return std::unexpected(std::string(kScanCancelledText)); };
    std::optional<LiveScan> live;
    {
      auto maps = scan_.state->lock();
      if (!maps->running.contains(id_)) return cancelled();  // forgotten while it ran
      if (auto found = maps->live.find(id_); found != maps->live.end()) live = found->second;
    }
    if (scan_.state->seams.before_snapshot_build) scan_.state->seams.before_snapshot_build(id_);

    auto built = storage::build_scan_snapshot_cancellable(
        std::move(completed.tree), std::move(completed.modified_times), cancel.get());
    if (!built) {
      if (live) show_cancelled(*live, std::move(built.error().tree));
      return cancelled();
    }

    storage::ScanSnapshot snapshot = std::move(*built);
    ScanOptions options = scan_.keep_options;
    CancelFlag superseded;
    ProgressSnapshot final = last;
    if (auto* rescan = std::get_if<PathRescanInstall>(&scan_.kind)) {
      auto grafted = graft_into_target(*rescan, snapshot);
      if (!grafted) return std::unexpected(std::move(grafted.error()));
      snapshot = std::move(grafted->snapshot);
      superseded = std::move(grafted->target_stale_stop);
      // The graft dropped the target's marks in the branch, but the rescan may have read a
      // folder before it changed, and this scan's own watch starts only now.
      book_changes_again(snapshot, grafted->changed_meanwhile);
      count_tree_into(final, snapshot.tree);  // the whole scan's counts, not the branch's
    }

    // A grafted copy can carry change marks outside the rescanned branch.
    ProgressSnapshot record = final;
    std::optional<ProgressSnapshot> still_stale;
    if (auto branch = storage::stale_branch_to_refresh(snapshot)) {
      record.state = ScanState::Stale;
      record.current_path = std::move(*branch);
      still_stale = record;
    }
    auto armed = arm_staleness(scan_.state, id_, std::move(snapshot), std::move(options),
                               std::move(record), scan_.sink, true);
    if (auto* refused = std::get_if<NotInstalled>(&armed)) {
      // Cancelled or forgotten after the build: as if the build had been cancelled.
      if (live && cancel->load()) show_cancelled(*live, std::move(refused->snapshot.tree));
      return cancelled();
    }
    // The new scan supersedes its target: only one installation tracks the target's
    // changes. A rescan that was not stored leaves the target watched.
    if (superseded) superseded->store(true);
    deliver_final(std::move(final));
    // The page learns which branch is still stale as it would from the watcher, after the end.
    if (still_stale) deliver_progress(scan_.sink, std::move(*still_stale));
    release_start_signal(std::get<Armed>(armed).start_signal);
    return {};
  }

  // A cancelled fresh scan shows its whole tree again in its live view.
  static void show_cancelled(const LiveScan& live, storage::StorageTree tree) {
    auto guard = live.lock_for_update();
    guard->finished_tree = std::move(tree);
    guard->status = ScanState::Cancelled;
    guard->revision += 1;
  }

  struct Grafted {
    storage::ScanSnapshot snapshot;
    CancelFlag target_stale_stop;
    // What the target's tracking applied since the rescan started; none for a change it
    // could not name, or when the oldest of them are no longer known.
    std::vector<std::optional<std::string>> changed_meanwhile;
  };


  // A copy of the target scan with the rescanned branch replaced; the target is unchanged.
  // Else the text of what stood in the way: the lookup's, the lock's or the graft's. The copy
  // only reads the target, beside its other readers: the page keeps reading it meanwhile.
  std::expected<Grafted, std::string> graft_into_target(const PathRescanInstall& rescan,
                                                        const storage::ScanSnapshot& fresh) {
    auto target = scan_.state->lookup(rescan.target_scan);
    if (!target) return std::unexpected(target.error().message());
    auto fields = (*target)->lock_shared();
    if (!fields) return std::unexpected(fields.error().message());
    const storage::ScanSnapshot& current = (*fields)->snapshot;
    auto grafted =
        storage::graft_subtree(current, branch_node(current, rescan.target_node, fresh), fresh);
    if (!grafted) return std::unexpected(grafted.error().message());
    std::vector<std::optional<std::string>> meanwhile;
    // Some of what changed since the start is no longer known: the whole scan may be off.
    if ((*fields)->forgotten_through > rescan.target_revision) meanwhile.emplace_back();
    for (const AppliedChange& change : (*fields)->applied_changes) {
      if (change.revision > rescan.target_revision) meanwhile.push_back(change.path);
    }
    return Grafted{std::move(*grafted), (*target)->stale_stop(), std::move(meanwhile)};
  }

  // A deletion applied while the rescan ran renumbers the target's tree: the branch is then
  // the folder at the rescanned path, wherever it is numbered now. The path as spelled decides,
  // since a sibling whose name differs only in letter case has the same normalized path.
  static storage::NodeId branch_node(const storage::ScanSnapshot& current, storage::NodeId asked,
                                     const storage::ScanSnapshot& fresh) {
    const storage::StorageNodes& nodes = current.tree.nodes;
    const std::string path = fresh.tree.nodes.path(fresh.tree.root_id);
    if (nodes.contains(asked) && nodes.path(asked) == path) return asked;
    return storage::find_node_by_path(current.tree, path).value_or(asked);
  }

  // The ending of a scan that was not installed: Cancelled when the scan's own flag was
  // set, Failed otherwise (a forgotten scan has no running entry left). Why it ended is kept
  // before the sink hears of it, as for a scan whose outcome failed; a forgotten scan keeps
  // nothing.
  void end_in_error(ProgressSnapshot last, ScanFailure failure) {
    {
      auto maps = scan_.state->lock();
      if (auto found = maps->running.find(id_); found != maps->running.end()) {
        if (found->second->load()) {
          failure.status = ScanState::Cancelled;
          failure.reason = kScanCancelledText;
        }
        maps->failures.insert_or_assign(id_, failure);
      }
    }
    last.state = failure.status;
    deliver_final(std::move(last));
  }

  void deliver_final(ProgressSnapshot snapshot) {
    final_sent_ = true;
    deliver_progress(scan_.sink, std::move(snapshot));
  }

  FinishedScan& scan_;
  ScanId id_;
  ProgressSnapshot last_known_;
  bool final_sent_ = false;
};

void index_finished_scan(FinishedScan scan) {
  platform::set_current_thread_name("tallowbee-scan-repository-" + std::to_string(scan.handle.id()));
  {
    Indexer indexer(scan);
    try {
      indexer.run();
    } catch (...) {
      // A poisoned lock (or any other fault) ends this thread, never the process.
      try {
        indexer.report_fault();
      } catch (...) {
      }
    }
  }
  // What the scan's threads listed and built on the way is freed by now, kept by the heap
  // in their arenas; a scan that was not stored has freed its tree as well.
  platform::release_freed_heap_memory();
}

}  // namespace

std::expected<ScanId, RepositoryError> register_and_spawn(const SharedState& state,
                                                          ScanOptions scan_options,
                                                          ScanOptions keep_options,
                                                          ScanProgressSink sink, InstallKind kind) {
  ScanHandle handle = state->manager.start(std::move(scan_options));
  const ScanId id = handle.id();
  CancelFlag cancel = handle.cancel_flag();
  {
    auto maps = state->lock();
    maps->running[id] = cancel;
    // A path rescan has no live entry: its target keeps answering under its own id.
    if (std::holds_alternative<FreshInstall>(kind)) maps->live.insert_or_assign(id, handle.live());
  }
  try {
    std::thread thread(index_finished_scan,
                       FinishedScan{state, std::move(handle), std::move(keep_options), std::move(kind),
                                    std::move(sink)});
    thread.detach();
  } catch (const std::system_error& e) {
    cancel->store(true);
    state->lock()->running.erase(id);
    return std::unexpected(
        RepositoryError::start_failed(std::string("Could not start the Scan coordinator: ") + e.what()));
  }
  return id;
}

}  // namespace tallowbee::scanner
