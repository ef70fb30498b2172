// What the benchmarks of a stored scan share: scanning a host folder into a repository, a
// reader polling the scan meanwhile, and finding the folders to work on.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <variant>

#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/scanner/repository.h"

namespace tallowbee::bench {

using Clock = std::chrono::steady_clock;

inline double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Waits until `id` is stored (or failed); false on a failure.
inline bool wait_stored(const scanner::ScanRepository& repository, scanner::ScanId id) {
  for (;;) {
    auto summary = repository.scan_summary(id);
    if (summary) return true;
    if (summary.error().kind() != scanner::RepositoryError::Kind::ScanStillRunning) {
      std::fprintf(stderr, "%s\n", summary.error().message().c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct StoredScan {
  scanner::ScanRepository repository;
  scanner::ScanId id = 0;
};

// A new repository holding the scan of the host folder, its time printed; none (the reason
// printed) when the folder is no host path or the scan fails.
inline std::optional<StoredScan> scan_and_store(const char* host_folder) {
  auto root = platform::host_path_to_windows(host_folder);
  if (!root) {
    std::fprintf(stderr, "not a host path: %s\n", host_folder);
    return std::nullopt;
  }
  auto created = scanner::ScanRepository::create();
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().message().c_str());
    return std::nullopt;
  }
  scanner::ScanOptions options;
  options.root = *root;
  auto started = Clock::now();
  auto id = created->start_scan(options, nullptr);
  if (!id || !wait_stored(*created, *id)) return std::nullopt;
  std::printf("scan of %s stored in %.1f s\n", root->c_str(),
              std::chrono::duration<double>(Clock::now() - started).count());
  return StoredScan{std::move(*created), *id};
}

// The largest folder directly below `folder`, if any.
inline std::optional<storage::SnapshotItem> largest_folder_below(
    const scanner::ScanRepository& repository, scanner::ScanId id, storage::NodeId folder) {
  storage::ChildrenQuery query;
  query.page_size = 1;
  query.filter = storage::ChildrenFilter::Folders;
  query.expand_smaller_items = true;
  auto page = repository.folder_children(id, folder, query);
  if (!page || page->page.items.empty()) return std::nullopt;
  const auto* item = std::get_if<storage::SnapshotItem>(&page->page.items.front());
  if (item == nullptr) return std::nullopt;
  return *item;
}

// Asks node_view of the root every 200 µs until stopped; counts what a polling reader would
// have seen.
class Poller {
 public:
  Poller(const scanner::ScanRepository& repository, scanner::ScanId id)
      : thread_([this, &repository, id] {
          std::optional<Clock::time_point> busy_since;
          while (!stop_.load()) {
            auto answer = repository.node_view(id, 0, 0, 1);
            auto now = Clock::now();
            if (!answer && answer.error() == scanner::ScanViewError::Busy) {
              ++busy_;
              if (!busy_since) busy_since = now;
              longest_ = std::max(longest_, now - *busy_since);
            } else {
              busy_since.reset();
              ++answered_;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~Poller() { finish(); }
  void finish() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t busy() const { return busy_; }
  std::uint64_t answered() const { return answered_; }
  Clock::duration longest() const { return longest_; }

 private:
  std::atomic<bool> stop_ = false;
  std::uint64_t busy_ = 0;
  std::uint64_t answered_ = 0;
  Clock::duration longest_{};
  std::thread thread_;
};

}  // namespace tallowbee::bench
