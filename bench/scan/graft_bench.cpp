// Measures what applying one small deletion to a stored scan costs: after a scan of FOLDER,
// the deletion of one file of a folder that holds no folder (reached by the largest folders
// from the root) goes through the repository's update path ROUNDS times (default 5): the
// folder is measured again and grafted into the scan. Each round prints how long the call
// took and the longest run of Busy answers a reader polling the root every 200 µs saw; the
// end prints the medians. The first round works on the tree as the scan numbered it, the
// later ones on the tree the graft before renumbered. FOLDER is not changed: the deleted
// item is one that is not there, so the folder is measured with all its items, as costly as
// after a real deletion.
//
//   tallowbee-graft-bench FOLDER [ROUNDS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/scanner/repository.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tallowbee;
using scanner::ScanId;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

bool wait_stored(const scanner::ScanRepository& repository, ScanId id) {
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

// The largest folder directly below `folder`, if any.
std::optional<storage::SnapshotItem> largest_folder_below(const scanner::ScanRepository& repository,
                                                          ScanId id, storage::NodeId folder) {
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

// The longest unbroken run of Busy answers to node_view of the root while it runs.
class Poller {
 public:
  Poller(const scanner::ScanRepository& repository, ScanId id)
      : thread_([this, &repository, id] {
          std::optional<Clock::time_point> busy_since;
          while (!stop_.load()) {
            auto answer = repository.node_view(id, 0, 0, 1);
            auto now = Clock::now();
            if (!answer && answer.error() == scanner::ScanViewError::Busy) {
              if (!busy_since) busy_since = now;
              longest_ = std::max(longest_, now - *busy_since);
            } else {
              busy_since.reset();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  Clock::duration finish() {
    stop_.store(true);
    thread_.join();
    return longest_;
  }

 private:
  std::atomic<bool> stop_ = false;
  Clock::duration longest_{};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: tallowbee-graft-bench FOLDER [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 5;
  auto root = platform::host_path_to_windows(argv[1]);
  if (!root || rounds < 1) {
    std::fprintf(stderr, "not a host path: %s\n", argv[1]);
    return 2;
  }
  auto created = scanner::ScanRepository::create();
  if (!created) {
    std::fprintf(stderr, "%s\n", created.error().message().c_str());
    return 1;
  }
  const scanner::ScanRepository& repository = *created;
  scanner::ScanOptions options;
  options.root = *root;
  auto started = Clock::now();
  auto id = repository.start_scan(options, nullptr);
  if (!id || !wait_stored(repository, *id)) return 1;
  std::printf("scan of %s stored in %.1f s\n", root->c_str(),
              std::chrono::duration<double>(Clock::now() - started).count());

  std::vector<double> took;
  std::vector<double> busy;
  for (int round = 0; round < rounds; ++round) {
    // Found again each round: the graft renumbers the tree.
    std::optional<storage::SnapshotItem> folder;
    for (storage::NodeId at = 0;;) {
      auto below = largest_folder_below(repository, *id, at);
      if (!below) break;
      at = below->id;
      folder = std::move(below);
    }
    if (!folder) {
      std::fprintf(stderr, "%s holds no folder\n", root->c_str());
      return 1;
    }
    if (round == 0) std::printf("deletions in %s\n", folder->path.c_str());
    Poller poller(repository, *id);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto before = Clock::now();
    auto applied = repository.apply_deletion_outcomes(*id, {folder->path + "\\no-such-item"});
    auto after = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double longest = millis(poller.finish());
    if (!applied) {
      std::fprintf(stderr, "%s\n", applied.error().message().c_str());
      return 1;
    }
    took.push_back(millis(after - before));
    busy.push_back(longest);
    std::printf("deletion %d: %9.1f ms   longest busy %8.1f ms\n", round + 1, took.back(),
                busy.back());
  }
  std::printf("median of %d: %9.1f ms   longest busy %8.1f ms\n", rounds, median(took),
              median(busy));
  return 0;
}
