// Set-up's steps after the back end: the telemetry state built from the stored privacy
// choices, the start-up diagnostics, the failure hook and the update state; and, once the
// states are frozen, the launch-time update check.
#pragma once

#include <chrono>

#include "tallowbee/shell/app.h"

namespace tallowbee::shell {

// Needs the back-end state registered; registers the telemetry state and the update state.
void manage_telemetry_and_update_states(App& app, std::chrono::steady_clock::time_point started);

// The milliseconds from `started` to now, as set-up records them.
double startup_millis(std::chrono::steady_clock::time_point started);

// Outside demo mode, the check as a task of the runtime; nothing waits for it.
void start_launch_update_check(App& app);

}  // namespace tallowbee::shell
