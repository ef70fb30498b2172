// The walkers of one scan on the pool threads: each lists folder after folder from the
// scan's queue, turns every read_directory into the messages its coordinator merges, and
// queues the subfolders it found.
#include "scan_run.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "path_text.h"

namespace tallowbee::scanner::detail {
namespace {

using storage::NodeKind;

storage::NodeKind tree_kind_of(const DirectoryEntry& entry) {
  switch (entry.kind) {
    case DirectoryEntryKind::File: return NodeKind::file();
    case DirectoryEntryKind::Folder: return NodeKind::folder();
    case DirectoryEntryKind::Link: return NodeKind::name_surrogate(entry.link_kind);
  }
  return NodeKind::file();
}

std::string path_below(std::string_view root, std::string_view below_root) {
  return below_root.empty() ? std::string(root) : join_path(root, below_root);
}

}  // namespace

// Turns read_directory's sink calls into messages, holding back the last buffer of a
// folder other than the root so it travels with the outcome. The subfolders of a buffer
// are queued once the message that carries them is sent.
class Walk::Listener final : public DirectoryListener {
 public:
  Listener(Walk& walk, const Folder& folder)
      : walk_(walk), folder_(folder), tree_path_(path_below(walk.roots_.display, folder.below_root)) {}

  void progress(std::string_view path, std::uint64_t files, std::uint64_t folders,
                std::uint64_t bytes) override {
    walk_.reporter_->add_batch(path, files, folders, bytes);
  }

  bool sink(DirectoryMessage message) override {
    if (auto* volume = std::get_if<VolumeMessage>(&message)) {
      if (folder_.key == kRootKey) walk_.learn_root_serial(volume->volume_serial);
      return walk_.sender_.send(BatchPart{folder_.key, *volume});
    }
    Buffer buffer = prepare(std::get<EntriesMessage>(message));
    if (folder_.key == kRootKey) return send(BatchPart{folder_.key, std::move(buffer.entries)}, buffer);
    bool open = true;
    if (held_) open = send(BatchPart{folder_.key, std::move(held_->entries)}, *held_);
    held_ = std::move(buffer);
    return open;
  }

  void finish(DirectoryOutcome outcome) {
    if (held_) {
      send(BatchFinal{folder_.key, std::move(held_->entries), std::move(outcome)}, *held_);
      held_.reset();
    } else {
      walk_.sender_.send(BatchFinished{folder_.key, std::move(outcome)});
    }
  }

  void stopped() {
    if (held_) send(BatchPart{folder_.key, std::move(held_->entries)}, *held_);
    held_.reset();
    walk_.sender_.send(BatchWorkerStopped{folder_.key});
  }

  const std::string& tree_path() const { return tree_path_; }

 private:
  struct Buffer {
    PreparedEntries entries;
    std::vector<Folder> found;
  };

  bool send(DirectoryBatch message, Buffer& buffer) {
    if (!walk_.sender_.send(std::move(message))) return false;
    walk_.queue(buffer.found);
    return true;
  }

  // The tree entries of one buffer, as the coordinator would make them, and its folders
  // under their keys.
  Buffer prepare(EntriesMessage& message) const {
    Buffer buffer;
    PreparedEntries& prepared = buffer.entries;
    std::size_t count = message.entries.size();
    prepared.entries.resize(count);
    std::string_view parent = tree_path_;
    bool separator = parent.empty() || parent.back() != '\\';
    std::size_t names = 0;
    std::size_t folders = 0;
    for (const DirectoryEntry& entry : message.entries) {
      names += entry.name.size();
      folders += entry.kind == DirectoryEntryKind::Folder;
    }
    if (folders > 0) {
      prepared.first_folder_key = walk_.next_key_.fetch_add(static_cast<FolderKey>(folders),
                                                            std::memory_order_relaxed);
      buffer.found.reserve(folders);
    }
    prepared.paths.reserve(count * (parent.size() + 1) + names);
    for (std::size_t i = 0; i < count; ++i) {
      DirectoryEntry& entry = message.entries[i];
      PreparedEntry& out = prepared.entries[i];
      prepared.paths.append(parent);
      if (separator) prepared.paths.push_back('\\');
      prepared.paths.append(entry.name);
      out.path_end = static_cast<std::uint32_t>(prepared.paths.size());
      out.kind = tree_kind_of(entry);
      out.modified_at = entry.modified_at_epoch_seconds;
      if (entry.kind == DirectoryEntryKind::File) {
        out.measured_size = storage::StorageSize{entry.logical_bytes, entry.size_on_disk_bytes};
        if (entry.file_id) out.identity = storage::FileIdentity{entry.volume_serial, *entry.file_id};
        out.flags = storage::EntryFlags(entry.flags);
      } else if (entry.kind == DirectoryEntryKind::Link) {
        if (entry.link_target) {
          prepared.link_targets.emplace_back(static_cast<std::uint32_t>(i),
                                             std::move(*entry.link_target));
        }
      } else {
        auto key = static_cast<FolderKey>(prepared.first_folder_key + buffer.found.size());
        buffer.found.push_back({key, folder_.below_root.empty()
                                         ? entry.name
                                         : join_path(folder_.below_root, entry.name)});
      }
    }
    return buffer;
  }

  Walk& walk_;
  const Folder& folder_;
  std::string tree_path_;
  std::optional<Buffer> held_;
};

Walk::Walk(WorkerPool& pool, DirectoryHost& host, Sender<DirectoryBatch> sender, Roots roots,
           std::optional<std::uint64_t> expected_root_serial,
           std::shared_ptr<const std::atomic<bool>> cancel,
           std::shared_ptr<ProgressReporter> reporter)
    : pool_(pool),
      host_(host),
      sender_(std::move(sender)),
      roots_(std::move(roots)),
      cancel_(std::move(cancel)),
      reporter_(std::move(reporter)) {
  if (expected_root_serial) {
    root_serial_.store(*expected_root_serial, std::memory_order_relaxed);
    root_serial_known_.store(true, std::memory_order_relaxed);
  }
}

void Walk::start() {
  std::vector<Folder> root{{kRootKey, ""}};
  queue(root);
}

void Walk::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  folders_.clear();
}

bool Walk::wait() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return walkers_ == 0; });
  return faulted_;
}

std::optional<std::uint64_t> Walk::expected_root_serial() const {
  if (!root_serial_known_.load(std::memory_order_acquire)) return std::nullopt;
  return root_serial_.load(std::memory_order_relaxed);
}

// Before the root's folders are queued, so every folder below it is read knowing it.
void Walk::learn_root_serial(std::uint32_t serial) {
  if (root_serial_known_.load(std::memory_order_relaxed)) return;
  root_serial_.store(serial, std::memory_order_relaxed);
  root_serial_known_.store(true, std::memory_order_release);
}

// A walker that finds nothing to take ends in the same step, so a walker queuing folders
// meanwhile sees the right count and starts the ones needed.
std::optional<Walk::Folder> Walk::take() {
  std::lock_guard lock(mutex_);
  if (closed_ || folders_.empty()) {
    count_out(false);
    return std::nullopt;
  }
  Folder folder = std::move(folders_.front());
  folders_.pop_front();
  return folder;
}

void Walk::queue(std::vector<Folder>& found) {
  if (found.empty()) return;
  std::size_t wanted = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    for (Folder& folder : found) folders_.push_back(std::move(folder));
    wanted = std::min(pool_.thread_count() - walkers_, folders_.size());
    walkers_ += wanted;
  }
  found.clear();
  spawn_walkers(wanted);
}

// `count` walkers already counted in walkers_.
void Walk::spawn_walkers(std::size_t count) {
  for (std::size_t started = 0; started < count; ++started) {
    try {
      unstarted_.fetch_add(1, std::memory_order_relaxed);
      pool_.spawn([walk = shared_from_this()] { walk->walk(); });
    } catch (...) {
      unstarted_.fetch_sub(1, std::memory_order_relaxed);
      for (std::size_t left = started; left < count; ++left) end_walker(false);
      throw;
    }
  }
}

void Walk::end_walker(bool faulted) {
  std::lock_guard lock(mutex_);
  count_out(faulted);
}

void Walk::count_out(bool faulted) {
  --walkers_;
  faulted_ = faulted_ || faulted;
  // Under the lock: the waiter may end the run as soon as it sees no walker left.
  if (walkers_ == 0) ended_.notify_all();
}

void Walk::walk() {
  unstarted_.fetch_sub(1, std::memory_order_relaxed);
  for (;;) {
    std::optional<Folder> folder = take();
    if (!folder) return;
    try {
      list(*folder);
      // Another scan's walker waits for a pool thread: let it have this one, and go on
      // behind it.
      if (pool_.waiting_jobs() > unstarted_.load(std::memory_order_relaxed)) {
        unstarted_.fetch_add(1, std::memory_order_relaxed);
        pool_.spawn([walk = shared_from_this()] { walk->walk(); });
        return;
      }
    } catch (...) {
      // Outside the guarded read: the run fails once every walker has ended. The message
      // keeps the coordinator from waiting for this folder meanwhile.
      try {
        sender_.send(BatchWorkerStopped{folder->key});
      } catch (...) {
      }
      end_walker(true);
      return;
    }
  }
}

void Walk::list(const Folder& folder) {
  Listener listener(*this, folder);
  std::string read_path = path_below(roots_.canonical, folder.below_root);
  DirectoryOutcome outcome;
  try {
    outcome = read_directory(host_, read_path, expected_root_serial(), folder.key == kRootKey,
                             *cancel_, listener);
  } catch (...) {
    listener.stopped();  // the payload is discarded; the coordinator fails the scan
    return;
  }
  listener.finish(std::move(outcome));
}

}  // namespace tallowbee::scanner::detail
