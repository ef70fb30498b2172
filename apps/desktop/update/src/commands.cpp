/*
 * Connects the application's commands to the update functions, adding what only the backend knows:
 * whether demo mode is on, and whether running work forbids an install.
 */
#include "tallowbee/update/commands.h"

#include "tallowbee/backend/scan_routes.h"
#include "tallowbee/update/downloads.h"

namespace tallowbee::commands::update {

namespace updates = tallowbee::update;

Outcome<UpdateStatus> check_for_update(UpdateTrigger trigger,
                                       const updates::UpdaterFactory& updater,
                                       backend::BackendState& backend, updates::UpdateState& state,
                                       updates::UpdateTelemetry& telemetry) {
  return updates::run_update_check(trigger, backend.demo_mode(), state, telemetry, updater);
}

// The result can be dropped because a failure has already been published as a status and recorded
// in telemetry.
void launch_update_check(const updates::UpdaterFactory& updater, backend::BackendState& backend,
                         updates::UpdateState& state, updates::UpdateTelemetry& telemetry) {
  (void)updates::run_update_check(UpdateTrigger::Launch, backend.demo_mode(), state, telemetry,
                                  updater);
}

// The order gives the most specific text: scans and measurements are asked about by name, and a
// backend that is still not idle after that is reported as deleting.
std::optional<std::string> update_install_blocker(backend::BackendState& backend) {
  if (backend::has_running_scan(backend)) return std::string(updates::kScanRunningText);
  if (backend.has_running_measure()) return std::string(updates::kMeasureRunningText);
  if (!backend::backend_is_idle(backend)) return std::string(updates::kDeletionRunningText);
  return std::nullopt;
}

Outcome<NoValue> install_update(backend::BackendState& backend, updates::UpdateState& state,
                                updates::UpdateTelemetry& telemetry) {
  // Asked before the state is touched, so a refused install leaves the status ready and the bytes
  // in place for a later try.
  if (auto blocker = update_install_blocker(backend)) {
    return std::unexpected(CommandError{std::move(*blocker)});
  }
  return updates::install_ready_update(state, telemetry);
}

Outcome<UpdateStatus> download_update(tallowbee::update::UpdateState& state,
                                      tallowbee::update::UpdateTelemetry& telemetry) {
  return tallowbee::update::download_pending_update(state, telemetry);
}

}  // namespace tallowbee::commands::update
