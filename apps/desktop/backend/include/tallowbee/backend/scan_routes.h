// The scan route registry: per scan id of this run, where the scan was started from, its
// latest progress and the page channel that listens now, plus a counter that orders scans by
// start. Routes outlive their scans; forget_results removes them, and the ids it removed stay
// dropped, so a late snapshot or completion of a forgotten scan brings nothing back. Only the
// end of a scan that was still running reaches the page, which would otherwise show it running.
//
// Beside it, the closures each started scan carries: the progress sink (forwarding plus the
// scan's start and end reports) and the completion recorder that writes "scans.json".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tallowbee/backend/storage_backend.h"
#include "tallowbee/backend/telemetry_recorder.h"
#include "tallowbee/commands/channel_sender.h"
#include "tallowbee/commands/scan.h"
#include "tallowbee/persistence/store.h"
#include "tallowbee/base/poison_lock.h"

namespace tallowbee::backend {

class BackendState;

inline constexpr const char* kScanRoutesPoisonedText = "Scan routes poisoned";

using ProgressChannel = commands::ChannelSender<commands::ScanProgress>;

struct ScanRoute {
  commands::ScanSource source;
  commands::ScanProgress progress;
  ProgressChannel channel;
  std::uint64_t sequence = 0;
};

struct RouteTable {
  std::unordered_map<std::string, ScanRoute> routes;
  // Ids whose routes forget_results removed, each with the channel that still waits for the
  // scan's end (none for a scan that had ended).
  std::unordered_map<std::string, ProgressChannel> dropped;
};

struct ScanRouteRegistry {
  // Blocking users stop with "Scan routes poisoned" once a holder failed.
  base::PoisonLock<RouteTable> table{kScanRoutesPoisonedText};
  std::atomic<std::uint64_t> next_sequence{0};
};

// Binds a started scan to its source and channel; a route that a snapshot already created
// stays as it is. Nothing for a dropped id.
void register_scan_route(BackendState& state, const std::string& scan_id,
                         commands::ScanSource source, ProgressChannel channel);
// Points the scan's snapshots at a new channel and answers the latest one.
std::expected<commands::ScanProgress, std::string> subscribe_scan_progress(
    BackendState& state, const std::string& scan_id, ProgressChannel channel);
// Every route, oldest first.
std::vector<commands::ScanListing> list_scans(BackendState& state);
std::optional<commands::ScanSource> scan_route_source(BackendState& state,
                                                      const std::string& scan_id);
// Whether some scan is queued or scanning.
bool has_running_scan(BackendState& state);
// Removes the routes of a drive (no folder) or of one folder, by normalized path; their ids
// stay dropped.
void drop_source_routes(BackendState& state, std::string_view drive_id,
                        const std::optional<std::string>& folder);
// Removes the routes of the scans started from one pin, for a pin whose drive is away.
void drop_pin_routes(BackendState& state, std::uint64_t pin_id);
// Whether forget_results dropped the scan.
bool scan_was_dropped(ScanRouteRegistry& registry, const std::string& scan_id);

std::expected<void, std::string> record_scan_location(BackendState& state,
                                                      const std::string& scan_id,
                                                      persistence::ScanLocation location);
std::expected<persistence::ScanLocation, std::string> scan_location(BackendState& state,
                                                                    const std::string& scan_id);

// Sends each snapshot of one scan to the channel its route names now, creating the route
// when the snapshot comes before the registration. One lookup and one copy under the lock;
// the encoding and the send outside it.
class ScanProgressForwarder {
 public:
  ScanProgressForwarder(commands::ScanSource source, std::shared_ptr<ScanRouteRegistry> registry,
                        ProgressChannel channel)
      : source_(std::move(source)), registry_(std::move(registry)), channel_(std::move(channel)) {}
  void operator()(const commands::ScanProgress& snapshot) const;

 private:
  commands::ScanSource source_;
  std::shared_ptr<ScanRouteRegistry> registry_;
  ProgressChannel channel_;
};

// Reports a scan's start before its end, however early the end arrives, and its end (with
// its "scan.run" duration) once: the first terminal snapshot. Later ones through the same
// sink (the scan going stale, an elevated full-root result installed after it) are no new run.
class ScanTelemetryTracker {
 public:
  ScanTelemetryTracker(TelemetryRecorder& telemetry, ScanScope scope)
      : telemetry_(telemetry), scope_(scope) {}
  // A terminal snapshot: reported now when the start is, else held back until it is.
  void report_end(const commands::ScanProgress& snapshot);
  void mark_scan_started(const std::string& scan_id);

 private:
  struct PendingEnd {
    std::string scan_id;
    ScanOutcome outcome;
    double milliseconds;
  };
  struct Books {
    std::optional<PendingEnd> pending;  // an end that came before the start was reported
    bool ended = false;
  };
  void report(const PendingEnd& end);

  TelemetryRecorder& telemetry_;
  ScanScope scope_;
  std::atomic<bool> started_{false};
  base::PoisonLock<Books> books_{"Scan telemetry poisoned"};
};

class ScanProgressSink {
 public:
  ScanProgressSink(std::shared_ptr<ScanProgressForwarder> forwarder,
                   std::shared_ptr<ScanTelemetryTracker> tracker)
      : forwarder_(std::move(forwarder)), tracker_(std::move(tracker)) {}
  void operator()(const commands::ScanProgress& snapshot) const;

 private:
  std::shared_ptr<ScanProgressForwarder> forwarder_;
  std::shared_ptr<ScanTelemetryTracker> tracker_;
};

// Writes a completed scan's totals to "scans.json" under the store lock; a failure is one
// "[persistence] completed Scan metadata was not saved: " line. A scan that forget_results
// dropped writes nothing: its record was just removed.
class ScanCompletionRecorder {
 public:
  ScanCompletionRecorder(persistence::ScanLocation location,
                         std::shared_ptr<base::PoisonLock<persistence::StateStore>> store,
                         std::shared_ptr<ScanRouteRegistry> registry)
      : location_(std::move(location)), store_(std::move(store)), registry_(std::move(registry)) {}
  void operator()(std::string_view scan_id, const ScanTotals& totals) const;

 private:
  persistence::ScanLocation location_;
  std::shared_ptr<base::PoisonLock<persistence::StateStore>> store_;
  std::shared_ptr<ScanRouteRegistry> registry_;
};

}  // namespace tallowbee::backend
