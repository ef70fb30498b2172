// Writes and reads values shaped like the wire's busiest messages: a progress snapshot (sent
// every 100 ms per scan) and a children page of 1000 items. Prints bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tallowbee/json/reader.h"
#include "tallowbee/json/writer.h"

namespace {

using tallowbee::json::Writer;

// The counters grow with n, so the numbers gain digits as the benchmark runs: n = 1 writes 31
// files and 123457 bytes, n = 10 writes 310 and 1234570.
void write_progress(Writer& w, std::uint64_t n) {
  w.begin_object();
  w.key("scanId"); w.string("17");
  w.key("currentPath"); w.string(R"(C:\Users\ana\AppData\Local\Packages\Microsoft.Windows.Photos\LocalState)");
  w.key("filesDiscovered"); w.number(n * 31);
  w.key("foldersDiscovered"); w.number(n * 3);
  w.key("bytesMeasured"); w.number(n * 123457);
  w.key("inaccessibleItemCount"); w.number(std::uint64_t{12});
  w.key("elapsedMillis"); w.number(n);
  w.key("status"); w.string("scanning");
  w.end_object();
}

// Writes 1000 items that differ in their numbers but share one name and path. The flag picks text
// with multi-byte UTF-8 characters in place of plain ASCII; both paths contain backslashes, which
// JSON must escape.
void write_page(Writer& w, bool non_ascii) {
  w.begin_object();
  w.key("scanId"); w.string("17");
  w.key("items");
  w.begin_array();
  for (std::uint64_t i = 0; i < 1000; ++i) {
    w.begin_object();
    w.key("kind"); w.string("item");
    w.key("id"); w.number(i);
    w.key("name"); w.string(non_ascii ? "Fotos do verão – 2023.jpg" : "holiday-photos-2023.jpg");
    w.key("path"); w.string(non_ascii ? R"(C:\Users\ana\Imagens\Fotos do verão – 2023.jpg)"
                                      : R"(C:\Users\ana\Pictures\holiday-photos-2023.jpg)");
    w.key("logicalBytes"); w.number(i * 4096 + 17);
    // The size on disk is the next multiple of 4096 above the logical size: item 2 has 8209 bytes
    // and takes 12288.
    w.key("sizeOnDiskBytes"); w.number(i * 4096 + 4096);
    w.key("modifiedAtEpochSeconds"); w.number(std::uint64_t{1718000000} + i);
    w.key("hardLinkCount"); w.null();
    w.key("restricted"); w.boolean(false);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void BM_WriteProgress(benchmark::State& state) {
  std::uint64_t n = 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A fresh writer per iteration, so growing its buffer from nothing is part of the measured
    // cost.
    Writer w;
    write_progress(w, n++);
    bytes += w.text().size();
    benchmark::DoNotOptimize(w.text().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteProgress);

void BM_WritePage(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    Writer w;
    write_page(w, state.range(0) != 0);
    bytes += w.text().size();
    benchmark::DoNotOptimize(w.text().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WritePage)->Arg(0)->Arg(1);

void BM_ReadPage(benchmark::State& state) {
  Writer w;
  write_page(w, state.range(0) != 0);
  // The writer gives up its text here and is not used again. Writing happens before the loop, so
  // the loop times parsing alone.
  const std::string text = std::move(w).take();
  for (auto _ : state) {
    auto parsed = tallowbee::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  // The same text is parsed each time, so a product replaces the running sum of the write
  // benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPage)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
