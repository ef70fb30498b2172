// One scan's run on its coordinator thread: the root resolved, the walk over the pool
// with every message merged into the LiveScan, and the tree finished.
#include "scan_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include "tallowbee/platform/large_block.h"
#include "tallowbee/scanner/verbatim_path.h"

namespace tallowbee::scanner {
namespace {

using detail::cancelled_at;
using detail::failure;
using detail::Walk;
using storage::NodeKind;
using storage::StorageTreeBuilder;

// The scan root is the first node of the tree.
constexpr NodeId kRootNode = 0;

struct RunState {
  ScanId id;
  std::string canonical_root;
  std::string display_root;
  std::optional<std::uint64_t> expected_root_serial;
  std::string current_path;
  std::vector<UnreadableDirectory> unreadable;
};

class LiveEnumeration {
 public:
  LiveEnumeration(RunState& run, WorkerPool& pool, DirectoryHost& host,
                  std::shared_ptr<const std::atomic<bool>> cancel,
                  std::shared_ptr<ProgressReporter> reporter, const LiveScan& live)
      : run_(run), cancel_(std::move(cancel)), reporter_(reporter), live_(live) {
    auto [tx, rx] = bounded_channel<WalkerPacket>(2 * pool.thread_count());
    receiver_ = std::move(rx);
    walk_ = std::make_shared<Walk>(pool, host, tx, Walk::Roots{run.canonical_root, run.display_root},
                                   run.expected_root_serial, cancel_, std::move(reporter));
    sender_ = std::move(tx);
    node_of_key_.push_back(kRootNode);
  }

  // Closes the channel for the walkers, then waits for every one of them, whatever way the
  // loop was left.
  ~LiveEnumeration() { teardown(); }

  std::expected<void, ScanFailure> run() {
    walk_->start();
    auto result = loop();
    if (teardown()) raise_fault(std::string(kDirectoryWorkerStoppedText));
    return result;
  }

 private:
  bool cancelled() const { return cancel_->load(std::memory_order_relaxed); }

  bool teardown() {
    if (torn_down_) return false;
    torn_down_ = true;
    walk_->close();
    receiver_.reset();
    sender_.reset();
    return walk_->wait();
  }

  // Many messages are handled per wake-up: whatever queued up while the last ones were
  // merged. Each is merged under a lock of its own, so polling readers get in between.
  // With nothing to merge beside a lone walker, the coordinator lists a waiting folder itself.
  std::expected<void, ScanFailure> loop() {
    for (;;) {
      if (outstanding_ == 0) return {};
      if (cancelled()) return std::unexpected(cancelled_at(run_.id, run_.current_path));
      if (receiver_.recv_all_for(std::chrono::nanoseconds(0), received_) == 0) {
        if (walk_->list_here(deliver_)) {
          if (listing_fault_) std::rethrow_exception(listing_fault_);
          if (listing_failure_) return std::unexpected(std::move(*listing_failure_));
          continue;
        }
        receiver_.recv_all_for(std::chrono::milliseconds(10), received_);
      }
      if (auto merged = merge_received(); !merged) return merged;
      walk_->send_held_packets();
    }
  }

  std::expected<void, ScanFailure> merge_received() {
    while (!received_.empty()) {
      for (DirectoryBatch& batch : received_.front()) {
        if (auto handled = handle_locked(batch); !handled) return handled;
      }
      received_.pop_front();
    }
    return {};
  }

  // A packet of the coordinator's own listing. What the walkers sent meanwhile is merged
  // first, so they are not held up by a full channel while the coordinator lists.
  // A failure stops the listing and is returned by the loop once it has ended.
  bool deliver(WalkerPacket&& packet) {
    if (listing_failure_ || listing_fault_) return false;
    try {
      receiver_.recv_all_for(std::chrono::nanoseconds(0), received_);
      auto merged = merge_received();
      for (DirectoryBatch& batch : packet) {
        if (!merged) break;
        merged = handle_locked(batch);
      }
      if (!merged) listing_failure_ = std::move(merged.error());
    } catch (...) {
      listing_fault_ = std::current_exception();
    }
    return !listing_failure_ && !listing_fault_;
  }

  // A message about a folder whose own entry is not merged yet (its finder's packet is
  // still on its way) waits until that entry names it, then goes in in its order.
  std::expected<void, ScanFailure> handle_locked(DirectoryBatch& batch) {
    FolderKey key = folder_of(batch);
    if (!known(key)) {
      parked_[key].push_back(std::move(batch));
      return {};
    }
    if (auto handled = handle_known(batch); !handled) return handled;
    while (!ready_.empty()) {
      auto waiting = parked_.extract(ready_.back());
      ready_.pop_back();
      for (DirectoryBatch& held : waiting.mapped()) {
        if (auto handled = handle_known(held); !handled) return handled;
      }
    }
    return {};
  }

  std::expected<void, ScanFailure> handle_known(DirectoryBatch& batch) {
    auto guard = live_.lock_for_update();
    auto handled = handle(*guard, batch);
    guard->revision += 1;
    return handled;
  }

  static FolderKey folder_of(const DirectoryBatch& batch) {
    return std::visit([](const auto& message) { return message.folder; }, batch);
  }
  bool known(FolderKey key) const {
    return key < node_of_key_.size() && node_of_key_[key] != kUnknownNode;
  }
  NodeId node_of(FolderKey key) const { return node_of_key_[key]; }
  std::string path_of(const LiveScanState& state, NodeId node) const {
    return state.tree->nodes().path(node);
  }

  std::expected<void, ScanFailure> handle(LiveScanState& state, DirectoryBatch& batch) {
    if (auto* part = std::get_if<BatchPart>(&batch)) {
      NodeId node = node_of(part->folder);
      if (auto* volume = std::get_if<VolumeMessage>(&part->message)) {
        return handle_volume(state, node, *volume);
      }
      return merge_entries(state, node, std::get<PreparedEntries>(part->message));
    }
    if (auto* final = std::get_if<BatchFinal>(&batch)) {
      NodeId node = node_of(final->folder);
      if (auto merged = merge_entries(state, node, final->entries); !merged) return merged;
      return handle_outcome(state, node, final->outcome);
    }
    if (auto* finished = std::get_if<BatchFinished>(&batch)) {
      return handle_outcome(state, node_of(finished->folder), finished->outcome);
    }
    NodeId node = node_of(std::get<BatchWorkerStopped>(batch).folder);
    return std::unexpected(failure(run_.id, path_of(state, node), ScanState::Failed,
                                   kDirectoryWorkerStoppedText));
  }

  std::expected<void, ScanFailure> handle_volume(LiveScanState& state, NodeId node,
                                                 const VolumeMessage& volume) {
    StorageTreeBuilder& tree = *state.tree;
    run_.current_path = path_of(state, node);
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
      // A collected scan root is then told from a folder later put in its place, as any.
      if (volume.root_file_id) {
        storage::set_root_identity(
            tree, storage::FileIdentity{volume.volume_serial, *volume.root_file_id});
      }
    }
    return {};
  }

  std::expected<void, ScanFailure> merge_entries(LiveScanState& state, NodeId node,
                                                 PreparedEntries& prepared) {
    // How far ahead of the entry being added its successors' identities are loaded.
    constexpr std::size_t kPrefetchDistance = 8;
    StorageTreeBuilder& tree = *state.tree;
    std::vector<PreparedEntry>& entries = prepared.entries;
    std::string_view paths = prepared.paths;
    auto link_target = prepared.link_targets.begin();
    FolderKey folder_key = prepared.first_folder_key;
    // A folder's identity takes no part in hard-link accounting, nor a file's sole name.
    auto prefetch = [&](const PreparedEntry& entry) {
      if (entry.identity && entry.kind == NodeKind::file() && !entry.sole_name)
        storage::prefetch_identity(tree, *entry.identity);
    };
    for (std::size_t i = 0; i < std::min(kPrefetchDistance, entries.size()); ++i)
      prefetch(entries[i]);
    std::uint32_t begin = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (cancelled()) return std::unexpected(cancelled_at(run_.id, path_of(state, node)));
      if (i + kPrefetchDistance < entries.size()) prefetch(entries[i + kPrefetchDistance]);
      PreparedEntry& entry = entries[i];
      storage::TreeEntryView view{paths.substr(begin, entry.path_end - begin), entry.kind,
                                  entry.measured_size, entry.identity, std::nullopt, entry.flags,
                                  entry.sole_name};
      begin = entry.path_end;
      if (link_target != prepared.link_targets.end() && link_target->first == i) {
        view.link_target = std::move(link_target->second);
        ++link_target;
      }
      std::size_t before = tree.nodes().size();
      auto added = storage::add_entry(tree, node, std::move(view));
      if (!added) {
        // An overflow keeps the new node, so its path is still there to name.
        std::string at = tree.nodes().size() > before ? tree.nodes().path(before) : path_of(state, node);
        return std::unexpected(failure(run_.id, std::move(at), ScanState::Failed,
                                       added.error().message()));
      }
      if (entry.kind == NodeKind::folder()) {
        if (folder_key >= node_of_key_.size()) node_of_key_.resize(folder_key + 1, kUnknownNode);
        node_of_key_[folder_key] = *added;
        if (!parked_.empty() && parked_.contains(folder_key)) ready_.push_back(folder_key);
        ++folder_key;
        ++outstanding_;
      }
      state.modified_times.push_back(entry.modified_at);
    }
    return {};
  }

  std::expected<void, ScanFailure> handle_outcome(LiveScanState& state, NodeId node,
                                                  const DirectoryOutcome& outcome) {
    if (outcome) {
      state.listed_directories.insert(node);
      --outstanding_;
      return {};
    }
    StorageTreeBuilder& tree = *state.tree;
    run_.current_path = path_of(state, node);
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
    --outstanding_;
    return {};
  }

  RunState& run_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
  std::shared_ptr<ProgressReporter> reporter_;
  const LiveScan& live_;
  std::shared_ptr<Walk> walk_;
  Sender<WalkerPacket> sender_;  // the coordinator's own, so the channel never runs dry
  Receiver<WalkerPacket> receiver_;
  std::deque<WalkerPacket> received_;
  const Walk::Deliver deliver_ = [this](WalkerPacket&& packet) { return deliver(std::move(packet)); };
  std::optional<ScanFailure> listing_failure_;
  std::exception_ptr listing_fault_;
  // The NodeId of every folder key merged so far; kUnknownNode for keys not yet merged.
  static constexpr NodeId kUnknownNode = ~NodeId{0};
  std::vector<NodeId> node_of_key_;
  // Messages of folders whose entry has not arrived, in arrival order, and the keys
  // whose entry has just been merged.
  std::unordered_map<FolderKey, std::vector<DirectoryBatch>> parked_;
  std::vector<FolderKey> ready_;
  // Folders found and not yet finished, the root included.
  std::uint64_t outstanding_ = 1;
  bool torn_down_ = false;
};

// A root gone meanwhile (the folder deleted, or its drive unplugged, which leaves the mount
// folder on the volume below) turns every folder not yet listed into "not found": the tree is
// then not the disk's, and the scan must not pass for complete. Why, or nothing while it stands;
// looked at only when some folder was not found.
std::optional<std::string> root_gone(DirectoryHost& host, const RunState& run) {
  const bool missed = std::ranges::any_of(
      run.unreadable, [](const UnreadableDirectory& u) { return u.reason == UnreadableReason::NotFound; });
  if (!missed) return std::nullopt;
  auto root = host.open_directory(run.canonical_root);
  if (!root) return std::move(root.error().message);
  if (!run.expected_root_serial) return std::nullopt;
  auto serial = (*root)->volume_serial();
  if (serial && *serial != *run.expected_root_serial) return std::string(kVolumeBoundaryChangedText);
  return std::nullopt;
}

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
    guard->modified_times = ModifiedTimes{root_time};
  }
  run.current_path = run.display_root;
  reporter->add_root_folder(run.display_root);

  {
    LiveEnumeration enumeration(run, pool, host, cancel, reporter, live);
    if (auto walked = enumeration.run(); !walked) return std::move(walked.error());
  }
  if (cancel->load()) return cancelled_at(id, run.current_path);
  if (auto gone = root_gone(host, run)) return failure(id, options.root, ScanState::Failed, *gone);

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
  ModifiedTimes live_times;
  {
    auto guard = live.lock_for_update();
    live_times = std::move(guard->modified_times);
    guard->modified_times = ModifiedTimes();
  }
  std::vector<std::uint64_t> times = std::move(live_times).take_flat(finished->nodes.size());
  // The times' blocks and what the walk kept are free now but still held by the heap: hand them
  // back before the snapshot's tables are made, often beside an earlier scan's.
  platform::release_freed_heap_memory();
  CompletedScan completed;
  completed.final_progress = reporter->publish(ScanState::Completed);
  completed.tree = std::move(*finished);
  completed.modified_times = std::move(times);
  completed.unreadable_directories = std::move(run.unreadable);
  completed.id = id;
  return completed;
}

}  // namespace tallowbee::scanner
