// The main program's reading of the helper's stream: every line of the input is one frame,
// decoded and handed to the result-tree checks, and at "complete" merged into a small
// stored scan. Whatever the helper sends must end in a value or a refusal, and a decoded
// message must write back to the same message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tallowbee/elevation/protocol.h"
#include "tallowbee/elevation/results.h"

using namespace tallowbee;
using namespace tallowbee::elevation;

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

storage::StorageTree stored_scan() {
  auto builder = storage::new_storage_tree(R"(C:\D)", storage::NodeKind::folder());
  storage::TreeEntry locked;
  locked.path = R"(C:\D\L)";
  locked.kind = storage::NodeKind::restricted();
  static_cast<void>(storage::add_entry(builder, 0, locked));
  return *storage::apply_volume_usage(std::move(builder), {}, std::nullopt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte chooses the request's shape: its mode, target count and volume facts.
  const std::uint8_t shape = size > 0 ? data[0] : 0;
  const auto mode = (shape & 1) ? ElevatedScanMode::FullRoot : ElevatedScanMode::RestrictedTopUp;
  std::optional<ElevatedVolume> volume;
  if (shape & 2) volume = ElevatedVolume{1 << 20, WireFileSystem::Ntfs};
  ResultTreeAssembler assembler(mode, 1 + ((shape >> 2) & 3), volume);
  if (!input.empty()) input.remove_prefix(1);

  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view frame = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
    input.remove_prefix(frame.size());
    auto message = decode_helper_message(frame);
    if (!message) return 0;
    auto written = encode_message(*message);
    check(written.has_value(), "a decoded message can be written");
    auto again = decode_helper_message(*written);
    check(again.has_value() && *again == *message, "a written message reads back the same");

    std::expected<void, ElevationError> step;
    if (auto* start = std::get_if<helper::TreeStart>(&*message)) {
      step = assembler.start_tree(start->target_index, start->file_system);
    } else if (auto* node = std::get_if<helper::Node>(&*message)) {
      step = assembler.add_node(node->target_index, node->node);
    } else if (auto* end_tree = std::get_if<helper::TreeEnd>(&*message)) {
      step = assembler.end_tree(end_tree->target_index);
    } else if (auto* skip = std::get_if<helper::TargetUnavailable>(&*message)) {
      step = assembler.skip_target(skip->target_index);
    } else if (std::holds_alternative<helper::Complete>(*message)) {
      auto results = std::move(assembler).finish();
      if (results) static_cast<void>(merge_elevated_results(std::move(*results), stored_scan()));
      return 0;
    } else if (std::holds_alternative<helper::Failure>(*message)) {
      return 0;
    }
    if (!step) return 0;
  }
  return 0;
}
