// Speed of the command contract on its busiest paths: writing a full children page and a scan
// result slice (the page asks for both every 500 ms while a scan runs), and decoding a
// children-page request.
#include <benchmark/benchmark.h>

#include <string>

#include "tallowbee/commands/decode.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/results.h"
#include "tallowbee/json/reader.h"

namespace tallowbee::commands {
namespace {

// Derives all varying fields from the id, so every run encodes the same text. Id 7 gives
// IMG_100007.jpg with 3,000,119 logical bytes and 3,031,040 on disk, a multiple of 4096.
StorageItem item(std::uint64_t id) {
  StorageItem out;
  out.id = id;
  out.parent_id = 0;
  out.name = "IMG_" + std::to_string(100000 + id) + ".jpg";
  out.path = "C:\\Users\\ana\\Pictures\\Camera Roll\\2024\\" + out.name;
  out.item_type = ItemType::File;
  out.logical_bytes = 3'000'000 + id * 17;
  out.size_on_disk_bytes = 3'002'368 + id * 4096;
  out.modified_at_epoch_seconds = 1'700'000'000 + id;
  // One item in seven has a location, so both the present and the absent form get encoded.
  out.known_location = id % 7 == 0 ? std::optional(KnownLocation::oneDrive) : std::nullopt;
  return out;
}

void EncodeChildrenPage(benchmark::State& state) {
  FolderChildrenPage page;
  page.parent_item = item(0);
  page.revision = 12;
  page.status = ScanStatus::Scanning;
  page.scan_id = "scan-1";
  page.page_size = static_cast<std::uint64_t>(state.range(0));
  page.total_items = page.page_size;
  for (std::int64_t i = 1; i <= state.range(0); ++i) {
    page.items.push_back({FolderChild::Item{item(static_cast<std::uint64_t>(i))}});
  }
  // Summed over all iterations, because the benchmark library divides the total by the total time
  // to get a rate.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = encode(page);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EncodeChildrenPage)->Arg(100)->Arg(1000);

// Each node carries a full item, eight child references by id and one group of smaller items. At
// 2000 nodes that makes 16,000 references and 2000 groups besides the items.
void EncodeScanResult(benchmark::State& state) {
  ScanResult result;
  result.revision = 3;
  result.status = ScanStatus::Completed;
  result.scan_id = "scan-1";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    HierarchyNode node{item(static_cast<std::uint64_t>(i)), {}};
    for (std::uint64_t c = 0; c < 8; ++c) node.children.push_back({HierarchySegment::Item{c}});
    node.children.push_back({SmallerItemsGroup{0, 40, 1000, 4096}});
    result.nodes.push_back(std::move(node));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = encode(result);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EncodeScanResult)->Arg(2000);

void DecodeChildrenRequest(benchmark::State& state) {
  // Parsed once before the loop, so the timing covers turning a JSON value into a request and not
  // reading the text. The request mixes strings, numbers, a boolean and nulls.
  const auto value = json::parse(
      R"({"scanId":"scan-1","nodeId":42,"sort":"size","direction":"descending","filter":"all",)"
      R"("minimumSizeOnDiskBytes":null,"modifiedBeforeEpochSeconds":null,"search":"holiday",)"
      R"("page":3,"pageSize":500,"expandSmallerItems":false})");
  for (auto _ : state) {
    auto request = decode_value<FolderChildrenRequest>(*value);
    // Keeps the compiler from dropping a decode whose result nobody reads.
    benchmark::DoNotOptimize(request);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeChildrenRequest);

}  // namespace
}  // namespace tallowbee::commands

BENCHMARK_MAIN();
