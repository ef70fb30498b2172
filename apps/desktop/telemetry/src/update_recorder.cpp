/*
 * Carries the update subsystem's calls from TelemetryState to free functions of the telemetry
 * namespace. Failures go on once operation_of has translated their operation, durations go
 * straight through, and product events are first built with the catalogue's own types. The
 * recording members return nothing, so a caller cannot learn from them whether anything was sent.
 */
#include "tallowbee/telemetry/telemetry_state.h"
#include "tallowbee/telemetry/diagnostics.h"
#include "telemetry_inner.h"

// The update subsystem's calls, mapped onto the diagnostics operations and the catalogue.
namespace tallowbee::telemetry {
namespace {

TelemetryOperation operation_of(update::UpdateOperation operation) {
  switch (operation) {
    case update::UpdateOperation::update_check: return TelemetryOperation::update_check;
    case update::UpdateOperation::update_download: return TelemetryOperation::update_download;
    case update::UpdateOperation::update_install: return TelemetryOperation::update_install;
  }
  // Reached only by a value outside the cases above, such as a cast integer. With no default case,
  // the compiler can warn when a new enumerator lacks a mapping.
  return TelemetryOperation::update_check;
}

}  // namespace

void TelemetryState::record_command_failure(update::UpdateOperation operation,
                                            std::string_view command, std::string_view code) {
  // The telemetry:: prefix is needed: inside a member the bare name finds the member itself, which
  // hides the free function.
  telemetry::record_command_failure(*this, operation_of(operation), command, code);
}

void TelemetryState::record_dependency_failure(update::UpdateOperation operation,
                                               std::string_view provider, std::string_view code) {
  telemetry::record_dependency_failure(*this, operation_of(operation), provider, code);
}

void TelemetryState::record_update_check_duration(double milliseconds) {
  telemetry::record_update_check_duration(*this, milliseconds);
}

void TelemetryState::record_update_download_duration(double milliseconds) {
  telemetry::record_update_download_duration(*this, milliseconds);
}

void TelemetryState::record_update_offered(commands::UpdateTrigger trigger) {
  telemetry::record_product_event(*this, product_telemetry::ProductEvent::update_offered(trigger));
}

void TelemetryState::record_update_download_finished(update::DownloadOutcome outcome) {
  // Two enums in different namespaces share this name. Whatever is not completed counts as failed,
  // so a new outcome on the update side would land there too.
  const auto catalogue = outcome == update::DownloadOutcome::completed
                             ? product_telemetry::DownloadOutcome::completed
                             : product_telemetry::DownloadOutcome::failed;
  telemetry::record_product_event(*this,
                                  product_telemetry::ProductEvent::update_download_finished(catalogue));
}

void TelemetryState::record_update_install_started(commands::UpdateInstaller installer) {
  telemetry::record_product_event(*this,
                                  product_telemetry::ProductEvent::update_install_started(installer));
}

std::function<void()> TelemetryState::before_exit_hook() {
  return telemetry::before_exit_hook(*this, ApplicationHandle{{}, shared_->clean_up_before_exit});
}

}  // namespace tallowbee::telemetry
