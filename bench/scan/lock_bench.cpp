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

#include "stored_scan.h"
#include "tallowbee/storage/risk.h"

namespace {

using namespace tallowbee;
using bench::Clock;
using bench::millis;
using bench::Poller;
using bench::wait_stored;
using scanner::ScanId;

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
  auto scanned = bench::scan_and_store(argv[1]);
  if (!scanned) return 1;
  const scanner::ScanRepository& repository = scanned->repository;
  const ScanId id = scanned->id;

  // The root's largest folder, and a small folder for the deletion's graft.
  const auto largest_below = [&](storage::NodeId folder, ScanId scan = 0) {
    return bench::largest_folder_below(repository, scan == 0 ? id : scan, folder);
  };
  auto found_big = largest_below(0);
  auto found_small = found_big ? largest_below(found_big->id) : std::nullopt;
  if (!found_small) {
    std::fprintf(stderr, "%s holds no folder within a folder\n", argv[1]);
    return 1;
  }
  const storage::SnapshotItem& big = *found_big;
  const storage::SnapshotItem& small = *found_small;
  std::printf("largest folder %s (node %llu), deletion graft below %s\n", big.path.c_str(),
              static_cast<unsigned long long>(big.id), small.path.c_str());
  const std::string deleted = small.path + "\\no-such-item";

  measure("map pages read", repository, id,
          [&] { (void)repository.largest_folder_pages(id, 0, map_query(), kMapLimits); });
  measure("tree copy", repository, id, [&] { (void)repository.tree_copy(id); });
  measure("scan summary", repository, id, [&] { (void)repository.scan_summary(id); });
  measure("scan overview", repository, id, [&] { (void)repository.scan_overview(id, 0); });
  ScanId rescanned = 0;
  measure("path rescan of largest folder", repository, id, [&] {
    auto rescan = repository.rescan_path(id, big.id, nullptr);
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
  measure("deletion graft", repository, id,
          [&] { (void)repository.apply_deletion_outcomes(id, {deleted}); });
  measure("map pages read + deletion graft", repository, id, [&] {
    std::thread reader(
        [&] { (void)repository.largest_folder_pages(id, 0, map_query(), kMapLimits); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)repository.apply_deletion_outcomes(id, {deleted});
    reader.join();
  });
  auto copy = repository.tree_copy(id);
  if (!copy) return 1;
  measure("elevated top-up (refresh)", repository, id,
          [&] { (void)repository.refresh_paths(id, *copy, {small.path}, {}); });
  ScanId elevated = 0;
  measure("elevated full-root install", repository, id, [&] {
    auto receipt = repository.install_elevated_tree(id, std::move(*copy), {});
    if (!receipt) return;
    elevated = receipt->scan_id();
    std::move(*receipt).deliver();
  });
  measure("letting the old scan go", repository, elevated, [&] { repository.forget(id); });
  return 0;
}
