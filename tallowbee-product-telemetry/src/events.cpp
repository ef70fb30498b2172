/*
 * Maps a queued event to its signal name and its properties object. Both functions are pure
 * lookups: the kind selects a name or a catalogue row, and the parameter bytes index fixed tables
 * of texts. Since an event is three plain bytes, a value out of range is possible, and it yields
 * an empty name or a missing property instead of a read past a table.
 */
#include "tallowbee/product_telemetry/events.h"

#include <array>
#include <span>
#include <string>

namespace tallowbee::product_telemetry {
namespace {

// Indexed by ProductEventKind, so a new kind needs its text at the same position here.
constexpr auto kEventNames = std::to_array<std::string_view>({
    "desktop_launched",
    "scan_started",
    "scan_finished",
    "cleanup_plan_started",
    "deletion_finished",
    "update_offered",
    "update_download_finished",
    "update_install_started",
});

constexpr auto kScopes = std::to_array<std::string_view>({"drive", "pinned_folder"});
constexpr auto kScanOutcomes =
    std::to_array<std::string_view>({"completed", "cancelled", "failed", "stale"});
constexpr auto kMethods = std::to_array<std::string_view>({"recycle", "permanent"});
constexpr auto kDeletionOutcomes =
    std::to_array<std::string_view>({"completed", "partial", "failed", "aborted"});
constexpr auto kDownloadOutcomes = std::to_array<std::string_view>({"completed", "failed"});

// The index is the raw parameter byte. With two scopes, 1 gives "pinned_folder", while 9 adds
// nothing.
void add(json::Value& properties, std::string_view key, std::span<const std::string_view> values,
         std::uint8_t index) {
  if (index >= values.size()) return;
  properties.add_member(std::string(key), json::Value::from_string(std::string(values[index])));
}

}  // namespace

std::string_view event_name(ProductEvent event) {
  const auto index = static_cast<std::size_t>(event.kind);
  return index < kEventNames.size() ? kEventNames[index] : std::string_view{};
}

json::Value event_properties(ProductEvent event) {
  json::Value properties = json::Value::from_object({});
  // There is no default case, so a kind outside the enumeration falls through to the empty object.
  switch (event.kind) {
    case ProductEventKind::desktop_launched:
    case ProductEventKind::cleanup_plan_started:
      break;
    case ProductEventKind::scan_started:
      add(properties, "scope", kScopes, event.first);
      break;
    case ProductEventKind::scan_finished:
      add(properties, "scope", kScopes, event.first);
      add(properties, "outcome", kScanOutcomes, event.second);
      break;
    case ProductEventKind::deletion_finished:
      add(properties, "method", kMethods, event.first);
      add(properties, "outcome", kDeletionOutcomes, event.second);
      break;
    case ProductEventKind::update_offered:
      // The update texts come from the wire tables of the commands library, which keeps them the
      // same as in the update commands.
      add(properties, "trigger", commands::WireShape<commands::UpdateTrigger>::names, event.first);
      break;
    case ProductEventKind::update_download_finished:
      add(properties, "outcome", kDownloadOutcomes, event.first);
      break;
    case ProductEventKind::update_install_started:
      add(properties, "installer", commands::WireShape<commands::UpdateInstaller>::names,
          event.first);
      break;
  }
  return properties;
}

}  // namespace tallowbee::product_telemetry
