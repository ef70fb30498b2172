// One children page of a folder with 100,000 children, as the interface asks for it on every
// click and twice a second while a scan runs. The folder sits four levels down a drive with
// names of typical length; most files share a handful of sizes on disk, so ties are common.
// Each stored benchmark computes one page the way the repository does (page size 100, clamped
// by the folder's path, Smaller Items limit 64); each live one asks a running scan's tree.
//
//   projection_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tallowbee/scanner/live.h"
#include "tallowbee/storage/children_engine.h"
#include "tallowbee/storage/projection.h"
#include "tallowbee/storage/scan.h"

namespace {

using namespace tallowbee::storage;

// Builds one large folder in a storage tree and times how long a single page of its children takes
// under different sorts, searches and filters. make_fixture fills the tree once, and the stored
// benchmarks read that snapshot through run_page. The live benchmarks go through run_live_page to
// a LiveScan holding a copy of the same tree, so both sides answer for the same folder id and the
// same children. Nothing changes either tree once it is built, so every iteration repeats
// identical work.
constexpr std::size_t kChildren = 100'000;

// Reproducible picks from a fixed seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // Gives 0 to n - 1; n must not be zero. The standard fixes the engine's output, and a plain
  // remainder, unlike a library distribution, keeps the picks the same on every standard library.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }

 private:
  std::mt19937_64 engine_;
};

// The search benchmarks look for "report", so it has to stay in this list. One word in 19 gives
// roughly 5,300 names that contain it.
const char* const kWords[] = {"invoice", "photo", "IMG", "report", "backup", "Scan", "notes",
                              "export", "data", "Screenshot", "track", "clip", "draft",
                              "Archive", "setup", "readme", "thumbnail", "chunk", "log"};
const char* const kExtensions[] = {".jpg", ".png", ".pdf", ".txt", ".mp3", ".mp4", ".zip",
                                   ".docx", ".dat", ".log", ".bin", ".json", ".xml", ".exe"};
// Sizes on disk cluster on allocation units, as on a real disk.
const std::uint64_t kSizes[] = {0, 4096, 4096, 4096, 8192, 8192, 12288, 65536, 1048576};

struct Fixture {
  ScanSnapshot snapshot;
  NodeId folder = 0;
};

// Adds the chain of folders, then the children, while keeping one modified time per node. The
// random draws happen in a fixed order, so changing one step changes all the entries after it.
Fixture make_fixture() {
  Random random(42);
  StorageTreeBuilder builder = enable_accounting(new_storage_tree(R"(C:\)", NodeKind::drive()), {});
  NodeId parent = 0;
  // No trailing separator here, because the loop puts one before each name: C: becomes C:\Users,
  // then C:\Users\User1.
  std::string path = R"(C:)";
  for (const char* name : {"Users", "User1", "Downloads", "Everything"}) {
    path += '\\';
    path += name;
    TreeEntry entry{path, NodeKind::folder(), std::nullopt, std::nullopt, std::nullopt, {}};
    // Each new folder becomes the parent of the next, so after the loop parent is Everything,
    // which receives all the children.
    parent = *add_entry(builder, parent, std::move(entry));
  }
  const std::string folder_path = path;
  // Starts with a time for the root and the four folders already added, so that later times line
  // up with the nodes by position.
  std::vector<std::uint64_t> modified(builder.nodes().size(), 1'600'000'000);
  for (std::size_t i = 0; i < kChildren; ++i) {
    std::string name = kWords[random.below(std::size(kWords))];
    name += random.below(2) == 0 ? "_" : " (";
    name += std::to_string(random.below(1'000'000));
    // No word in kWords has a parenthesis, so finding one means the " (" form was drawn: the names
    // read photo_123.jpg or photo (123).jpg.
    if (name.find('(') != std::string::npos) name += ")";
    // About one child in 20 is a folder; it gets no extension, no measured size and no children of
    // its own.
    const bool is_folder = random.below(20) == 0;
    if (!is_folder) name += kExtensions[random.below(std::size(kExtensions))];
    TreeEntry entry;
    entry.path = folder_path + '\\' + name;
    if (is_folder) {
      entry.kind = NodeKind::folder();
    } else {
      const std::uint64_t on_disk = kSizes[random.below(std::size(kSizes))];
      entry.kind = NodeKind::file();
      // The length falls up to 4095 bytes short of the space on disk: 8192 on disk gives 4097 to
      // 8192. The smallest nonzero size is 4096, so the result is at least 1; zero is handled
      // apart because the unsigned subtraction would wrap.
      entry.measured_size = StorageSize{on_disk == 0 ? 0 : on_disk - random.below(4096), on_disk};
    }
    // A time is stored only for an entry that was really added; otherwise every later time would
    // belong to the wrong node.
    if (add_entry(builder, parent, std::move(entry))) {
      modified.push_back(1'600'000'000 + random.below(100'000'000));
    }
  }
  auto tree = apply_volume_usage(std::move(builder), {}, std::nullopt);
  if (!tree) {
    std::fprintf(stderr, "tree: %s\n", tree.error().message().c_str());
    std::abort();
  }
  // The 4 is the id of Everything, counting the root as 0 and then Users, User1, Downloads. Adding
  // or removing a folder in the chain means changing it too.
  Fixture fixture{build_scan_snapshot(std::move(*tree), std::move(modified)), 4};
  return fixture;
}

const Fixture& fixture() {
  static const Fixture built = make_fixture();
  return built;
}

void run_page(benchmark::State& state, ChildrenSort sort, SortDirection direction, bool expanded,
              std::optional<std::string> search, ChildrenFilter filter = ChildrenFilter::All,
              std::uint64_t page = 0) {
  const Fixture& f = fixture();
  ChildrenQuery query;
  query.sort = sort;
  query.direction = direction;
  query.expand_smaller_items = expanded;
  query.search = std::move(search);
  query.filter = filter;
  query.page = page;
  // The repository's clamp of the page size by the folder's path.
  query.page_size = clamped_page_size(f.snapshot.tree.nodes.path_size(f.folder), 100);
  // With the page size left at 100 the limit is 64; a page clamped to 40 would lower it to 40.
  const std::uint64_t limit = std::min<std::uint64_t>(query.page_size, 64);
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto result = folder_children_page(f.snapshot, f.folder, query, limit);
    if (!result) state.SkipWithError(result.error().message().c_str());
    total = result->total_items;
    benchmark::DoNotOptimize(result);
  }
  state.counters["total_items"] = static_cast<double>(total);
  // Read from the tree instead of kChildren, so it shows how many children were actually added.
  state.counters["children"] = static_cast<double>(f.snapshot.tree.nodes.child_count(f.folder));
}

void BM_GroupedBySize(benchmark::State& state) {
  run_page(state, ChildrenSort::Size, SortDirection::Descending, false, std::nullopt);
}
void BM_GroupedByName(benchmark::State& state) {
  run_page(state, ChildrenSort::Name, SortDirection::Ascending, false, std::nullopt);
}
void BM_GroupedSearch(benchmark::State& state) {
  run_page(state, ChildrenSort::Size, SortDirection::Descending, false, std::string("report"));
}
void BM_ExpandedBySize(benchmark::State& state) {
  run_page(state, ChildrenSort::Size, SortDirection::Descending, true, std::nullopt);
}
void BM_ExpandedByName(benchmark::State& state) {
  run_page(state, ChildrenSort::Name, SortDirection::Ascending, true, std::nullopt);
}
// Pages count from 0, so at 100 items each, page 500 starts 50,000 items in, about halfway through
// the folder.
void BM_ExpandedByNameMiddlePage(benchmark::State& state) {
  run_page(state, ChildrenSort::Name, SortDirection::Ascending, true, std::nullopt,
           ChildrenFilter::All, 500);
}
void BM_ExpandedSearchByName(benchmark::State& state) {
  run_page(state, ChildrenSort::Name, SortDirection::Ascending, true, std::string("report"));
}
void BM_ExpandedImagesByModified(benchmark::State& state) {
  run_page(state, ChildrenSort::Modified, SortDirection::Descending, true, std::nullopt,
           ChildrenFilter::Images);
}

// The same folder in a running scan's tree.
const tallowbee::scanner::LiveScan& live_scan() {
  // Held by a pointer that is never deleted, so no destructor runs at exit.
  static const tallowbee::scanner::LiveScan* built = [] {
    auto* live = new tallowbee::scanner::LiveScan;
    const Fixture& f = fixture();
    auto state = live->lock_for_update();
    // The fixture is const, so this copies the tree and leaves the stored benchmarks' snapshot
    // intact.
    state->finished_tree = f.snapshot.tree;
    for (std::uint64_t time : f.snapshot.modified_times) state->modified_times.push_back(time);
    state->status = tallowbee::scanner::ScanState::Running;
    return live;
  }();
  return *built;
}

void run_live_page(benchmark::State& state, ChildrenSort sort, SortDirection direction, bool expanded,
                   std::optional<std::string> search) {
  const tallowbee::scanner::LiveScan& live = live_scan();
  ChildrenQuery query;
  query.sort = sort;
  query.direction = direction;
  query.expand_smaller_items = expanded;
  query.search = std::move(search);
  // Page size is set directly, without the clamp by path that run_page applies, and no Smaller
  // Items limit is passed.
  query.page_size = 100;
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto result = live.children_page(fixture().folder, query);
    if (!result) state.SkipWithError("the live page failed");
    total = result->page.total_items;
    benchmark::DoNotOptimize(result);
  }
  state.counters["total_items"] = static_cast<double>(total);
}

// The live benchmarks use the same sort, direction and search as their stored namesakes, so each
// pair can be compared directly.
void BM_LiveGroupedBySize(benchmark::State& state) {
  run_live_page(state, ChildrenSort::Size, SortDirection::Descending, false, std::nullopt);
}
void BM_LiveGroupedSearch(benchmark::State& state) {
  run_live_page(state, ChildrenSort::Size, SortDirection::Descending, false, std::string("report"));
}
void BM_LiveExpandedByName(benchmark::State& state) {
  run_live_page(state, ChildrenSort::Name, SortDirection::Ascending, true, std::nullopt);
}

BENCHMARK(BM_GroupedBySize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupedByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupedSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandedBySize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandedByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandedByNameMiddlePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandedSearchByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandedImagesByModified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveGroupedBySize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveGroupedSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveExpandedByName)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
