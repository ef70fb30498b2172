// What the item inspection and elevated rescan commands report to diagnostics. The telemetry
// state answers through TelemetryCommandReports; while no telemetry state is managed the
// commands report nowhere. Implementations are called from the commands' blocking tasks too.
#pragma once

#include <string_view>

#include "tallowbee/inspection/worker_client.h"
#include "tallowbee/telemetry/telemetry_state.h"

namespace tallowbee::commands {

class CommandReports : public ::tallowbee::inspection::InspectionReports {
 public:
  // Operation "inspection_worker", command "get_item_inspection".
  virtual void inspection_command_failure(std::string_view code) = 0;
  // Operation "elevation_rescan", command "elevated_rescan".
  virtual void elevation_failure(std::string_view code) = 0;
  // The measurement "elevation.rescan".
  virtual void elevation_rescan_duration(double elapsed_millis) = 0;
  virtual void scan_coordinator_failure(std::string_view command, std::string_view code) = 0;
};

class NoCommandReports final : public CommandReports {
 public:
  void worker_duration(double) override {}
  void worker_failure(std::string_view) override {}
  void inspection_command_failure(std::string_view) override {}
  void elevation_failure(std::string_view) override {}
  void elevation_rescan_duration(double) override {}
  void scan_coordinator_failure(std::string_view, std::string_view) override {}
};

// Holds its own copy of the state's shared handles, so a task may keep it.
class TelemetryCommandReports final : public CommandReports {
 public:
  explicit TelemetryCommandReports(telemetry::TelemetryState state) : state_(std::move(state)) {}
  void worker_duration(double elapsed_millis) override;
  void worker_failure(std::string_view code) override;
  void inspection_command_failure(std::string_view code) override;
  void elevation_failure(std::string_view code) override;
  void elevation_rescan_duration(double elapsed_millis) override;
  void scan_coordinator_failure(std::string_view command, std::string_view code) override;

 private:
  telemetry::TelemetryState state_;
};

}  // namespace tallowbee::commands
