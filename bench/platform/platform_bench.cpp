// The host layer's innermost loop: listing a folder of many files (getdents64 and one
// statx per entry, names mapped to the Windows form) and the name mapping on its own.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../scratch_folder.h"
#include "tallowbee/platform/directory_reader.h"
#include "tallowbee/platform/path_mapping.h"

namespace {

using namespace tallowbee::platform;

void BM_ReadDirectory(benchmark::State& state) {
  const tallowbee::bench::ScratchFolder folder(static_cast<int>(state.range(0)));
  std::vector<DirectoryRecord> records;
  for (auto _ : state) {
    auto reader = DirectoryReader::open(folder.windows());
    size_t entries = 0;
    while (*reader->read_batch(records)) entries += records.size();
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel("entries/s is items_per_second");
}
BENCHMARK(BM_ReadDirectory)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MapName(benchmark::State& state) {
  const std::vector<std::string> names = {"libstdc++.so.6.0.30",
                                          "IMG_20240611_0931.jpg",
                                          "caf\xC3\xA9.txt",
                                          "node_modules",
                                          "a\\b",
                                          "bad\xFF"};
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    append_host_name_as_windows(out, names[i++ % names.size()]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapName);

}  // namespace

BENCHMARK_MAIN();
