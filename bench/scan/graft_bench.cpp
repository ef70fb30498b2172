// Measures what applying one small deletion to a stored scan costs: after a scan of FOLDER,
// the deletion of one file of a folder that holds no folder (reached by the largest folders
// from the root) goes through the repository's update path ROUNDS times (default 5): the
// folder is measured again and grafted into the scan. Each round prints how long the call
// took and the longest run of Busy answers a reader polling the root every 200 µs saw; the
// end prints the medians. The first round works on the tree as the scan numbered it, the
// later ones on the tree the graft before renumbered. FOLDER is not changed: the deleted
// item is one that is not there, so the folder is measured with all its items, as costly as
// after a real deletion. With --refresh, each round instead refreshes that folder from a copy
// of the scan's tree, as an elevated top-up of one Restricted folder does (the copy is taken
// before the clock starts).
//
//   tallowbee-graft-bench [--refresh] FOLDER [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stored_scan.h"

namespace {

using namespace tallowbee;

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool refresh = argc > 1 && std::string_view(argv[1]) == "--refresh";
  if (refresh) {
    --argc;
    ++argv;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: tallowbee-graft-bench [--refresh] FOLDER [ROUNDS]\n");
    return 2;
  }
  const char* what = refresh ? "refresh" : "deletion";
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 5;
  if (rounds < 1) {
    std::fprintf(stderr, "ROUNDS must be at least 1\n");
    return 2;
  }
  auto scanned = bench::scan_and_store(argv[1]);
  if (!scanned) return 1;
  const scanner::ScanRepository& repository = scanned->repository;
  const scanner::ScanId id = scanned->id;

  std::vector<double> took;
  std::vector<double> busy;
  for (int round = 0; round < rounds; ++round) {
    // Found again each round: the graft renumbers the tree.
    std::optional<storage::SnapshotItem> folder;
    for (storage::NodeId at = 0;;) {
      auto below = bench::largest_folder_below(repository, id, at);
      if (!below) break;
      at = below->id;
      folder = std::move(below);
    }
    if (!folder) {
      std::fprintf(stderr, "%s holds no folder\n", argv[1]);
      return 1;
    }
    if (round == 0) {
      std::printf("%s in %s\n", refresh ? "refreshes" : "deletions", folder->path.c_str());
    }
    std::optional<storage::StorageTree> merged;
    if (refresh) {
      auto copy = repository.tree_copy(id);
      if (!copy) {
        std::fprintf(stderr, "%s\n", copy.error().message().c_str());
        return 1;
      }
      merged = std::move(*copy);
    }
    bench::Poller poller(repository, id);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto before = bench::Clock::now();
    auto applied =
        refresh ? repository.refresh_paths(id, std::move(*merged), {folder->path}, {})
                : repository.apply_deletion_outcomes(id, {folder->path + "\\no-such-item"});
    auto after = bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    poller.finish();
    const double longest = bench::millis(poller.longest());
    if (!applied) {
      std::fprintf(stderr, "%s\n", applied.error().message().c_str());
      return 1;
    }
    took.push_back(bench::millis(after - before));
    busy.push_back(longest);
    std::printf("%s %d: %9.1f ms   longest busy %8.1f ms\n", what, round + 1, took.back(),
                busy.back());
  }
  std::printf("median of %d: %9.1f ms   longest busy %8.1f ms\n", rounds, median(took),
              median(busy));
  return 0;
}
