// The fixed catalogue of product events that the main program hands to its page as analytics
// signals. An event is its kind and at most two one-byte parameters, so it queues by value
// while the page's analytics bridge is not ready yet; its signal name and its properties
// object come only from the catalogue, never from user data.
//
//   ProductEvent e = ProductEvent::scan_finished(ScanScope::drive, ScanOutcome::completed);
//   event_name(e);        // "scan_finished"
//   event_properties(e);  // {"scope":"drive","outcome":"completed"}
#pragma once

#include <cstdint>
#include <string_view>

#include "tallowbee/commands/update.h"
#include "tallowbee/json/value.h"

namespace tallowbee::product_telemetry {

enum class ProductEventKind : std::uint8_t {
  desktop_launched,
  scan_started,
  scan_finished,
  cleanup_plan_started,
  deletion_finished,
  update_offered,
  update_download_finished,
  update_install_started,
};

enum class ScanScope : std::uint8_t { drive, pinned_folder };
enum class ScanOutcome : std::uint8_t { completed, cancelled, failed, stale };
enum class DeletionMethod : std::uint8_t { recycle, permanent };
enum class DeletionOutcome : std::uint8_t { completed, partial, failed, aborted };
enum class DownloadOutcome : std::uint8_t { completed, failed };

struct ProductEvent {
  ProductEventKind kind = ProductEventKind::desktop_launched;
  std::uint8_t first = 0;
  std::uint8_t second = 0;

  static constexpr ProductEvent desktop_launched() { return {ProductEventKind::desktop_launched}; }
  static constexpr ProductEvent scan_started(ScanScope scope) {
    return {ProductEventKind::scan_started, raw(scope)};
  }
  static constexpr ProductEvent scan_finished(ScanScope scope, ScanOutcome outcome) {
    return {ProductEventKind::scan_finished, raw(scope), raw(outcome)};
  }
  static constexpr ProductEvent cleanup_plan_started() {
    return {ProductEventKind::cleanup_plan_started};
  }
  static constexpr ProductEvent deletion_finished(DeletionMethod method, DeletionOutcome outcome) {
    return {ProductEventKind::deletion_finished, raw(method), raw(outcome)};
  }
  static constexpr ProductEvent update_offered(commands::UpdateTrigger trigger) {
    return {ProductEventKind::update_offered, raw(trigger)};
  }
  static constexpr ProductEvent update_download_finished(DownloadOutcome outcome) {
    return {ProductEventKind::update_download_finished, raw(outcome)};
  }
  static constexpr ProductEvent update_install_started(commands::UpdateInstaller installer) {
    return {ProductEventKind::update_install_started, raw(installer)};
  }

  friend constexpr bool operator==(ProductEvent, ProductEvent) = default;

 private:
  template <class E>
  static constexpr std::uint8_t raw(E value) {
    return static_cast<std::uint8_t>(value);
  }
};

static_assert(sizeof(ProductEvent) == 3, "a queued event is three bytes");

// The snake_case signal name of the event's kind.
std::string_view event_name(ProductEvent event);

// The properties object of the event's catalogue row: empty for events without properties,
// never null. A parameter outside its enumeration leaves its property out.
json::Value event_properties(ProductEvent event);

}  // namespace tallowbee::product_telemetry
