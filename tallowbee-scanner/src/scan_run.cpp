// One scan's run on its coordinator thread: the root resolved, the breadth-first walk over
// the pool with every message merged into the LiveScan, and the tree finished.
#include "scan_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <utility>

#include "path_text.h"
#include "tallowbee/scanner/verbatim_path.h"

namespace tallowbee::scanner {
namespace {

using detail::cancelled_at;
using detail::DirectoryJob;
using detail::failure;
using detail::JobScope;
using detail::kRootNode;
using storage::NodeKind;
using storage::StorageTreeBuilder;

struct RunState {
  ScanId id;
  std::string canonical_root;
  std::string display_root;
  std::optional<std::uint64_t> expected_root_serial;
  // Folders waiting to be listed, with their paths, so starting a job needs no lock.
  std::deque<std::pair<NodeId, std::string>> queue;
  // The paths of the directories in flight, for merging their entries.
  std::unordered_map<NodeId, std::string> in_flight;
  std::string current_path;
  std::vector<UnreadableDirectory> unreadable;
};

// The part of a node's path below the display root, appended to the canonical root.
std::string read_path_of(const RunState& run, std::string_view node_path) {
  std::string_view below = node_path.substr(std::min(node_path.size(), run.display_root.size()));
  while (!below.empty() && below.front() == '\\') below.remove_prefix(1);
  if (below.empty()) return run.canonical_root;
  return detail::join_path(run.canonical_root, below);
}

class LiveEnumeration {
 public:
  LiveEnumeration(RunState& run, WorkerPool& pool, DirectoryHost& host,
                  std::shared_ptr<const std::atomic<bool>> cancel,
                  std::shared_ptr<ProgressReporter> reporter, const LiveScan& live)
      : run_(run),
        pool_(pool),
        host_(host),
        cancel_(std::move(cancel)),
        reporter_(std::move(reporter)),
        live_(live),
        limit_(2 * pool.thread_count()),
        scope_(std::make_shared<JobScope>()) {
    auto [tx, rx] = bounded_channel<DirectoryBatch>(limit_);
    sender_ = std::move(tx);
    receiver_ = std::move(rx);
  }

  // Closes the channel for the jobs, then waits for every one of them, whatever way the
  // loop was left.
  ~LiveEnumeration() { teardown(); }

  std::expected<void, ScanFailure> run() {
    auto result = loop();
    if (teardown()) raise_fault(std::string(kDirectoryWorkerStoppedText));
    return result;
  }

 private:
  bool cancelled() const { return cancel_->load(std::memory_order_relaxed); }

  bool teardown() {
    if (torn_down_) return false;
    torn_down_ = true;
    receiver_.reset();
    sender_.reset();
    return scope_->wait();
  }

  std::expected<void, ScanFailure> loop() {
    for (;;) {
      if (run_.queue.empty() && run_.in_flight.empty()) return {};
      if (cancelled()) return std::unexpected(cancelled_at(run_.id, run_.current_path));
      while (run_.in_flight.size() < limit_ && !run_.queue.empty()) start_job();
      auto received = receiver_.recv_for(std::chrono::milliseconds(10));
      if (!std::holds_alternative<DirectoryBatch>(received)) continue;
      auto guard = live_.lock_for_update();
      auto handled = handle(*guard, std::get<DirectoryBatch>(received));
      guard->revision += 1;
      if (!handled) return handled;
    }
  }

  void start_job() {
    auto [node, path] = std::move(run_.queue.front());
    run_.queue.pop_front();
    DirectoryJob job{run_.expected_root_serial, sender_, read_path_of(run_, path), path, cancel_,
                     reporter_, node, scope_};
    scope_->begin();
    DirectoryHost* host = &host_;
    pool_.spawn([job = std::move(job), host]() mutable { read_directory_job(std::move(job), *host); });
    run_.in_flight.emplace(node, std::move(path));
  }

  const std::string& path_of(NodeId node) const { return run_.in_flight.at(node); }

  std::expected<void, ScanFailure> handle(LiveScanState& state, DirectoryBatch& batch) {
    if (auto* part = std::get_if<BatchPart>(&batch)) return handle_message(state, part->node, part->message);
    if (auto* final = std::get_if<BatchFinal>(&batch)) {
      if (auto merged = merge_entries(state, final->node, final->entries); !merged) return merged;
      return handle_outcome(state, final->node, final->outcome);
    }
    if (auto* finished = std::get_if<BatchFinished>(&batch)) {
      return handle_outcome(state, finished->node, finished->outcome);
    }
    NodeId node = std::get<BatchWorkerStopped>(batch).node;
    return std::unexpected(failure(run_.id, path_of(node), ScanState::Failed,
                                   kDirectoryWorkerStoppedText));
  }

  std::expected<void, ScanFailure> handle_message(
      LiveScanState& state, NodeId node, std::variant<PreparedEntries, VolumeMessage>& message) {
    if (auto* volume = std::get_if<VolumeMessage>(&message)) return handle_volume(state, node, *volume);
    return merge_entries(state, node, std::get<PreparedEntries>(message));
  }

  std::expected<void, ScanFailure> handle_volume(LiveScanState& state, NodeId node,
                                                 const VolumeMessage& volume) {
    StorageTreeBuilder& tree = *state.tree;
    run_.current_path = path_of(node);
    bool is_root = node == kRootNode;
    if (run_.expected_root_serial && *run_.expected_root_serial != volume.volume_serial) {
      if (is_root) {
        return std::unexpected(failure(run_.id, run_.current_path, ScanState::Failed,
                                       kVolumeBoundaryChangedText));
      }
      storage::mark_volume_mount_point(tree, node);
      run_.unreadable.push_back({run_.current_path, std::string(kVolumeBoundaryText), false, 0,
                                 UnreadableReason::VolumeBoundary});
      return {};
    }
    if (is_root) {
      run_.expected_root_serial = volume.volume_serial;
      tree.set_file_system(volume.file_system);
    }
    return {};
  }

  std::expected<void, ScanFailure> merge_entries(LiveScanState& state, NodeId node,
                                                 PreparedEntries& prepared) {
    StorageTreeBuilder& tree = *state.tree;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < prepared.entries.size(); ++i) {
      if (cancelled()) return std::unexpected(cancelled_at(run_.id, path_of(node)));
      storage::TreeEntry& entry = prepared.entries[i];
      std::size_t end = prepared.path_ends[i];
      entry.path.assign(prepared.paths, begin, end - begin);
      begin = end;
      bool folder = entry.kind == NodeKind::folder();
      std::string folder_path = folder ? entry.path : std::string();
      std::size_t before = tree.nodes().size();
      auto added = storage::add_entry(tree, node, std::move(entry));
      if (!added) {
        // An overflow keeps the new node, so its path is still there to name.
        std::string at = tree.nodes().size() > before ? tree.nodes().path(before) : path_of(node);
        return std::unexpected(failure(run_.id, std::move(at), ScanState::Failed,
                                       added.error().message()));
      }
      if (folder) run_.queue.emplace_back(*added, std::move(folder_path));
      state.modified_times.push_back(prepared.modified_times[i]);
    }
    return {};
  }

  std::expected<void, ScanFailure> handle_outcome(LiveScanState& state, NodeId node,
                                                  const DirectoryOutcome& outcome) {
    if (outcome) {
      state.listed_directories.insert(node);
      run_.in_flight.erase(node);
      return {};
    }
    StorageTreeBuilder& tree = *state.tree;
    run_.current_path = path_of(node);
    if (cancelled()) return std::unexpected(cancelled_at(run_.id, run_.current_path));
    const DirectoryReadError& error = outcome.error();
    if (node == kRootNode || tree.nodes().child_count(node) > 0) {
      return std::unexpected(failure(run_.id, run_.current_path, ScanState::Failed, error.message));
    }
    storage::mark_restricted(tree, node);
    reporter_->record_inaccessible(run_.current_path);
    run_.unreadable.push_back({run_.current_path, error.message, error.win32, error.code,
                               unreadable_reason(error.win32, error.code)});
    state.listed_directories.insert(node);
    run_.in_flight.erase(node);
    return {};
  }

  RunState& run_;
  WorkerPool& pool_;
  DirectoryHost& host_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
  std::shared_ptr<ProgressReporter> reporter_;
  const LiveScan& live_;
  std::size_t limit_;
  std::shared_ptr<JobScope> scope_;
  Sender<DirectoryBatch> sender_;
  Receiver<DirectoryBatch> receiver_;
  bool torn_down_ = false;
};

std::uint64_t seconds_or_zero(std::optional<std::int64_t> ticks) {
  return ticks ? platform::file_time_to_epoch_seconds(*ticks) : 0;
}

}  // namespace

std::variant<CompletedScan, ScanFailure> run_scan(ScanId id, ScanOptions options,
                                                  WorkerPool& pool, DirectoryHost& host,
                                                  std::shared_ptr<const std::atomic<bool>> cancel,
                                                  std::shared_ptr<ProgressReporter> reporter,
                                                  const LiveScan& live) {
  if (cancel->load()) return cancelled_at(id, options.root);
  auto canonical = host.canonical_path(options.root);
  if (!canonical) return failure(id, options.root, ScanState::Failed, canonical.error().message);

  RunState run;
  run.id = id;
  run.canonical_root = std::move(*canonical);
  run.display_root = display_form(run.canonical_root);
  run.expected_root_serial = options.expected_volume_serial;

  auto builder = storage::new_storage_tree(
      run.display_root, options.drive_scan ? NodeKind::drive() : NodeKind::folder());
  builder = storage::enable_accounting(std::move(builder), options.risk_rules);
  std::uint64_t root_time = seconds_or_zero(host.last_write_time(run.canonical_root));
  {
    auto guard = live.lock_for_update();
    guard->tree = std::move(builder);
    guard->status = ScanState::Running;
    guard->revision += 1;
    guard->modified_times.assign(1, root_time);
  }
  run.queue.emplace_back(kRootNode, run.display_root);
  run.current_path = run.display_root;
  reporter->add_root_folder(run.display_root);

  {
    LiveEnumeration enumeration(run, pool, host, cancel, reporter, live);
    if (auto walked = enumeration.run(); !walked) return std::move(walked.error());
  }
  if (cancel->load()) return cancelled_at(id, run.current_path);

  StorageTreeBuilder taken = [&] {
    auto guard = live.lock_for_update();
    StorageTreeBuilder t = std::move(*guard->tree);
    guard->tree.reset();
    return t;
  }();
  auto finished = storage::apply_volume_usage(std::move(taken), options.risk_rules,
                                              options.volume_usage);
  if (!finished) {
    return failure(id, run.display_root, ScanState::Failed, finished.error().message());
  }
  if (cancel->load()) {
    live.lock_for_update()->finished_tree = std::move(*finished);
    return cancelled_at(id, run.display_root);
  }
  std::vector<std::uint64_t> times;
  {
    auto guard = live.lock_for_update();
    times.swap(guard->modified_times);
  }
  times.resize(finished->nodes.size(), 0);
  CompletedScan completed;
  completed.final_progress = reporter->publish(ScanState::Completed);
  completed.tree = std::move(*finished);
  completed.modified_times = std::move(times);
  completed.unreadable_directories = std::move(run.unreadable);
  completed.id = id;
  return completed;
}

}  // namespace tallowbee::scanner
