// The bodies of the update commands. Each takes the parameters its command table entry
// declares, in order: the decoded wire arguments, the sending end of a progress channel, and
// the states; the application handle arrives as the updater it builds. The dispatcher binds
// them by name. `update_state` and `subscribe_update_progress` live with the state
// (update_state.h).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/commands/update.h"
#include "tallowbee/update/checks.h"
#include "tallowbee/update/update_state.h"
#include "tallowbee/update/update_telemetry.h"

namespace tallowbee::commands::update {

template <class T>
using Outcome = std::expected<T, CommandError>;

// A check asked for by the page (trigger "manual") or by the launch.
Outcome<UpdateStatus> check_for_update(UpdateTrigger trigger,
                                       const tallowbee::update::UpdaterFactory& updater,
                                       backend::BackendState& backend,
                                       tallowbee::update::UpdateState& state,
                                       tallowbee::update::UpdateTelemetry& telemetry);

// The check that set-up starts once per launch outside demo mode; its result is dropped.
void launch_update_check(const tallowbee::update::UpdaterFactory& updater,
                         backend::BackendState& backend, tallowbee::update::UpdateState& state,
                         tallowbee::update::UpdateTelemetry& telemetry);

Outcome<UpdateStatus> download_update(tallowbee::update::UpdateState& state,
                                      tallowbee::update::UpdateTelemetry& telemetry);

// "Finish or cancel the running Scan first." while a scan is queued or running, else "Wait
// for the Measure to finish." while an elevated rescan runs, else "Wait for the deletion to
// finish." while another command holds the back end; never waits.
std::optional<std::string> update_install_blocker(backend::BackendState& backend);

// The blockers in that order, then the ready update is handed to the installer.
Outcome<NoValue> install_update(backend::BackendState& backend,
                                tallowbee::update::UpdateState& state,
                                tallowbee::update::UpdateTelemetry& telemetry);

}  // namespace tallowbee::commands::update
