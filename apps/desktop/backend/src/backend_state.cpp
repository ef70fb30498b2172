/*
 * Builds the one state object that commands share and hands out its storage back end and its
 * store, each behind its own lock. A real back end that cannot be built does not stop startup: its
 * error text is kept, and lock_backend and read_backend answer it from then on. A store that
 * cannot be opened is replaced by one in memory. The lookups take the back-end lock for one call
 * and give it back on return.
 */
#include "tallowbee/backend/backend_state.h"

#include <chrono>
#include <cstdio>

#include "tallowbee/backend/fault.h"
#include "tallowbee/backend/real_backend.h"
#include "tallowbee/persistence/files.h"

namespace tallowbee::backend {
namespace {

void print_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

// The backend may be null when startup_error is set. The store and the routes are shared because
// the closures of a running scan own them too.
BackendState::BackendState(std::optional<std::string> startup_error,
                           std::unique_ptr<StorageBackend> backend, persistence::StateStore store,
                           bool demo_mode)
    : startup_error_(std::move(startup_error)),
      store_(std::make_shared<StoreLock>(kStoreUnavailableText.data(), std::move(store))),
      scan_routes_(std::make_shared<ScanRouteRegistry>()),
      backend_(kBackendUnavailableText.data(), std::move(backend)),
      demo_mode_(demo_mode) {}

std::unique_ptr<BackendState> BackendState::create(const StartupEnvironment& environment,
                                                   std::optional<std::string> application_data_dir,
                                                   BackendFactories factories) {
  // Demo mode returns here, so no data folder is chosen and no store is opened on this path.
  if (environment.demo) {
    auto demo = factories.demo ? factories.demo()
                               : std::expected<std::unique_ptr<BackendState>, std::string>(
                                     std::unexpected(std::string("no scenario was given")));
    // The scenario's own text says what broke.
    if (!demo) raise_backend_fault(std::string(kDemoMustBuildText) + ": " + demo.error());
    // Relies on raise_backend_fault not returning: a failed result holds no state to move out.
    return std::move(*demo);
  }
  // The acceptance folder wins over the application's; with neither, the store stays in memory.
  std::optional<std::string> data_dir = environment.acceptance_data_dir
                                            ? environment.acceptance_data_dir
                                            : std::move(application_data_dir);

  // The back end is built before the store is opened.
  std::optional<std::string> startup_error;
  std::unique_ptr<StorageBackend> backend;
  // Both arms of the conditional need one type, so the lambda rewraps the concrete back end as a
  // StorageBackend pointer.
  auto built = factories.real ? factories.real() : [] {
    auto real = RealBackend::create();
    if (!real) return std::expected<std::unique_ptr<StorageBackend>, std::string>(
        std::unexpected(std::move(real).error()));
    return std::expected<std::unique_ptr<StorageBackend>, std::string>(std::move(*real));
  }();
  if (built) {
    backend = std::move(*built);
  } else {
    startup_error = std::move(built).error();
  }

  // Replaced only after a successful open, so a failure below still leaves a usable store.
  persistence::StateStore store = persistence::in_memory_store();
  if (data_dir) {
    auto opened = persistence::open_store(*data_dir);
    if (opened) {
      // Files set aside do not fail the open; each one gets its own line.
      for (const auto& path : opened->set_aside_paths) {
        print_line("[persistence] " + path + " could not be read and was set aside");
      }
      store = std::move(opened->store);
    } else {
      print_line("[persistence] " + persistence::format_store_error(opened.error()) +
                 "; pins will not be saved this session");
    }
  }
  return std::make_unique<BackendState>(std::move(startup_error), std::move(backend),
                                        std::move(store), false);
}

std::unique_ptr<BackendState> BackendState::new_demo(std::unique_ptr<StorageBackend> demo,
                                                     persistence::StateStore store) {
  return std::make_unique<BackendState>(std::nullopt, std::move(demo), std::move(store), true);
}

// The startup error is checked first, since the back end is null then and the general text would
// hide the cause. The lock stays held for as long as the caller keeps the guard.
std::expected<BackendGuard, std::string> lock_backend(BackendState& state) {
  if (state.startup_error_) return std::unexpected(*state.startup_error_);
  auto guard = state.backend_.lock_unless_poisoned();
  if (!guard || !**guard) return std::unexpected(std::string(kBackendUnavailableText));
  return BackendGuard(std::move(*guard));
}

// Takes the lock shared, so readers run beside each other but not beside a lock_backend holder.
std::expected<BackendReadGuard, std::string> read_backend(BackendState& state) {
  if (state.startup_error_) return std::unexpected(*state.startup_error_);
  auto guard = state.backend_.lock_shared_unless_poisoned();
  if (!guard || !**guard) return std::unexpected(std::string(kBackendUnavailableText));
  return BackendReadGuard(std::move(*guard));
}

std::expected<StoreGuard, std::string> lock_store(StoreLock& store) {
  auto guard = store.lock_unless_poisoned();
  if (!guard) return std::unexpected(std::string(kStoreUnavailableText));
  return std::move(*guard);
}

// Does not look at the startup error, so the store stays reachable without a back end.
std::expected<StoreGuard, std::string> lock_store(BackendState& state) {
  return lock_store(*state.store());
}

// True describes one moment and reserves nothing. Any status other than Acquired counts as not
// idle.
bool backend_is_idle(BackendState& state) {
  return state.backend_.try_lock().status == base::TryLockStatus::Acquired;
}

std::expected<commands::StorageItem, std::string> lookup_scan_item(
    const commands::ItemRequest& request, BackendState& state) {
  auto backend = lock_backend(state);
  if (!backend) return std::unexpected(std::move(backend).error());
  return (*backend)->scan_item(request.scan_id, request.node_id);
}

std::expected<DiskItem, std::string> lookup_disk_item(const commands::ItemRequest& request,
                                                      BackendState& state) {
  auto backend = lock_backend(state);
  if (!backend) return std::unexpected(std::move(backend).error());
  return (*backend)->disk_item(request.scan_id, request.node_id);
}

std::expected<std::vector<DriveListing>, std::string> list_drive_listings(BackendState& state) {
  auto backend = lock_backend(state);
  if (!backend) return std::unexpected(std::move(backend).error());
  return (*backend)->drives();
}

// The lookup runs before the demo check, so an unknown item in demo mode gets the lookup's own
// error.
std::expected<DiskItem, std::string> resolve_disk_item(const commands::ItemRequest& request,
                                                       BackendState& state) {
  auto item = lookup_disk_item(request, state);
  if (!item) return item;
  if (state.demo_mode()) return std::unexpected(std::string(kDemoNotOnDiskText));
  return item;
}

std::uint64_t now_epoch_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count; cast directly, -1 would become
  // 18446744073709551615.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace tallowbee::backend
