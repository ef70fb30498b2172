/*
 * Forwards the back end's scan, duration, failure and product-event calls to the free recording
 * functions, passing this state along. Scopes and outcomes are first translated into the
 * catalogue's enumerations, while ids, durations and codes go through unchanged. Nothing is
 * returned, so the back end cannot tell whether a report was taken.
 */
#include "tallowbee/backend/telemetry_recorder.h"
#include "tallowbee/telemetry/diagnostics.h"
#include "tallowbee/telemetry/telemetry_state.h"

// The back end's calls, mapped onto the catalogue; the enumerations share their order.
namespace tallowbee::telemetry {
namespace {

// Any scope other than Drive counts as a pinned folder, so a new back-end scope would be reported
// as one until it is mapped here.
product_telemetry::ScanScope catalogue_scope(backend::ScanScope scope) {
  return scope == backend::ScanScope::Drive ? product_telemetry::ScanScope::drive
                                            : product_telemetry::ScanScope::pinned_folder;
}

product_telemetry::ScanOutcome catalogue_outcome(backend::ScanOutcome outcome) {
  switch (outcome) {
    case backend::ScanOutcome::Completed: return product_telemetry::ScanOutcome::completed;
    case backend::ScanOutcome::Cancelled: return product_telemetry::ScanOutcome::cancelled;
    case backend::ScanOutcome::Failed: return product_telemetry::ScanOutcome::failed;
    case backend::ScanOutcome::Stale: return product_telemetry::ScanOutcome::stale;
  }
  // Reached only by a value outside the named cases; without a default label the compiler can warn
  // when an enumerator is added.
  return product_telemetry::ScanOutcome::failed;
}

}  // namespace

void TelemetryState::record_scan_started(std::string_view scan_id, backend::ScanScope scope) {
  // The qualifier is needed: inside a member, the bare name finds the member itself and hides the
  // free function.
  telemetry::record_scan_started(*this, scan_id, catalogue_scope(scope));
}

void TelemetryState::record_scan_finished(std::string_view scan_id, backend::ScanScope scope,
                                          backend::ScanOutcome outcome) {
  telemetry::record_scan_finished(*this, scan_id, catalogue_scope(scope),
                                  catalogue_outcome(outcome));
}

void TelemetryState::record_scan_run_duration(double milliseconds) {
  telemetry::record_scan_run_duration(*this, milliseconds);
}

void TelemetryState::record_scan_coordinator_failure(std::string_view command,
                                                     std::string_view code) {
  telemetry::record_scan_coordinator_failure(*this, command, code);
}

void TelemetryState::record_product_event(backend::ProductEvent event) {
  // The back end reports only the one event without parameters.
  if (event == backend::ProductEvent::CleanupPlanStarted) {
    telemetry::record_product_event(*this, product_telemetry::ProductEvent::cleanup_plan_started());
  }
}

}  // namespace tallowbee::telemetry
