// Measures, on a stored scan of one host folder, how long the long operations on a finished
// scan keep its readers out: a poller asks the polling query (the root's node view) every
// 200 µs while each runs and counts the Busy answers and the longest unbroken run of them.
// The operations are the ones the back end runs on a stored scan: the Disk Map's pages, the
// tree copy of an elevated rescan, the summary and the overview, a path rescan of the root's
// largest folder (copied and grafted into a copy of the scan), the graft of a deletion, an
// elevated top-up and a full-root install, and letting the old scan go; then the map's pages
// read while a deletion's graft waits for them. FOLDER is not changed: the deletion graft
// re-measures a folder whose items are all still there. With --touch FILE (a file of FOLDER
// outside its largest folder), the path rescan runs again while FILE is appended to every
// 40 ms, so the scan's change tracker wants in while the rescan copies the scan.
//
//   tallowbee-lock-bench FOLDER [--touch FILE]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/scanner/repository.h"
#include "tallowbee/storage/risk.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tallowbee;
using scanner::ScanId;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Asks node_view of the root until stopped; counts what a polling reader would have seen.
class Poller {
 public:
  Poller(const scanner::ScanRepository& repository, ScanId id)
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

void measure(const char* name, const scanner::ScanRepository& repository, ScanId id,
             const std::function<void()>& operation) {
  Poller poller(repository, id);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto started = Clock::now();
  operation();
  auto took = Clock::now() - started;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  poller.finish();
  std::printf("%-34s %9.1f ms   busy answers %6llu of %6llu   longest busy %8.1f ms\n", name,
              millis(took), static_cast<unsigned long long>(poller.busy()),
              static_cast<unsigned long long>(poller.busy() + poller.answered()),
              millis(poller.longest()));
}

// Waits until `id` is stored (or failed); false on a failure.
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

storage::ChildrenQuery map_query() {
  storage::ChildrenQuery query;
  query.page_size = 1000;
  return query;
}
// The back end's limits for the pages a finished scan's answer carries.
constexpr storage::FolderPagesLimits kMapLimits{4, 8192, 0xFFFFF, 2800};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool touching = argc == 4 && std::string_view(argv[2]) == "--touch";
  if (argc != 2 && !touching) {
    std::fprintf(stderr, "usage: tallowbee-lock-bench FOLDER [--touch FILE]\n");
    return 2;
  }
  auto root = platform::host_path_to_windows(argv[1]);
  if (!root) {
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

  // The root's largest folder, and a small folder for the deletion's graft.
  const auto largest_below = [&](storage::NodeId folder,
                                 ScanId scan = 0) -> std::optional<storage::SnapshotItem> {
    storage::ChildrenQuery query;
    query.page_size = 1;
    query.filter = storage::ChildrenFilter::Folders;
    query.expand_smaller_items = true;
    auto page = repository.folder_children(scan == 0 ? *id : scan, folder, query);
    if (!page || page->page.items.empty()) return std::nullopt;
    const auto* item = std::get_if<storage::SnapshotItem>(&page->page.items.front());
    if (item == nullptr) return std::nullopt;
    return *item;
  };
  auto found_big = largest_below(0);
  auto found_small = found_big ? largest_below(found_big->id) : std::nullopt;
  if (!found_small) {
    std::fprintf(stderr, "%s holds no folder within a folder\n", root->c_str());
    return 1;
  }
  const storage::SnapshotItem& big = *found_big;
  const storage::SnapshotItem& small = *found_small;
  std::printf("largest folder %s (node %llu), deletion graft below %s\n", big.path.c_str(),
              static_cast<unsigned long long>(big.id), small.path.c_str());
  const std::string deleted = small.path + "\\no-such-item";

  measure("map pages read", repository, *id,
          [&] { (void)repository.largest_folder_pages(*id, 0, map_query(), kMapLimits); });
  measure("tree copy", repository, *id, [&] { (void)repository.tree_copy(*id); });
  measure("scan summary", repository, *id, [&] { (void)repository.scan_summary(*id); });
  measure("scan overview", repository, *id, [&] { (void)repository.scan_overview(*id, 0); });
  ScanId rescanned = 0;
  measure("path rescan of largest folder", repository, *id, [&] {
    auto rescan = repository.rescan_path(*id, big.id, nullptr);
    if (rescan && wait_stored(repository, *rescan)) rescanned = *rescan;
  });
  if (touching && rescanned != 0) {
    // The rescan superseded the first scan, whose change tracking ended: the new scan's is
    // there once a change raises its revision.
    const ScanId current = rescanned;
    const auto revision = [&] {
      auto view = repository.node_view(current, 0, 0, 1);
      return view ? view->revision : 0;
    };
    const std::uint64_t before = revision();
    for (int i = 0; i < 600 && revision() == before; ++i) {
      std::ofstream(argv[3], std::ios::app) << 'x';
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (revision() == before) std::printf("the change tracker heard of no change of %s\n", argv[3]);
    const auto moved = largest_below(0, current);  // the graft may have renumbered it
    measure("path rescan while a file changes", repository, current, [&] {
      std::atomic<bool> stop = false;
      std::thread toucher([&] {
        while (!stop.load()) {
          std::ofstream(argv[3], std::ios::app) << 'x';
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
      });
      auto rescan = repository.rescan_path(current, moved ? moved->id : big.id, nullptr);
      if (rescan) wait_stored(repository, *rescan);
      stop.store(true);
      toucher.join();
    });
  }
  measure("deletion graft", repository, *id,
          [&] { (void)repository.apply_deletion_outcomes(*id, {deleted}); });
  measure("map pages read + deletion graft", repository, *id, [&] {
    std::thread reader(
        [&] { (void)repository.largest_folder_pages(*id, 0, map_query(), kMapLimits); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)repository.apply_deletion_outcomes(*id, {deleted});
    reader.join();
  });
  auto copy = repository.tree_copy(*id);
  if (!copy) return 1;
  measure("elevated top-up (refresh)", repository, *id,
          [&] { (void)repository.refresh_paths(*id, *copy, {small.path}, {}); });
  ScanId elevated = 0;
  measure("elevated full-root install", repository, *id, [&] {
    auto receipt = repository.install_elevated_tree(*id, std::move(*copy), {});
    if (!receipt) return;
    elevated = receipt->scan_id();
    std::move(*receipt).deliver();
  });
  measure("letting the old scan go", repository, elevated, [&] { repository.forget(*id); });
  return 0;
}
