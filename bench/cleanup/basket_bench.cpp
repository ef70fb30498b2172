// What a large cleanup basket costs where the page waits for it: resolving the basket against
// a scan (every basket command and every load), and turning a review's candidates into the
// plan. A generated folder of 100 subfolders holds the files; every file is in the basket.
// Prints the median milliseconds of five runs of each.
//
//   basket_bench [items]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tallowbee/backend/convert.h"
#include "tallowbee/cleanup/review.h"
#include "tallowbee/storage/basket.h"
#include "tallowbee/storage/scan.h"
#include "tallowbee/storage/tree.h"

namespace {

using namespace tallowbee;
using Clock = std::chrono::steady_clock;

// Runs the work five times and returns the middle time, so one slow run, such as a first one with
// cold caches, does not shift the result. The work must be repeatable, since its effects are not
// undone between runs.
template <typename Work>
double median_ms(Work&& work) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point start = Clock::now();
    work();
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  // With five sorted runs this is index 2, the third fastest.
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t items = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5000;
  constexpr std::size_t kFolders = 100;
  storage::StorageTreeBuilder builder = storage::new_storage_tree(R"(C:\Data)", storage::NodeKind::folder());
  builder = storage::enable_accounting(std::move(builder), storage::RiskRules{});
  std::vector<storage::NodeId> folders;
  for (std::size_t f = 0; f < kFolders; ++f) {
    storage::TreeEntry entry;
    entry.path = R"(C:\Data\Folder )" + std::to_string(f);
    entry.kind = storage::NodeKind::folder();
    // Parent 0 is the root. The returned ids are kept because the files below are added by parent
    // id.
    folders.push_back(*storage::add_entry(builder, 0, std::move(entry)));
  }
  std::vector<storage::BasketRecord> records;
  for (std::size_t i = 0; i < items; ++i) {
    storage::TreeEntry entry;
    // Files are dealt out to the folders in turn: item 205 becomes file 205.bin in Folder 5.
    entry.path = R"(C:\Data\Folder )" + std::to_string(i % kFolders) + R"(\file )" + std::to_string(i) + ".bin";
    entry.kind = storage::NodeKind::file();
    entry.measured_size = storage::StorageSize{4000, 4096};
    storage::BasketRecord record;
    // The path is copied here because the entry is moved into the tree a few lines further down.
    record.path = entry.path;
    record.logical_bytes = 4000;
    record.size_on_disk_bytes = 4096;
    records.push_back(std::move(record));
    if (!storage::add_entry(builder, folders[i % kFolders], std::move(entry))) return 1;
  }
  auto tree = storage::apply_volume_usage(std::move(builder), storage::RiskRules{}, std::nullopt);
  if (!tree) return 1;
  // The count must be read before the tree is moved into the snapshot, which gets one zero per
  // node.
  const std::size_t nodes = tree->nodes.size();
  const storage::ScanSnapshot snapshot =
      storage::build_scan_snapshot(std::move(*tree), std::vector<std::uint64_t>(nodes, 0));

  storage::CleanupBasket basket;
  // Each run overwrites the basket, and the last result stays for the count check and the
  // conversion below.
  const double view = median_ms([&] { basket = storage::resolve_basket_view("s", snapshot, records); });
  if (basket.items.size() != items) return 1;

  std::vector<cleanup::ReviewCandidate> candidates;
  for (const storage::BasketRecord& record : records) {
    cleanup::ReviewCandidate candidate;
    candidate.record = record;
    candidates.push_back(std::move(candidate));
  }
  // Converted once outside the timed work, so the second figure covers the planning alone.
  const commands::CleanupBasket wire = backend::cleanup_basket_from_resolution(basket);
  std::size_t planned = 0;
  const double plan = median_ms([&] {
    planned = cleanup::plan_from_candidates("s", wire, candidates).value().items.size();
  });
  // A plan that dropped items would make the time meaningless, so the program fails without
  // printing it.
  if (planned != items) return 1;
  std::printf("%zu items: basket view %.1f ms, plan from review %.1f ms\n", items, view, plan);
  return 0;
}
