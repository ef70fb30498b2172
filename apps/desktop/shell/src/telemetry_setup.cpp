/*
 * Creates the telemetry and update states at start and launches the first update check. A
 * BackendState must be registered before manage_telemetry_and_update_states runs, and that
 * function must run before start_launch_update_check, which looks up the states it registers. When
 * a needed state is missing, both return without an error. Stored consent and demo mode are read
 * once, as the telemetry state is made.
 */
#include "tallowbee/shell/telemetry_setup.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "command_services.h"
#include "tallowbee/backend/backend_state.h"
#include "tallowbee/shell/failure_hook.h"
#include "tallowbee/shell/telemetry_services.h"
#include "tallowbee/telemetry/diagnostics.h"
#include "tallowbee/update/commands.h"
#include "tallowbee/update/update_state.h"

namespace tallowbee::shell {
namespace {

// A store that cannot be locked gives no consent value rather than an error, so the start goes on.
std::optional<persistence::TelemetryConsent> stored_consent(backend::BackendState& state) {
  auto store = backend::lock_store(state);
  if (!store) return std::nullopt;
  return (*store)->preferences.telemetry_consent;
}

telemetry::ApplicationHandle application_handle(App& app) {
  telemetry::ApplicationHandle handle;
  // Keeps a reference to app, so app must outlive each copy of this handle. The result is true
  // whatever became of the event.
  handle.emit = [&app](std::string_view event, std::string payload) {
    app.events().emit(event, payload);
    return true;
  };
  // A null argument makes fflush write out all open output streams.
  handle.clean_up_before_exit = [] { std::fflush(nullptr); };
  return handle;
}

}  // namespace

// Adds whole seconds and the remaining nanoseconds: 2.5 s splits into 2 and 500000000, giving (2 +
// 0.5) * 1000 = 2500.
double startup_millis(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000;
}

void manage_telemetry_and_update_states(App& app, std::chrono::steady_clock::time_point started) {
  backend::BackendState* backend = app.states().find<backend::BackendState>();
  if (backend == nullptr) return;

  // The store lock is released before the back-end lock is tried below.
  auto services = std::make_shared<TelemetryServices>(telemetry::TelemetryState::create(
      application_handle(app), stored_consent(*backend), backend->demo_mode()));
  const telemetry::TelemetryState& state = services->state;
  // The lock is only tried: its result is gone once the condition is evaluated. A failure is
  // recorded and the start continues.
  if (!backend::lock_backend(*backend)) {
    telemetry::record_setup_failure(state, "storage_backend_unavailable");
  }
  telemetry::record_app_startup_duration(state, startup_millis(started));

  // The capture copies the state although the name is a reference, so the hook does not depend on
  // services, which is moved away below.
  install_failure_hook([state](std::string_view kind, std::string_view source) {
    telemetry::record_panic(state,
                            kind == kTextFault ? telemetry::kPanicKindText
                                               : telemetry::kPanicKindOther,
                            source);
  });
  app.states().manage(std::move(services));
  app.states().manage(std::make_shared<update::UpdateState>());
}

void start_launch_update_check(App& app) {
  auto* backend = app.states().find<backend::BackendState>();
  auto* update = app.states().find<update::UpdateState>();
  auto* telemetry = app.states().find<TelemetryServices>();
  if (backend == nullptr || update == nullptr || telemetry == nullptr) return;
  // A demo instance makes no update check at launch.
  if (backend->demo_mode()) return;
  // Runs as a task, so the launch does not wait for it. It holds plain pointers and a reference to
  // app, so these must live until it ends.
  app.runtime().spawn([&app, backend, update, telemetry] {
    commands::update::launch_update_check(configured_updater(app), *backend, *update,
                                          telemetry->update);
  });
}

}  // namespace tallowbee::shell
