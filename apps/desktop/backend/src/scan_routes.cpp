/*
 * Keeps the table of scan routes and the map of scan locations, and reports how scans start and
 * end. ScanProgressSink passes each snapshot to the forwarder, which updates the route and sends
 * to its channel, and then gives a final one to the telemetry tracker. Snapshots and registration
 * can come in either order, so both the forwarder and register_scan_route can create a route.
 * Dropping a route leaves its id in the dropped table, which keeps late snapshots from reviving it
 * and completed totals from being saved.
 */
#include "tallowbee/backend/scan_routes.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::backend {
namespace {

commands::ScanProgress queued_snapshot(const std::string& scan_id) {
  commands::ScanProgress progress;
  progress.scan_id = scan_id;
  progress.status = commands::ScanStatus::Queued;
  return progress;
}

bool is_running(commands::ScanStatus status) {
  return status == commands::ScanStatus::Queued || status == commands::ScanStatus::Scanning;
}

// A status not named here falls to Completed, running ones included, so a caller must first rule
// those out with is_running, as ScanProgressSink does.
ScanOutcome outcome_of(commands::ScanStatus status) {
  switch (status) {
    case commands::ScanStatus::Cancelled: return ScanOutcome::Cancelled;
    case commands::ScanStatus::Failed: return ScanOutcome::Failed;
    case commands::ScanStatus::Stale: return ScanOutcome::Stale;
    default: break;
  }
  return ScanOutcome::Completed;
}

}  // namespace

void register_scan_route(BackendState& state, const std::string& scan_id,
                         commands::ScanSource source, ProgressChannel channel) {
  ScanRouteRegistry& registry = *state.scan_routes();
  auto table = registry.table.lock();
  // A number is used up even when nothing is inserted. Gaps do no harm, since list_scans only
  // sorts by it.
  const std::uint64_t sequence = registry.next_sequence.fetch_add(1);
  if (table->dropped.contains(scan_id) || table->routes.contains(scan_id)) return;
  table->routes.emplace(scan_id,
                        ScanRoute{std::move(source), queued_snapshot(scan_id), std::move(channel),
                                  sequence});
}

void ScanProgressForwarder::operator()(const commands::ScanProgress& snapshot) const {
  ProgressChannel channel;
  {
    auto table = registry_->table.lock();
    const std::uint64_t sequence = registry_->next_sequence.fetch_add(1);
    // A forgotten scan's last snapshots must not bring its route back; its end still goes to
    // the page, once.
    if (auto dropped = table->dropped.find(snapshot.scan_id); dropped != table->dropped.end()) {
      if (is_running(snapshot.status)) return;
      // Taking the channel leaves an empty one behind, so a second end snapshot no longer reaches
      // the page.
      channel = std::exchange(dropped->second, ProgressChannel());
    } else {
      auto [route, created] = table->routes.try_emplace(snapshot.scan_id);
      if (created) {
        route->second = ScanRoute{source_, snapshot, channel_, sequence};
      } else {
        route->second.progress = snapshot;
      }
      // The route's own channel is used and not channel_, because subscribe_scan_progress may have
      // replaced it. It is copied out so that the send happens after the lock is released.
      channel = route->second.channel;
    }
  }
  static_cast<void>(channel.send(snapshot));  // an undelivered snapshot is simply lost
}

std::expected<commands::ScanProgress, std::string> subscribe_scan_progress(
    BackendState& state, const std::string& scan_id, ProgressChannel channel) {
  auto table = state.scan_routes()->table.lock_unless_poisoned();
  if (!table) return std::unexpected(std::string("Scan progress is unavailable"));
  auto route = (*table)->routes.find(scan_id);
  if (route == (*table)->routes.end()) return std::unexpected(std::string(kNoSuchScanText));
  // The channel is swapped and the progress read under one lock, so no update falls in between: an
  // earlier one is in the returned progress, and a later one goes to the new channel instead of
  // the previous one.
  route->second.channel = std::move(channel);
  return route->second.progress;
}

std::vector<commands::ScanListing> list_scans(BackendState& state) {
  std::vector<commands::ScanListing> listings;
  {
    auto table = state.scan_routes()->table.lock();
    for (const auto& [id, route] : table->routes) {
      listings.push_back({id, route.source, route.sequence, route.progress});
    }
  }
  // The table is keyed by scan id, so the order of arrival has to be restored from the sequence.
  // The sort works on copies, after the lock is gone.
  std::ranges::stable_sort(listings, {}, &commands::ScanListing::sequence);
  return listings;
}

std::optional<commands::ScanSource> scan_route_source(BackendState& state,
                                                      const std::string& scan_id) {
  auto table = state.scan_routes()->table.lock();
  auto route = table->routes.find(scan_id);
  if (route == table->routes.end()) return std::nullopt;
  return route->second.source;
}

bool has_running_scan(BackendState& state) {
  auto table = state.scan_routes()->table.lock();
  // A dropped scan that is still working does not count, because its route is gone.
  return std::ranges::any_of(table->routes,
                             [](const auto& entry) { return is_running(entry.second.progress.status); });
}

namespace {

template <class Matches>
void drop_routes(BackendState& state, Matches&& matches) {
  auto table = state.scan_routes()->table.lock();
  std::erase_if(table->routes, [&](const auto& entry) {
    if (!matches(entry.second.source)) return false;
    const ScanRoute& route = entry.second;
    // A running scan keeps its channel here so that its end can still be sent; a finished one gets
    // an empty channel. The entry goes into a different table from the one being erased, so the
    // walk over the routes is not disturbed.
    table->dropped.insert_or_assign(
        entry.first, is_running(route.progress.status) ? route.channel : ProgressChannel());
    return true;
  });
}

}  // namespace

void drop_source_routes(BackendState& state, std::string_view drive_id,
                        const std::optional<std::string>& folder) {
  drop_routes(state, [&](const commands::ScanSource& source) {
    if (source.drive_id != drive_id) return false;
    // When either side lacks a folder, both must lack one: dropping a whole-drive scan leaves the
    // folder scans on that drive alone, and the other way round.
    if (!source.folder_path || !folder) return !source.folder_path && !folder;
    return storage::normalize_windows_path(*source.folder_path) ==
           storage::normalize_windows_path(*folder);
  });
}

void drop_pin_routes(BackendState& state, std::uint64_t pin_id) {
  drop_routes(state, [&](const commands::ScanSource& source) { return source.pin_id == pin_id; });
}

bool scan_was_dropped(ScanRouteRegistry& registry, const std::string& scan_id) {
  return registry.table.lock()->dropped.contains(scan_id);
}

std::expected<void, std::string> record_scan_location(BackendState& state,
                                                      const std::string& scan_id,
                                                      persistence::ScanLocation location) {
  auto map = state.scan_locations().lock_unless_poisoned();
  if (!map) return std::unexpected(std::string("Scan locations are unavailable"));
  (**map).insert_or_assign(scan_id, std::move(location));
  return {};
}

std::expected<persistence::ScanLocation, std::string> scan_location(BackendState& state,
                                                                    const std::string& scan_id) {
  auto map = state.scan_locations().lock_unless_poisoned();
  if (!map) return std::unexpected(std::string("Scan locations are unavailable"));
  auto found = (**map).find(scan_id);
  if (found == (**map).end()) return std::unexpected(std::string(kNoSuchScanText));
  // A copy is returned, so that the caller can use it after the map's lock is gone.
  return persistence::clone_scan_location(found->second);
}

void ScanTelemetryTracker::report(const PendingEnd& end) {
  telemetry_.record_scan_finished(end.scan_id, scope_, end.outcome);
  telemetry_.record_scan_run_duration(end.milliseconds);
}

void ScanTelemetryTracker::report_end(const commands::ScanProgress& snapshot) {
  PendingEnd end{snapshot.scan_id, outcome_of(snapshot.status),
                 static_cast<double>(snapshot.elapsed_millis)};
  {
    auto books = books_.lock_unless_poisoned();
    if (!books) return;
    // The first end wins; a repeated final snapshot reports nothing.
    if (std::exchange((*books)->ended, true)) return;
    // Held back until mark_scan_started, which sets the flag before it takes this lock.
    if (!started_.load()) {
      (*books)->pending = std::move(end);
      return;
    }
  }
  report(end);
}

void ScanTelemetryTracker::mark_scan_started(const std::string& scan_id) {
  telemetry_.record_scan_started(scan_id, scope_);
  // The flag goes up before the lock is taken. An end that saw it down has stored its pending
  // entry by the time this call gets the lock, and is reported here; an end that sees it up
  // reports itself. With the two steps swapped, an end could be stored after the check and stay
  // unreported.
  started_.store(true);
  std::optional<PendingEnd> pending;
  {
    auto books = books_.lock_unless_poisoned();
    if (!books) return;
    pending = std::exchange((*books)->pending, std::nullopt);
  }
  if (pending) report(*pending);
}

void ScanProgressSink::operator()(const commands::ScanProgress& snapshot) const {
  (*forwarder_)(snapshot);
  if (is_running(snapshot.status)) return;
  tracker_->report_end(snapshot);
}

void ScanCompletionRecorder::operator()(std::string_view scan_id, const ScanTotals& totals) const {
  std::string error;
  {
    // The store lock is held while the dropped table is checked, so the order is store first, then
    // routes. The enclosing braces end it before anything is written to stderr.
    auto store = lock_store(*store_);
    if (!store) {
      error = store.error();
    } else if (!scan_was_dropped(*registry_, std::string(scan_id))) {
      persistence::CompletedScanSummary summary{now_epoch_seconds(), totals.measured_bytes,
                                                totals.unknown_bytes, totals.file_count,
                                                totals.folder_count, totals.restricted_count};
      auto recorded = persistence::record_completed_scan(
          **store, persistence::clone_scan_location(location_), summary);
      if (!recorded) error = persistence::format_store_error(recorded.error());
    }
  }
  // A dropped scan also ends here, since skipping the save leaves the error empty. The operator
  // returns nothing, so stderr is where a failure shows.
  if (error.empty()) return;
  const std::string line = "[persistence] completed Scan metadata was not saved: " + error + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace tallowbee::backend
