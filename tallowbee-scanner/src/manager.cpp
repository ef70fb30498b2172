#include "tallowbee/scanner/manager.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <system_error>
#include <thread>

#include "path_text.h"
#include "tallowbee/platform/thread_name.h"
#include "tallowbee/scanner/verbatim_path.h"

namespace tallowbee::scanner {

using storage::NodeKind;
using storage::StorageTreeBuilder;

// ---------------------------------------------------------------------------------------
// Options, failures, handle

ScanOptions ScanOptions::with_risk_rules(storage::RiskRules rules) && {
  risk_rules = std::move(rules);
  return std::move(*this);
}

ScanOptions ScanOptions::for_subpath(const ScanOptions& base, std::string_view path) {
  ScanOptions options;
  options.expected_volume_serial = base.expected_volume_serial;
  options.root = std::string(path);
  options.risk_rules = base.risk_rules;
  return options;
}

std::string ScanFailure::message() const {
  return "Scan " + std::to_string(id) + " failed at " + path + ": " + reason;
}

ScanHandle::ScanHandle(Receiver<ScanOutcome> outcome, Receiver<ProgressSnapshot> progress,
                       LiveScan live, std::shared_ptr<std::atomic<bool>> cancel, ScanId id)
    : outcome_(std::move(outcome)),
      progress_(std::move(progress)),
      live_(std::move(live)),
      cancel_(std::move(cancel)),
      id_(id) {}

ScanOutcome ScanHandle::wait() && {
  if (auto outcome = outcome_.recv()) return std::move(*outcome);
  return ScanFailure{id_, "", ScanState::Failed, std::string(kWorkerStoppedText)};
}

namespace {

ScanFailure failure(ScanId id, std::string path, ScanState status, std::string_view message) {
  return ScanFailure{id, std::move(path), status, std::string(message)};
}

ScanFailure cancelled_at(ScanId id, std::string path) {
  return failure(id, std::move(path), ScanState::Cancelled, kScanCancelledText);
}

// ---------------------------------------------------------------------------------------
// Directory jobs

// Counts the jobs started and not ended, so the run can wait until none outlives it.
class JobScope {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++active_;
  }
  void end(bool faulted) {
    {
      std::lock_guard lock(mutex_);
      --active_;
      faulted_ = faulted_ || faulted;
    }
    idle_.notify_all();
  }
  // True when a job faulted outside its guarded call.
  bool wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return active_ == 0; });
    return faulted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t active_ = 0;
  bool faulted_ = false;
};

// The scan root is the first node of the tree.
constexpr NodeId kRootNode = 0;

struct DirectoryJob {
  std::optional<std::uint64_t> expected_root_serial;
  Sender<DirectoryBatch> sender;
  std::string read_path;
  std::string tree_path;  // the directory's path as the tree holds it
  std::shared_ptr<const std::atomic<bool>> cancel;
  std::shared_ptr<ProgressReporter> reporter;
  NodeId node;
  std::shared_ptr<JobScope> scope;
};

storage::NodeKind tree_kind_of(const DirectoryEntry& entry) {
  switch (entry.kind) {
    case DirectoryEntryKind::File: return NodeKind::file();
    case DirectoryEntryKind::Folder: return NodeKind::folder();
    case DirectoryEntryKind::Link: return NodeKind::name_surrogate(entry.link_kind);
  }
  return NodeKind::file();
}

// Turns read_directory's sink calls into batches, holding back the last buffer of a
// directory other than the root so it travels with the outcome.
class JobListener final : public DirectoryListener {
 public:
  explicit JobListener(DirectoryJob& job) : job_(job) {}

  void progress(std::string_view path, std::uint64_t files, std::uint64_t folders,
                std::uint64_t bytes) override {
    job_.reporter->add_batch(path, files, folders, bytes);
  }

  bool sink(DirectoryMessage message) override {
    if (auto* volume = std::get_if<VolumeMessage>(&message)) {
      return job_.sender.send(BatchPart{job_.node, *volume});
    }
    PreparedEntries prepared = prepare(std::get<EntriesMessage>(message));
    if (job_.node == kRootNode) return job_.sender.send(BatchPart{job_.node, std::move(prepared)});
    bool open = true;
    if (held_) open = job_.sender.send(BatchPart{job_.node, std::move(*held_)});
    held_ = std::move(prepared);
    return open;
  }

  void finish(DirectoryOutcome outcome) {
    if (held_) {
      job_.sender.send(BatchFinal{job_.node, std::move(*held_), std::move(outcome)});
    } else {
      job_.sender.send(BatchFinished{job_.node, std::move(outcome)});
    }
    held_.reset();
  }

  void stopped() {
    if (held_) job_.sender.send(BatchPart{job_.node, std::move(*held_)});
    held_.reset();
    job_.sender.send(BatchWorkerStopped{job_.node});
  }

 private:
  // The tree entries of one buffer, as the coordinator would make them.
  PreparedEntries prepare(EntriesMessage& message) const {
    PreparedEntries prepared;
    std::size_t count = message.entries.size();
    prepared.entries.reserve(count);
    prepared.path_ends.reserve(count);
    prepared.modified_times.reserve(count);
    std::string_view parent = job_.tree_path;
    bool separator = parent.empty() || parent.back() != '\\';
    std::size_t names = 0;
    for (const DirectoryEntry& entry : message.entries) names += entry.name.size();
    prepared.paths.reserve(count * (parent.size() + 1) + names);
    for (DirectoryEntry& entry : message.entries) {
      storage::TreeEntry& tree_entry = prepared.entries.emplace_back();
      prepared.paths.append(parent);
      if (separator) prepared.paths.push_back('\\');
      prepared.paths.append(entry.name);
      prepared.path_ends.push_back(static_cast<std::uint32_t>(prepared.paths.size()));
      tree_entry.kind = tree_kind_of(entry);
      if (entry.kind == DirectoryEntryKind::File) {
        tree_entry.measured_size = storage::StorageSize{entry.logical_bytes, entry.size_on_disk_bytes};
        if (entry.file_id) tree_entry.identity = storage::FileIdentity{entry.volume_serial, *entry.file_id};
        tree_entry.flags = storage::EntryFlags(entry.flags);
      } else if (entry.kind == DirectoryEntryKind::Link) {
        tree_entry.link_target = std::move(entry.link_target);
      }
      prepared.modified_times.push_back(entry.modified_at_epoch_seconds);
    }
    return prepared;
  }

  DirectoryJob& job_;
  std::optional<PreparedEntries> held_;
};

void read_directory_job(DirectoryJob job, DirectoryHost& host) {
  bool faulted = false;
  try {
    JobListener listener(job);
    bool stopped = false;
    DirectoryOutcome outcome;
    try {
      outcome = read_directory(host, job.read_path, job.expected_root_serial,
                               job.node == kRootNode, *job.cancel, listener);
    } catch (...) {
      stopped = true;  // the payload is discarded; the coordinator fails the scan
    }
    if (stopped) {
      listener.stopped();
    } else {
      listener.finish(std::move(outcome));
    }
  } catch (...) {
    // Outside the guarded call: the run fails once every job has ended. The message
    // keeps the coordinator from waiting for this directory's outcome meanwhile.
    faulted = true;
    try {
      job.sender.send(BatchWorkerStopped{job.node});
    } catch (...) {
    }
  }
  auto scope = std::move(job.scope);
  job = DirectoryJob{};  // release the path, the sender and the rest before counting out
  scope->end(faulted);
}

// ---------------------------------------------------------------------------------------
// The live enumeration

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

// ---------------------------------------------------------------------------------------
// The manager

struct ScanManager::Shared {
  std::shared_ptr<WorkerPool> pool;
  ScanSlots slots;
  std::atomic<ScanId> next_id{1};
  std::shared_ptr<DirectoryHost> host;
};

std::expected<ScanManager, ScanManagerError> ScanManager::create() {
  return create(scan_pool_size(available_processors()), host_directory_reader());
}

std::expected<ScanManager, ScanManagerError> ScanManager::create(
    std::size_t pool_threads, std::shared_ptr<DirectoryHost> host) {
  auto pool = WorkerPool::create(pool_threads, "tallowbee-scan-");
  if (!pool) return std::unexpected(ScanManagerError{pool.error()});
  auto shared = std::make_shared<Shared>();
  shared->pool = std::move(*pool);
  shared->host = std::move(host);
  return ScanManager(std::move(shared));
}

ScanId ScanManager::next_scan_id() const { return shared_->next_id.fetch_add(1); }
std::size_t ScanManager::pool_size() const { return shared_->pool->thread_count(); }
const ScanSlots& ScanManager::slots() const { return shared_->slots; }

ScanHandle ScanManager::start(ScanOptions options) const {
  ScanId id = next_scan_id();
  LiveScan live;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto [outcome_tx, outcome_rx] = bounded_channel<ScanOutcome>(1);
  auto [progress_tx, progress_rx] = unbounded_channel<ProgressSnapshot>();
  auto reporter = std::make_shared<ProgressReporter>(std::move(progress_tx), id, options.root);
  reporter->publish(ScanState::Queued);
  std::string root = options.root;
  try {
    std::thread coordinator(&ScanManager::run_coordinator, *this, std::move(options),
                            std::move(outcome_tx), cancel, live, reporter, id);
    coordinator.detach();
  } catch (const std::system_error& e) {
    reporter->publish(ScanState::Failed);
    auto [tx, rx] = bounded_channel<ScanOutcome>(1);
    tx.send(failure(id, root, ScanState::Failed, e.what()));
    return ScanHandle(std::move(rx), std::move(progress_rx), LiveScan(), cancel, id);
  }
  return ScanHandle(std::move(outcome_rx), std::move(progress_rx), live, cancel, id);
}

void ScanManager::run_coordinator(ScanManager manager, ScanOptions options,
                                  Sender<ScanOutcome> outcome,
                                  std::shared_ptr<std::atomic<bool>> cancel, LiveScan live,
                                  std::shared_ptr<ProgressReporter> reporter, ScanId id) {
  platform::set_current_thread_name("tallowbee-scan-coordinator-" + std::to_string(id));
  // A fault anywhere below ends this scan as failed; the slot goes with the stack frame.
  try {
    auto slot = manager.shared_->slots.acquire(*cancel);
    if (!slot) {
      live.lock_for_update()->status = ScanState::Cancelled;
      reporter->publish(ScanState::Cancelled);
      outcome.send(cancelled_at(id, options.root));
      return;
    }
    reporter->publish(ScanState::Running);
    auto result = run_scan(id, std::move(options), *manager.shared_->pool, *manager.shared_->host,
                           cancel, reporter, live);
    if (auto* failed = std::get_if<ScanFailure>(&result)) {
      auto guard = live.lock_for_update();
      guard->status = failed->status;
      guard->revision += 1;
      reporter->publish(failed->status);
    }
    outcome.send(std::move(result));
  } catch (...) {
    try {
      auto guard = live.lock_for_update();
      guard->status = ScanState::Failed;
      guard->revision += 1;
    } catch (...) {
    }
    try {
      reporter->publish(ScanState::Failed);
    } catch (...) {
    }
    outcome.send(failure(id, "", ScanState::Failed, kWorkerStoppedText));
  }
}

}  // namespace tallowbee::scanner
