// The body of one scan behind the scan manager: run_scan on the scan's coordinator thread,
// the directory jobs it hands the pool, and the messages a job sends its coordinator.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

// One listing buffer made ready for the tree on the pool thread that read it, so the
// coordinator, which merges every buffer of the scan alone, only adds the entries.
// The paths travel as one text: the coordinator makes each entry's own string where it
// is freed again, which keeps the allocator's work on one thread.
struct PreparedEntries {
  std::vector<storage::TreeEntry> entries;    // paths left empty
  std::string paths;                          // every entry's path, one after the other
  std::vector<std::uint32_t> path_ends;       // one per entry
  std::vector<std::uint64_t> modified_times;  // one per entry
};

// What a directory job sends its coordinator. A Final carries a directory's last buffer
// together with its outcome, so a small directory costs one message.
struct BatchPart {
  NodeId node;
  std::variant<PreparedEntries, VolumeMessage> message;
};
struct BatchFinal {
  NodeId node;
  PreparedEntries entries;
  DirectoryOutcome outcome;
};
struct BatchFinished {
  NodeId node;
  DirectoryOutcome outcome;
};
struct BatchWorkerStopped {
  NodeId node;
};
using DirectoryBatch = std::variant<BatchPart, BatchFinal, BatchFinished, BatchWorkerStopped>;

// The body of one scan, on its coordinator thread once it holds a slot.
std::variant<CompletedScan, ScanFailure> run_scan(ScanId id, ScanOptions options,
                                                  WorkerPool& pool, DirectoryHost& host,
                                                  std::shared_ptr<const std::atomic<bool>> cancel,
                                                  std::shared_ptr<ProgressReporter> reporter,
                                                  const LiveScan& live);

namespace detail {

ScanFailure failure(ScanId id, std::string path, ScanState status, std::string_view message);
ScanFailure cancelled_at(ScanId id, std::string path);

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

void read_directory_job(DirectoryJob job, DirectoryHost& host);

}  // namespace detail
}  // namespace tallowbee::scanner
