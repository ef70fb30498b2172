/*
 * Carries out the commands for drives, scans and the cleanup basket on top of BackendState, and
 * turns failures into CommandError. A start or rescan builds its progress sink and completion
 * recorder first, starts the scan under the backend lock, and only then marks it started,
 * registers its route and records its location. Basket commands hold the backend lock and then the
 * store lock to the end, so that working out a basket and saving it act as one step. New code that
 * needs both locks must take them in that order too, or two commands could deadlock.
 */
#include "tallowbee/backend/commands.h"
#include "tallowbee/backend/convert.h"
#include "tallowbee/backend/real_backend.h"
#include "tallowbee/backend/source_resolution.h"

namespace tallowbee::backend {

std::vector<commands::DriveSummary> attach_last_scan(std::vector<DriveListing> listings,
                                                     const persistence::StateStore& store) {
  std::vector<commands::DriveSummary> rows;
  rows.reserve(listings.size());
  for (auto& listing : listings) {
    auto found = persistence::find_scan_record(store, persistence::scan_location_for_source(listing.source));
    // The last scan has to be set before the summary is moved into the row; a drive without a
    // record keeps the summary as it came.
    if (found) listing.summary.last_scan = record_summary(*found);
    rows.push_back(std::move(listing.summary));
  }
  return rows;
}

// Matches the saved records against the given scan and writes the outcome back, so that the store
// afterwards holds what the returned basket shows. The caller must hold both locks, as nothing is
// locked here. If resolving fails, nothing is saved and the stored records stay as they were.
std::expected<commands::CleanupBasket, std::string> load_cleanup_basket(
    StorageBackend& backend, const std::string& scan_id, persistence::StateStore& store) {
  auto resolved = backend.resolve_basket(scan_id, store.basket.records);
  if (!resolved) return std::unexpected(std::move(resolved).error());
  commands::CleanupBasket basket = cleanup_basket_from_resolution(*resolved);
  auto saved = persistence::save_basket_records(store, basket_records_from_items(basket.items));
  if (!saved) return std::unexpected(persistence::format_store_error(saved.error()));
  return basket;
}

}  // namespace tallowbee::backend

namespace tallowbee::commands::storage {
namespace {

using backend::BackendState;

std::unexpected<CommandError> failed(std::string message) {
  return std::unexpected(CommandError{std::move(message)});
}

std::expected<void, std::string> store_basket(persistence::StateStore& store,
                                              const CleanupBasket& basket) {
  auto saved = persistence::save_basket_records(store, backend::basket_records_from_items(basket.items));
  if (!saved) return std::unexpected(persistence::format_store_error(saved.error()));
  return {};
}

// The folder path alone decides the scope; the pin id plays no part in it.
backend::ScanScope scope_of(const ScanSource& source) {
  return source.folder_path ? backend::ScanScope::PinnedFolder : backend::ScanScope::Drive;
}

// What one started scan carries: its sink, its recorder and the tracker behind the sink.
struct ScanCallables {
  std::shared_ptr<backend::ScanTelemetryTracker> tracker;
  backend::ProgressSink sink;
  backend::CompletionRecorder recorder;
};

// Has to run before the scan starts, since the backend is given the sink and the recorder at that
// moment. The tracker is shared between the sink and the caller, who needs it for
// mark_scan_started once the scan id is known.
ScanCallables scan_callables(const ScanSource& source, persistence::ScanLocation location,
                             ChannelSender<ScanProgress> channel, BackendState& state,
                             backend::TelemetryRecorder& telemetry) {
  auto tracker = std::make_shared<backend::ScanTelemetryTracker>(telemetry, scope_of(source));
  // The forwarder carries the source and the channel itself, so that it can create the route when
  // a snapshot arrives before register_scan_route has run.
  auto forwarder = std::make_shared<backend::ScanProgressForwarder>(source, state.scan_routes(),
                                                                    std::move(channel));
  backend::ScanProgressSink sink(std::move(forwarder), tracker);
  backend::ScanCompletionRecorder recorder(std::move(location), state.store(), state.scan_routes());
  return {std::move(tracker), std::move(sink), std::move(recorder)};
}

// The demo world's basket follows each new demo scan.
std::expected<void, std::string> bring_demo_basket_to(BackendState& state,
                                                      const std::string& scan_id) {
  auto backend = backend::lock_backend(state);
  if (!backend) return std::unexpected(std::move(backend).error());
  auto store = backend::lock_store(state);
  if (!store) return std::unexpected(std::move(store).error());
  // A basket that was already set up is resolved again for the new scan id; otherwise the seed for
  // that scan becomes the basket.
  std::expected<CleanupBasket, std::string> basket =
      (*store)->basket.initialized
          ? backend::load_cleanup_basket(**backend, scan_id, **store)
          : (*backend)->seed_basket(scan_id);
  if (!basket) return std::unexpected(std::move(basket).error());
  return store_basket(**store, *basket);
}

}  // namespace

Outcome<std::vector<DriveSummary>> list_drives(BackendState& state) {
  auto listings = backend::list_drive_listings(state);
  if (!listings) return failed(std::move(listings).error());
  // The store is locked only once the listings are there, so this function does not hold it while
  // they are gathered.
  auto store = backend::lock_store(state);
  if (!store) return failed(std::move(store).error());
  return backend::attach_last_scan(std::move(*listings), **store);
}

Outcome<StartScanResponse> start_scan(StartScanRequest request,
                                      ChannelSender<ScanProgress> on_progress, BackendState& state,
                                      backend::TelemetryRecorder& telemetry) {
  // The lambda bounds the locks: they end with it, and the callables below are built without them.
  std::expected<backend::ResolvedSource, std::string> resolved = [&] {
    auto backend = backend::lock_backend(state);
    if (!backend) return std::expected<backend::ResolvedSource, std::string>(
        std::unexpected(std::move(backend).error()));
    auto store = backend::lock_store(state);
    if (!store) return std::expected<backend::ResolvedSource, std::string>(
        std::unexpected(std::move(store).error()));
    auto found = backend::resolve_source_location(**backend, (*store)->preferences.pinned_folders,
                                                  request.target);
    store->release();
    return found;
  }();
  if (!resolved) return failed(std::move(resolved).error());

  ScanSource source;
  source.drive_id = resolved->drive_id;
  // The source that goes to the page gets the display text, while the backend is given the
  // resolved folder unchanged.
  if (resolved->folder) source.folder_path = backend::shown_text(*resolved->folder);
  // The pin id is kept only when the request named a pin; drop_pin_routes later finds the routes
  // of that pin by it.
  if (const auto* pin = std::get_if<SourceRef::PinnedFolder>(&request.target.value)) {
    source.pin_id = pin->pin_id;
  }
  // The location is cloned and the channel copied, because both are needed again after the start,
  // for record_scan_location and register_scan_route.
  auto callables = scan_callables(source, persistence::clone_scan_location(resolved->location),
                                  on_progress, state, telemetry);

  std::expected<StartScanResponse, std::string> started = [&] {
    auto backend = backend::lock_backend(state);
    if (!backend) return std::expected<StartScanResponse, std::string>(
        std::unexpected(std::move(backend).error()));
    auto answer = (*backend)->start_scan({resolved->drive_id, resolved->folder}, callables.sink,
                                         callables.recorder);
    // Only a refusal by the backend itself is counted here; failing to get the lock returns
    // earlier, without telemetry.
    if (!answer) telemetry.record_scan_coordinator_failure("start_scan", "scan_start_failed");
    return answer;
  }();
  if (!started) return failed(std::move(started).error());

  // The scan may already be running, or even finished, by now. The tracker holds an early end back
  // until this call, so that the start is reported before the finish.
  callables.tracker->mark_scan_started(started->scan_id);
  // If a snapshot came first, its route already exists and this call leaves it alone, so newer
  // progress is not reset to Queued.
  backend::register_scan_route(state, started->scan_id, std::move(source), std::move(on_progress));
  // rescan_path depends on this entry: it looks the location up by scan id and fails for an id
  // that has none.
  auto recorded = backend::record_scan_location(state, started->scan_id,
                                                std::move(resolved->location));
  if (!recorded) return failed(std::move(recorded).error());
  if (state.demo_mode()) {
    auto basket = bring_demo_basket_to(state, started->scan_id);
    if (!basket) return failed(std::move(basket).error());
  }
  return std::move(*started);
}

Outcome<StartScanResponse> rescan_path(RescanPathRequest request,
                                       ChannelSender<ScanProgress> on_progress, BackendState& state,
                                       backend::TelemetryRecorder& telemetry) {
  auto location = backend::scan_location(state, request.scan_id);
  if (!location) return failed(std::move(location).error());
  // A missing route does not stop the rescan, because the location comes from a separate map; an
  // empty source takes its place.
  ScanSource source = backend::scan_route_source(state, request.scan_id).value_or(ScanSource{});
  auto callables = scan_callables(source, persistence::clone_scan_location(*location), on_progress,
                                  state, telemetry);
  std::expected<StartScanResponse, std::string> started = [&] {
    auto backend = backend::lock_backend(state);
    if (!backend) return std::expected<StartScanResponse, std::string>(
        std::unexpected(std::move(backend).error()));
    auto answer = (*backend)->rescan_path(request, callables.sink, callables.recorder);
    if (!answer) telemetry.record_scan_coordinator_failure("rescan_path", "rescan_start_failed");
    return answer;
  }();
  if (!started) return failed(std::move(started).error());
  callables.tracker->mark_scan_started(started->scan_id);
  backend::register_scan_route(state, started->scan_id, std::move(source), std::move(on_progress));
  // The new id gets the same location as the old one, so that a rescan can itself be rescanned.
  auto recorded = backend::record_scan_location(state, started->scan_id, std::move(*location));
  if (!recorded) return failed(std::move(recorded).error());
  return std::move(*started);
}

Outcome<std::vector<ScanListing>> list_scans(BackendState& state) {
  return backend::list_scans(state);
}

Outcome<ScanProgress> subscribe_scan_progress(std::string scan_id,
                                              ChannelSender<ScanProgress> on_progress,
                                              BackendState& state) {
  auto progress = backend::subscribe_scan_progress(state, scan_id, std::move(on_progress));
  if (!progress) return failed(std::move(progress).error());
  return std::move(*progress);
}

Outcome<bool> cancel_scan(std::string scan_id, BackendState& state) {
  auto backend = backend::lock_backend(state);
  if (!backend) return failed(std::move(backend).error());
  auto cancelled = (*backend)->cancel_scan(scan_id);
  if (!cancelled) return failed(std::move(cancelled).error());
  return *cancelled;
}

Outcome<ScanResult> get_scan_result(std::string scan_id, std::optional<std::uint64_t> focus_id,
                                    BackendState& state) {
  // The lambda gives the backend lock back before read_backend is asked for, so the pages are not
  // added under it.
  auto result = [&]() -> backend::Answer<ScanResult> {
    auto backend = backend::lock_backend(state);
    if (!backend) return std::unexpected(std::move(backend).error());
    return (*backend)->get_scan_result(scan_id, focus_id);
  }();
  if (!result) return failed(std::move(result).error());
  // The pages of the largest folders are most of a large answer: read beside the map's
  // children reads instead of holding them up.
  auto reader = backend::read_backend(state);
  if (!reader) return failed(std::move(reader).error());
  (*reader)->add_map_pages(*result, focus_id);
  return std::move(*result);
}

Outcome<FolderChildrenPage> get_folder_children(FolderChildrenRequest request,
                                                BackendState& state) {
  // A read of one folder: the map's requests for several folders run side by side.
  auto backend = backend::read_backend(state);
  if (!backend) return failed(std::move(backend).error());
  auto page = (*backend)->folder_children(request);
  if (!page) return failed(std::move(page).error());
  return std::move(*page);
}

Outcome<CleanupBasket> get_cleanup_basket(std::string scan_id, BackendState& state) {
  auto backend = backend::lock_backend(state);
  if (!backend) return failed(std::move(backend).error());
  auto store = backend::lock_store(state);
  if (!store) return failed(std::move(store).error());
  // The seed is asked for even when the stored basket rules: it refuses an unknown scan.
  auto seed = (*backend)->seed_basket(scan_id);
  if (!seed) return failed(std::move(seed).error());
  // The flag decides, not the number of records: an initialized basket that holds nothing is not
  // filled from the seed again.
  if ((*store)->basket.initialized) {
    auto loaded = backend::load_cleanup_basket(**backend, scan_id, **store);
    if (!loaded) return failed(std::move(loaded).error());
    return std::move(*loaded);
  }
  auto saved = store_basket(**store, *seed);
  if (!saved) return failed(std::move(saved).error());
  return std::move(*seed);
}

Outcome<BasketUpdate> add_to_cleanup_basket(BasketAddRequest request, BackendState& state,
                                            backend::TelemetryRecorder& telemetry) {
  // Each form of the request carries a scan_id, so one generic visitor serves them all; a new form
  // without that member would not compile.
  const std::string scan_id = std::visit([](const auto& r) { return r.scan_id; }, request.value);
  auto backend = backend::lock_backend(state);
  if (!backend) return failed(std::move(backend).error());
  auto store = backend::lock_store(state);
  if (!store) return failed(std::move(store).error());
  // The first add to an untouched basket saves the seed beforehand, so that the new item joins the
  // seeded ones instead of replacing them.
  if (!(*store)->basket.initialized) {
    auto seed = (*backend)->seed_basket(scan_id);
    if (!seed) return failed(std::move(seed).error());
    auto saved = store_basket(**store, *seed);
    if (!saved) return failed(std::move(saved).error());
  }
  auto records = (*store)->basket.records;
  // The count has to be read before the records are moved into add_to_basket, as the vector's
  // contents are unspecified afterwards.
  const std::size_t before = records.size();
  auto update = (*backend)->add_to_basket(request, std::move(records));
  if (!update) return failed(std::move(update).error());
  auto saved = store_basket(**store, update->basket);
  if (!saved) return failed(std::move(saved).error());
  // Only the step from empty to filled counts as a plan started: going from 0 records to 2 items
  // is recorded, going from 2 to 3 is not. An add that leaves the basket empty is not recorded
  // either.
  if (before == 0 && !update->basket.items.empty()) {
    telemetry.record_product_event(backend::ProductEvent::CleanupPlanStarted);
  }
  return std::move(*update);
}

Outcome<CleanupBasket> remove_from_cleanup_basket(BasketRemoveRequest request,
                                                  BackendState& state) {
  auto backend = backend::lock_backend(state);
  if (!backend) return failed(std::move(backend).error());
  auto store = backend::lock_store(state);
  if (!store) return failed(std::move(store).error());
  // Nothing is seeded here: the removal works on the stored records as they are, and the basket
  // that remains then overwrites them.
  auto basket = (*backend)->remove_from_basket(request, (*store)->basket.records);
  if (!basket) return failed(std::move(basket).error());
  auto saved = store_basket(**store, *basket);
  if (!saved) return failed(std::move(saved).error());
  return std::move(*basket);
}

Outcome<CleanupBasket> clear_cleanup_basket(std::string scan_id, BackendState& state) {
  auto backend = backend::lock_backend(state);
  if (!backend) return failed(std::move(backend).error());
  auto store = backend::lock_store(state);
  if (!store) return failed(std::move(store).error());
  // The backend is asked first, so that a refusal leaves the saved records in place. After that an
  // empty list is written directly, whatever the returned basket holds.
  auto basket = (*backend)->clear_basket(scan_id);
  if (!basket) return failed(std::move(basket).error());
  auto saved = persistence::save_basket_records(**store, {});
  if (!saved) return failed(persistence::format_store_error(saved.error()));
  return std::move(*basket);
}

}  // namespace tallowbee::commands::storage
