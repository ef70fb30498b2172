// The walkers of one scan on the pool threads: each lists folder after folder from the
// scan's queue, turns every read_directory into the messages its coordinator merges, and
// queues the subfolders it found. Beside a lone walker, the coordinator lists a folder the
// same way when it has nothing to merge.
#include "scan_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "forwarding_host.h"
#include "listing_spares.h"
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

// Hands out the root's volume to the walk's disk view when the root's listing asks.
class RootDirectory final : public OpenDirectory {
 public:
  using Learn = std::function<void(std::uint32_t serial, std::uint64_t mark)>;
  RootDirectory(std::unique_ptr<OpenDirectory> inner, Learn learn)
      : inner_(std::move(inner)), learn_(std::move(learn)) {}

  std::expected<std::uint32_t, HostFailure> volume_serial() override {
    auto serial = inner_->volume_serial();
    if (serial) learn_(*serial, inner_->volume_mark());
    return serial;
  }
  std::optional<std::string> file_system_name() override { return inner_->file_system_name(); }
  std::expected<void, HostFailure> list(ListingLevel level, bool restart,
                                        std::vector<ListingRecord>& records) override {
    return inner_->list(level, restart, records);
  }
  std::uint64_t volume_mark() override { return inner_->volume_mark(); }
  std::optional<FileId> file_id() override { return inner_->file_id(); }

 private:
  std::unique_ptr<OpenDirectory> inner_;
  Learn learn_;
};

}  // namespace

// The walk's view of the disk host. Every folder it lists below the root was listed as a
// plain folder in a folder of the root's volume (one on another volume is a mount point,
// never entered), so it is opened as listed there: the volume is asked for once a scan.
class Walk::Disk final : public ForwardingDirectoryHost {
 public:
  Disk(DirectoryHost& host, std::string root) : ForwardingDirectoryHost(host), root_(std::move(root)) {}

  std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_directory(
      std::string_view path) override {
    if (path != root_) {
      if (!known_.load(std::memory_order_acquire)) return inner().open_directory(path);
      return inner().open_listed_directory(path, serial_, mark_);
    }
    auto opened = inner().open_directory(path);
    if (!opened) return opened;
    return std::make_unique<RootDirectory>(std::move(*opened),
                                           [this](std::uint32_t serial, std::uint64_t mark) {
                                             if (known_.load(std::memory_order_relaxed)) return;
                                             serial_ = serial;
                                             mark_ = mark;
                                             known_.store(true, std::memory_order_release);
                                           });
  }

 private:
  const std::string root_;
  // Written once, by the root's listing, before any folder below it is queued.
  std::uint32_t serial_ = 0;
  std::uint64_t mark_ = 0;
  std::atomic<bool> known_{false};
};

// What one walker has listed and not yet sent. The subfolders its messages found are
// queued at once, so no walker waits for folders behind a packet that is still filling;
// the coordinator holds a subfolder's messages back until the packet that names it is
// merged. A packet goes out when it is full, when its walker finds no folder to take, and
// before a listing while the walk is narrow or the packet has been held a while. While its
// walker is held in a listing, the coordinator sends a packet held a while for it.
class Walk::Outbox {
 public:
  // With `deliver`, every message is handed to it at once instead of the channel.
  explicit Outbox(Walk& walk, const Deliver* deliver = nullptr) : walk_(walk), deliver_(deliver) {
    if (!deliver_) walk_.enlist(this);
  }
  ~Outbox() {
    if (!deliver_) walk_.discharge(this);
  }
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // False once nobody receives any more.
  bool post(DirectoryBatch message, std::size_t entries, std::vector<Folder>& found) {
    std::lock_guard lock(mutex_);
    if (packet_.empty()) since_ = std::chrono::steady_clock::now();
    packet_.push_back(std::move(message));
    walk_.queue(found);
    entries_ += entries;
    if (deliver_ || packet_.size() >= kMessages || entries_ >= kEntries) return flush_locked();
    return open_;
  }

  bool flush() {
    std::lock_guard lock(mutex_);
    return flush_locked();
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return packet_.empty();
  }
  bool held_too_long() const {
    std::lock_guard lock(mutex_);
    return held_too_long_locked();
  }

  // On the coordinator. It never waits: not for a walker sending right now (which is
  // under way anyway), nor for room in its own channel (then it has plenty to merge).
  void send_if_held_too_long() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !open_ || !held_too_long_locked()) return;
    if (!walk_.sender_.try_send(packet_)) return;
    packet_.clear();
    entries_ = 0;
  }

  // Enough to spare the coordinator most wake-ups, small enough to keep a packet's memory
  // and the live tree's lag slight.
  static constexpr std::chrono::milliseconds kLongestHold{20};

 private:
  static constexpr std::size_t kMessages = 32;
  static constexpr std::size_t kEntries = 2048;

  // Under the lock, so the coordinator's sending for this walker keeps its packets in order.
  bool flush_locked() {
    if (packet_.empty()) return open_;
    WalkerPacket packet;
    packet.swap(packet_);
    entries_ = 0;
    if (!open_) return false;
    open_ = deliver_ ? (*deliver_)(std::move(packet)) : walk_.sender_.send(std::move(packet));
    return open_;
  }

  bool held_too_long_locked() const {
    return !packet_.empty() && std::chrono::steady_clock::now() - since_ >= kLongestHold;
  }

  Walk& walk_;
  const Deliver* deliver_;
  mutable std::mutex mutex_;
  WalkerPacket packet_;
  std::chrono::steady_clock::time_point since_;  // when the first held message came
  std::size_t entries_ = 0;
  bool open_ = true;
};

// Turns read_directory's sink calls into messages, holding back the last buffer of a
// folder other than the root so it travels with the outcome.
class Walk::Listener final : public DirectoryListener {
 public:
  Listener(Walk& walk, const Folder& folder, Outbox& outbox)
      : walk_(walk),
        folder_(folder),
        outbox_(outbox),
        tree_path_(path_below(walk.roots_.display, folder.below_root)) {}

  void progress(std::string_view path, std::uint64_t files, std::uint64_t folders,
                std::uint64_t bytes) override {
    walk_.reporter_->add_batch(path, files, folders, bytes);
  }

  bool sink(DirectoryMessage message) override {
    if (auto* volume = std::get_if<VolumeMessage>(&message)) {
      if (folder_.key == kRootKey) walk_.learn_root_serial(volume->volume_serial);
      std::vector<Folder> none;
      return outbox_.post(BatchPart{folder_.key, *volume}, 0, none);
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
      std::vector<Folder> none;
      outbox_.post(BatchFinished{folder_.key, std::move(outcome)}, 0, none);
    }
  }

  void stopped() {
    if (held_) send(BatchPart{folder_.key, std::move(held_->entries)}, *held_);
    held_.reset();
    std::vector<Folder> none;
    outbox_.post(BatchWorkerStopped{folder_.key}, 0, none);
    outbox_.flush();
  }

  const std::string& tree_path() const { return tree_path_; }

 private:
  struct Buffer {
    PreparedEntries entries;
    std::vector<Folder> found;
  };

  bool send(DirectoryBatch message, Buffer& buffer) {
    std::size_t entries = std::visit(
        [](const auto& m) -> std::size_t {
          if constexpr (requires { m.entries.entries; }) {
            return m.entries.entries.size();
          } else if constexpr (requires { m.message; }) {
            auto* prepared = std::get_if<PreparedEntries>(&m.message);
            return prepared ? prepared->entries.size() : 0;
          } else {
            return 0;
          }
        },
        message);
    return outbox_.post(std::move(message), entries, buffer.found);
  }

  // The tree entries of one buffer, as the coordinator would make them, and its folders
  // under their keys.
  Buffer prepare(EntriesMessage& message) const {
    Buffer buffer;
    PreparedEntries& prepared = buffer.entries;
    std::size_t count = message.entries.size();
    prepared.entries.reserve(count);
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
      PreparedEntry& out = prepared.entries.emplace_back();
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
        out.sole_name = entry.link_count == 1;
      } else if (entry.kind == DirectoryEntryKind::Link) {
        if (entry.link_target) {
          prepared.link_targets.emplace_back(static_cast<std::uint32_t>(i),
                                             std::move(*entry.link_target));
        }
      } else {
        // Deletion Review tells the folder from one later put together again in its place.
        if (entry.file_id)
          out.identity = storage::FileIdentity{entry.volume_serial, *entry.file_id};
        auto key = static_cast<FolderKey>(prepared.first_folder_key + buffer.found.size());
        buffer.found.push_back({key, folder_.below_root.empty()
                                         ? entry.name
                                         : join_path(folder_.below_root, entry.name)});
      }
    }
    EntryListPool::give_back(std::move(message.entries));
    return buffer;
  }

  Walk& walk_;
  const Folder& folder_;
  Outbox& outbox_;
  std::string tree_path_;
  std::optional<Buffer> held_;
};

Walk::Walk(WorkerPool& pool, DirectoryHost& host, Sender<WalkerPacket> sender, Roots roots,
           std::optional<std::uint64_t> expected_root_serial,
           std::shared_ptr<const std::atomic<bool>> cancel,
           std::shared_ptr<ProgressReporter> reporter)
    : pool_(pool),
      disk_(std::make_unique<Disk>(host, roots.canonical)),
      sender_(std::move(sender)),
      roots_(std::move(roots)),
      cancel_(std::move(cancel)),
      reporter_(std::move(reporter)) {
  if (expected_root_serial) {
    root_serial_.store(*expected_root_serial, std::memory_order_relaxed);
    root_serial_known_.store(true, std::memory_order_relaxed);
  }
}

Walk::~Walk() = default;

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
std::optional<Walk::Folder> Walk::take(bool may_end, std::size_t& waiting) {
  std::lock_guard lock(mutex_);
  if (closed_ || folders_.empty()) {
    if (may_end) count_out(false);
    return std::nullopt;
  }
  Folder folder = std::move(folders_.front());
  folders_.pop_front();
  waiting = folders_.size();
  return folder;
}

bool Walk::list_here(const Deliver& deliver) {
  // A folder whose opening hangs would stop every merge while the coordinator lists it, and
  // with them the live tree and the progress. Only a lone walker is worth that risk: there
  // the coordinator's listing nearly halves the scan.
  if (pool_.thread_count() > 1) return false;
  std::optional<Folder> folder;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || folders_.empty()) return false;
    folder = std::move(folders_.front());
    folders_.pop_front();
  }
  Outbox outbox(*this, &deliver);
  list(*folder, outbox);
  outbox.flush();
  return true;
}

void Walk::send_held_packets() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_held_check_) return;
  next_held_check_ = now + Outbox::kLongestHold;
  std::lock_guard lock(outboxes_mutex_);
  for (Outbox* outbox : outboxes_) outbox->send_if_held_too_long();
}

void Walk::enlist(Outbox* outbox) {
  std::lock_guard lock(outboxes_mutex_);
  outboxes_.push_back(outbox);
}

void Walk::discharge(Outbox* outbox) {
  std::lock_guard lock(outboxes_mutex_);
  std::erase(outboxes_, outbox);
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
  Outbox outbox(*this);
  for (;;) {
    std::size_t waiting = 0;
    std::optional<Folder> folder = take(outbox.empty(), waiting);
    if (!folder) {
      if (outbox.empty()) return;
      // What it holds may be all the coordinator is waiting for.
      outbox.flush();
      continue;
    }
    try {
      // A listing may take long (a slow disk, a huge folder): what is held goes out first
      // when the walk is narrow, where this listing may be all that runs, or when it has
      // been held long enough to show in the live tree.
      if (waiting < pool_.thread_count() || outbox.held_too_long()) outbox.flush();
      list(*folder, outbox);
      // Another scan's walker waits for a pool thread: let it have this one, and go on
      // behind it.
      if (pool_.waiting_jobs() > unstarted_.load(std::memory_order_relaxed)) {
        outbox.flush();
        unstarted_.fetch_add(1, std::memory_order_relaxed);
        pool_.spawn([walk = shared_from_this()] { walk->walk(); });
        return;
      }
    } catch (...) {
      // Outside the guarded read: the run fails once every walker has ended. The message
      // keeps the coordinator from waiting for this folder meanwhile.
      try {
        std::vector<Folder> none;
        outbox.post(BatchWorkerStopped{folder->key}, 0, none);
        outbox.flush();
      } catch (...) {
      }
      end_walker(true);
      return;
    }
  }
}

void Walk::list(const Folder& folder, Outbox& outbox) {
  Listener listener(*this, folder, outbox);
  std::string read_path = path_below(roots_.canonical, folder.below_root);
  DirectoryOutcome outcome;
  try {
    outcome = read_directory(*disk_, read_path, expected_root_serial(), folder.key == kRootKey,
                             *cancel_, listener);
  } catch (...) {
    listener.stopped();  // the payload is discarded; the coordinator fails the scan
    return;
  }
  listener.finish(std::move(outcome));
}

}  // namespace tallowbee::scanner::detail
