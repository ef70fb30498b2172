// The bodies of the update commands. Each takes the parameters its command table entry
// declares, in order: the decoded wire arguments, the sending end of a progress channel, and
// the states; the application handle arrives as the updater it builds. The dispatcher binds
// them by name. `update_state` and `subscribe_update_progress` live with the state
// (update_state.h).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/commands/update.h"
#include "tallowbee/update/checks.h"
#include "tallowbee/update/update_state.h"
#include "tallowbee/update/update_telemetry.h"

namespace tallowbee::commands::update {

template <class T>
using Outcome = std::expected<T, CommandError>;

Outcome<UpdateStatus> download_update(tallowbee::update::UpdateState& state,
                                      tallowbee::update::UpdateTelemetry& telemetry);

}  // namespace tallowbee::commands::update
