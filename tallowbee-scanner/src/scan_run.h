// The body of one scan behind the scan manager: run_scan on the scan's coordinator thread,
// the walkers that list the scan's folders on the pool threads, and the messages a walker
// sends the coordinator.
//
// The walkers share a first-in, first-out queue of folders. A walker takes a folder, lists
// it, sends its buffers as messages and queues the subfolders they found itself at once;
// the coordinator merges, and counts the folders found and not yet finished to know when
// the walk is done. A walker gathers the messages of many folders into one packet, so the
// coordinator wakes once for many small folders; a subfolder may therefore be listed
// before the packet that names it has arrived, and the coordinator keeps its messages
// until that packet is merged. A coordinator with nothing to merge lists a waiting folder
// itself: on a small pool the walkers are the slower side, and it would otherwise sit idle.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tallowbee/scanner/thread_channel.h"
#include "tallowbee/scanner/live.h"
#include "tallowbee/scanner/manager.h"
#include "tallowbee/scanner/pool.h"
#include "tallowbee/scanner/progress.h"
#include "tallowbee/scanner/windows_fs.h"

namespace tallowbee::scanner {

// A folder as the walkers name it. Its NodeId is given when the coordinator merges the
// buffer that found it, so until then it goes by a key: the root is 0, and the folders of
// one buffer take consecutive keys in their order.
using FolderKey = std::uint32_t;
inline constexpr FolderKey kRootKey = 0;

// One listing buffer made ready for the tree on the walker that read it, so the
// coordinator, which merges every buffer of the scan alone, only adds the entries: their
// tree fields, their paths one after the other in one text, and the rare link targets
// beside them.
struct PreparedEntry {
  std::optional<storage::StorageSize> measured_size;
  std::optional<storage::FileIdentity> identity;
  std::uint64_t modified_at = 0;
  std::uint32_t path_end = 0;  // in `paths`, where the previous entry's path ended
  storage::NodeKind kind = storage::NodeKind::file();
  storage::EntryFlags flags;
  bool sole_name = false;  // a file the host says has no other name
};
struct PreparedEntries {
  std::vector<PreparedEntry> entries;
  std::string paths;
  std::vector<std::pair<std::uint32_t, std::string>> link_targets;  // by entry index
  FolderKey first_folder_key = 0;                                   // of the first Folder entry
};

// What a walker sends its coordinator about one folder. A Final carries a folder's last
// buffer together with its outcome, so a small folder costs one message.
struct BatchPart {
  FolderKey folder;
  std::variant<PreparedEntries, VolumeMessage> message;
};
struct BatchFinal {
  FolderKey folder;
  PreparedEntries entries;
  DirectoryOutcome outcome;
};
struct BatchFinished {
  FolderKey folder;
  DirectoryOutcome outcome;
};
struct BatchWorkerStopped {
  FolderKey folder;
};
using DirectoryBatch = std::variant<BatchPart, BatchFinal, BatchFinished, BatchWorkerStopped>;
// What one send carries: one walker's messages, in the order it made them.
using WalkerPacket = std::vector<DirectoryBatch>;

// The body of one scan, on its coordinator thread once it holds a slot.
std::variant<CompletedScan, ScanFailure> run_scan(ScanId id, ScanOptions options,
                                                  WorkerPool& pool, DirectoryHost& host,
                                                  std::shared_ptr<const std::atomic<bool>> cancel,
                                                  std::shared_ptr<ProgressReporter> reporter,
                                                  const LiveScan& live);

namespace detail {

ScanFailure failure(ScanId id, std::string path, ScanState status, std::string_view message);
ScanFailure cancelled_at(ScanId id, std::string path);

// What the walkers of one scan share: the folder queue, the channel to the coordinator and
// the scan's roots, flags and progress. There are at most as many walkers as pool threads;
// one that finds the queue empty ends, and queuing folders starts new ones.
class Walk : public std::enable_shared_from_this<Walk> {
 public:
  struct Roots {
    std::string canonical;  // the verbatim form the folders are read through
    std::string display;    // the form the tree holds
  };

  Walk(WorkerPool& pool, DirectoryHost& host, Sender<WalkerPacket> sender, Roots roots,
       std::optional<std::uint64_t> expected_root_serial,
       std::shared_ptr<const std::atomic<bool>> cancel, std::shared_ptr<ProgressReporter> reporter);
  ~Walk();

  // Merges one packet on the coordinator; false stops the listing it came from.
  using Deliver = std::function<bool(WalkerPacket&&)>;

  // Queues the root.
  void start();
  // On the coordinator, when it has nothing to merge and the pool has one thread: takes a
  // waiting folder and lists it as a walker would, handing each message to `deliver` as
  // soon as it is made. False when no folder waited or the pool has more threads.
  bool list_here(const Deliver& deliver);
  // On the coordinator, at most once a moment: sends what a walker has held a while, so a
  // walker held in a listing (a folder whose opening hangs) does not hold back from the
  // live tree what it listed before, nor everything below it.
  void send_held_packets();
  // Hands out no more folders. The coordinator then closes the channel and waits.
  void close();
  // Waits until every walker has ended; true when one faulted outside its guarded read.
  bool wait();

 private:
  struct Folder {
    FolderKey key;
    std::string below_root;  // empty for the root
  };
  class Listener;
  class Outbox;
  class Disk;

  void walk();
  void list(const Folder& folder, Outbox& outbox);
  // Nothing when the walker is to send what it holds first, or to end (then counted out);
  // `waiting` is the number of folders left behind it.
  std::optional<Folder> take(bool may_end, std::size_t& waiting);
  void queue(std::vector<Folder>& found);
  void enlist(Outbox* outbox);
  void discharge(Outbox* outbox);
  void spawn_walkers(std::size_t count);
  void end_walker(bool faulted);
  void count_out(bool faulted);  // under the lock
  std::optional<std::uint64_t> expected_root_serial() const;
  void learn_root_serial(std::uint32_t serial);

  WorkerPool& pool_;
  const std::unique_ptr<Disk> disk_;
  Sender<WalkerPacket> sender_;
  const Roots roots_;
  const std::shared_ptr<const std::atomic<bool>> cancel_;
  const std::shared_ptr<ProgressReporter> reporter_;
  std::atomic<FolderKey> next_key_{kRootKey + 1};
  // The root's serial once known: given with the options, or learned from the root.
  std::atomic<std::uint64_t> root_serial_{0};
  std::atomic<bool> root_serial_known_{false};
  // Walker jobs spawned that no pool thread has started yet, to tell another scan's
  // waiting walkers from this one's.
  std::atomic<std::size_t> unstarted_{0};

  // The walkers' outboxes, for send_held_packets; taken before an outbox's own lock.
  std::mutex outboxes_mutex_;
  std::vector<Outbox*> outboxes_;
  std::chrono::steady_clock::time_point next_held_check_;  // the coordinator's alone

  std::mutex mutex_;
  std::condition_variable ended_;
  std::deque<Folder> folders_;
  std::size_t walkers_ = 0;
  bool closed_ = false;
  bool faulted_ = false;
};

}  // namespace detail
}  // namespace tallowbee::scanner
