// The telemetry state as the shell hands it to the command bodies: the state itself for the
// telemetry commands, and an adapter over it for each interface another part reports through
// (the back end's recorder, the update subsystem's reporter, the item commands' reports and
// the deletion's reporter), and the consent commands over the back end's store. Telemetry
// knows none of these interfaces; the shell joins them.
// Every adapter holds its own copy of the state's shared handle, so a task may keep it.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/backend/elevated_rescan_command.h"
#include "tallowbee/backend/telemetry_recorder.h"
#include "tallowbee/cleanup/deletion.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/commands/telemetry.h"
#include "tallowbee/inspection/item_inspection_command.h"
#include "tallowbee/telemetry/telemetry_state.h"
#include "tallowbee/update/update_telemetry.h"

namespace tallowbee::shell {

// The back end's calls, mapped onto the catalogue and the diagnostics operations.
class TelemetryBackendRecorder final : public backend::TelemetryRecorder {
 public:
  explicit TelemetryBackendRecorder(telemetry::TelemetryState state) : state_(std::move(state)) {}
  void record_scan_started(std::string_view scan_id, backend::ScanScope scope) override;
  void record_scan_finished(std::string_view scan_id, backend::ScanScope scope,
                            backend::ScanOutcome outcome) override;
  void record_scan_run_duration(double milliseconds) override;
  void record_scan_coordinator_failure(std::string_view command, std::string_view code) override;
  void record_product_event(backend::ProductEvent event) override;

 private:
  telemetry::TelemetryState state_;
};

// The update subsystem's calls, onto the same diagnostics and catalogue.
class TelemetryUpdateReporter final : public update::UpdateTelemetry {
 public:
  explicit TelemetryUpdateReporter(telemetry::TelemetryState state) : state_(std::move(state)) {}
  void record_command_failure(update::UpdateOperation operation, std::string_view command,
                              std::string_view code) override;
  void record_dependency_failure(update::UpdateOperation operation, std::string_view provider,
                                 std::string_view code) override;
  void record_update_check_duration(double milliseconds) override;
  void record_update_download_duration(double milliseconds) override;
  void record_update_offered(commands::UpdateTrigger trigger) override;
  void record_update_download_finished(update::DownloadOutcome outcome) override;
  void record_update_install_started(commands::UpdateInstaller installer) override;
  // Flushes diagnostics for at most 1 s, then runs the shell's clean-up.
  std::function<void()> before_exit_hook() override;

 private:
  telemetry::TelemetryState state_;
};

// What the item inspection and elevated rescan commands report.
class TelemetryCommandReports final : public commands::inspection::ItemInspectionReports,
                                      public commands::elevation::ElevatedRescanReports {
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

// A deletion's reports: demo mode and refused consent send nothing.
class DeletionReporter final : public cleanup::DeletionTelemetry {
 public:
  explicit DeletionReporter(telemetry::TelemetryState state) : state_(std::move(state)) {}
  void record_deletion_batch_duration(double milliseconds) override;
  void record_command_failure(std::string_view command, std::string_view code) override;
  void record_deletion_finished(std::string_view method, std::string_view outcome) override;

 private:
  telemetry::TelemetryState state_;
};

// The managed state of the telemetry commands. The back end's recorder lives as long as the
// state: a scan reports through it after the command that started it has answered.
struct TelemetryServices {
  explicit TelemetryServices(telemetry::TelemetryState telemetry)
      : state(telemetry), backend(telemetry), update(telemetry) {}

  telemetry::TelemetryState state;
  TelemetryBackendRecorder backend;
  TelemetryUpdateReporter update;
};

// The two consent commands as the shell registers them, over the back end's demo flag and
// store lock.
std::expected<commands::TelemetryConsentState, commands::CommandError> telemetry_consent(
    backend::BackendState& state, const telemetry::TelemetryState& telemetry);
std::expected<commands::TelemetryConsentState, commands::CommandError> set_telemetry_consent(
    commands::TelemetryConsentRequest request, backend::BackendState& state,
    const telemetry::TelemetryState& telemetry);

}  // namespace tallowbee::shell
