/*
 * Forwards each report to the matching telemetry::record function, passing the shared state_
 * along. The methods keep nothing themselves and return nothing, so callers learn nothing about
 * the outcome.
 */
#include "tallowbee/commands/command_reports.h"

#include "tallowbee/telemetry/diagnostics.h"

namespace tallowbee::commands {

using telemetry::TelemetryOperation;

void TelemetryCommandReports::worker_duration(double elapsed_millis) {
  telemetry::record_inspection_worker_duration(state_, elapsed_millis);
}

void TelemetryCommandReports::worker_failure(std::string_view code) {
  telemetry::record_inspection_failure(state_, code);
}

// The operation and the command name are fixed here, so the caller supplies only the code. The
// name has to stay equal to the one in the command table.
void TelemetryCommandReports::inspection_command_failure(std::string_view code) {
  telemetry::record_command_failure(state_, TelemetryOperation::inspection_worker,
                                    "get_item_inspection", code);
}

void TelemetryCommandReports::elevation_failure(std::string_view code) {
  telemetry::record_elevation_failure(state_, code);
}

void TelemetryCommandReports::elevation_rescan_duration(double elapsed_millis) {
  telemetry::record_elevation_rescan_duration(state_, elapsed_millis);
}

void TelemetryCommandReports::scan_coordinator_failure(std::string_view command,
                                                       std::string_view code) {
  telemetry::record_scan_coordinator_failure(state_, command, code);
}

}  // namespace tallowbee::commands
