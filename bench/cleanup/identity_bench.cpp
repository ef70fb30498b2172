// What re-measuring a basket folder costs per file: the back end reads every file's identity
// for its link count. The whole identity, drive flag included, is what a basket item gets.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../scratch_folder.h"
#include "tallowbee/backend/cleanup_services.h"
#include "tallowbee/backend/item_identity.h"

namespace {

using namespace tallowbee;

template <class Read>
void read_every_file(benchmark::State& state, Read read) {
  const int files = static_cast<int>(state.range(0));
  const bench::ScratchFolder folder(files);
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i)
    paths.push_back(folder.windows() + "\\" + bench::ScratchFolder::file_name(i));
  for (auto _ : state) {
    std::uint64_t links = 0;
    for (const std::string& path : paths) links += read(path)->link_count;
    benchmark::DoNotOptimize(links);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RevalidationReads(benchmark::State& state) {
  const auto services = backend::host_cleanup_services();
  read_every_file(state,
                  [&](const std::string& path) { return services->read_file_identity(path); });
}
BENCHMARK(BM_RevalidationReads)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_WholeIdentityReads(benchmark::State& state) {
  read_every_file(state, [](const std::string& path) { return backend::read_item_identity(path); });
}
BENCHMARK(BM_WholeIdentityReads)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
