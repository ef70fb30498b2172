/*
 * Translates reports from the back end, the updater, the commands and the deletion code into the
 * telemetry library's own types and passes them on. The recorder and reporter methods forward to a
 * free telemetry function on the state_ their object holds, with enumerations or text converted
 * first by the small helpers above them. They return no recording error to the caller, so
 * reporting cannot change the outcome of the reported work. The consent functions at the end
 * instead give the command layer a function that locks the store for the length of one step.
 */
#include "tallowbee/shell/telemetry_services.h"

#include <string>

#include "tallowbee/persistence/store.h"
#include "tallowbee/product_telemetry/events.h"
#include "tallowbee/telemetry/commands.h"
#include "tallowbee/telemetry/diagnostics.h"

namespace tallowbee::shell {
namespace {

using product_telemetry::ProductEvent;
using telemetry::TelemetryOperation;

// The back end's enumerations share the catalogue's order.
product_telemetry::ScanScope catalogue_scope(backend::ScanScope scope) {
  // Drive is the one scope tested by name. A scope added to the back end would be counted as
  // pinned_folder until it gets a branch here.
  return scope == backend::ScanScope::Drive ? product_telemetry::ScanScope::drive
                                            : product_telemetry::ScanScope::pinned_folder;
}

product_telemetry::ScanOutcome catalogue_outcome(backend::ScanOutcome outcome) {
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point here when one is added.
  switch (outcome) {
    case backend::ScanOutcome::Completed: return product_telemetry::ScanOutcome::completed;
    case backend::ScanOutcome::Cancelled: return product_telemetry::ScanOutcome::cancelled;
    case backend::ScanOutcome::Failed: return product_telemetry::ScanOutcome::failed;
    case backend::ScanOutcome::Stale: return product_telemetry::ScanOutcome::stale;
  }
  // Reached only by a value outside the cases, such as one made by a cast. It counts as failed,
  // since running off the end of a function that returns a value is undefined.
  return product_telemetry::ScanOutcome::failed;
}

// Gives each updater step its telemetry operation, so that check, download and install failures
// are filed apart.
TelemetryOperation operation_of(update::UpdateOperation operation) {
  switch (operation) {
    case update::UpdateOperation::update_check: return TelemetryOperation::update_check;
    case update::UpdateOperation::update_download: return TelemetryOperation::update_download;
    case update::UpdateOperation::update_install: return TelemetryOperation::update_install;
  }
  // A value outside the cases is filed under update_check, the first step.
  return TelemetryOperation::update_check;
}

// Compares the whole text, case included: "partial" gives partial, while "Partial", an empty text
// or an unknown word ends as failed. A new outcome word therefore counts as a failure until it has
// a line here.
product_telemetry::DeletionOutcome deletion_outcome_of(std::string_view outcome) {
  using product_telemetry::DeletionOutcome;
  if (outcome == "completed") return DeletionOutcome::completed;
  if (outcome == "partial") return DeletionOutcome::partial;
  if (outcome == "aborted") return DeletionOutcome::aborted;
  return DeletionOutcome::failed;
}

// Wraps store access as a function that the consent commands can call when they need it. The
// function keeps a reference to state, so it must not outlive the BackendState.
commands::telemetry::WithStore locked_store(backend::BackendState& state) {
  return [&state](const std::function<void(persistence::StateStore&)>& step)
             -> std::expected<void, std::string> {
    // store lives until this call returns, so the step runs while it is held. The step must not
    // keep the reference it gets.
    auto store = backend::lock_store(state);
    // On failure the error text goes back and the step has not run, so the caller must not count
    // on anything the step would have set.
    if (!store) return std::unexpected(store.error());
    step(**store);
    // Success says only that the step ran. The step returns nothing, so its results must leave
    // through what it captured.
    return {};
  };
}

}  // namespace

void TelemetryBackendRecorder::record_scan_started(std::string_view scan_id,
                                                   backend::ScanScope scope) {
  telemetry::record_scan_started(state_, scan_id, catalogue_scope(scope));
}

// Scope and outcome are translated independently: a cancelled drive scan is recorded as drive and
// cancelled.
void TelemetryBackendRecorder::record_scan_finished(std::string_view scan_id,
                                                    backend::ScanScope scope,
                                                    backend::ScanOutcome outcome) {
  telemetry::record_scan_finished(state_, scan_id, catalogue_scope(scope),
                                  catalogue_outcome(outcome));
}

void TelemetryBackendRecorder::record_scan_run_duration(double milliseconds) {
  telemetry::record_scan_run_duration(state_, milliseconds);
}

void TelemetryBackendRecorder::record_scan_coordinator_failure(std::string_view command,
                                                               std::string_view code) {
  telemetry::record_scan_coordinator_failure(state_, command, code);
}

// Other events are dropped without an error, so a new back-end event records nothing until it has
// a branch here.
void TelemetryBackendRecorder::record_product_event(backend::ProductEvent event) {
  // The back end reports only the one event without parameters.
  if (event == backend::ProductEvent::CleanupPlanStarted) {
    telemetry::record_product_event(state_, ProductEvent::cleanup_plan_started());
  }
}

// The operation only chooses where the failure is filed; command and code pass through unchanged.
void TelemetryUpdateReporter::record_command_failure(update::UpdateOperation operation,
                                                     std::string_view command,
                                                     std::string_view code) {
  telemetry::record_command_failure(state_, operation_of(operation), command, code);
}

// Names the provider that failed where record_command_failure names the command.
void TelemetryUpdateReporter::record_dependency_failure(update::UpdateOperation operation,
                                                        std::string_view provider,
                                                        std::string_view code) {
  telemetry::record_dependency_failure(state_, operation_of(operation), provider, code);
}

void TelemetryUpdateReporter::record_update_check_duration(double milliseconds) {
  telemetry::record_update_check_duration(state_, milliseconds);
}

void TelemetryUpdateReporter::record_update_download_duration(double milliseconds) {
  telemetry::record_update_download_duration(state_, milliseconds);
}

// The trigger needs no conversion, because the catalogue's event takes the command layer's type
// directly. The installer below is passed the same way.
void TelemetryUpdateReporter::record_update_offered(commands::UpdateTrigger trigger) {
  telemetry::record_product_event(state_, ProductEvent::update_offered(trigger));
}

void TelemetryUpdateReporter::record_update_download_finished(update::DownloadOutcome outcome) {
  // The catalogue has its own outcome type, so this one is converted. Every value but completed
  // counts as failed.
  const auto catalogue = outcome == update::DownloadOutcome::completed
                             ? product_telemetry::DownloadOutcome::completed
                             : product_telemetry::DownloadOutcome::failed;
  telemetry::record_product_event(state_, ProductEvent::update_download_finished(catalogue));
}

void TelemetryUpdateReporter::record_update_install_started(commands::UpdateInstaller installer) {
  telemetry::record_product_event(state_, ProductEvent::update_install_started(installer));
}

// Hands out the state's hook without running it; when to call it is up to the caller.
std::function<void()> TelemetryUpdateReporter::before_exit_hook() {
  return state_.before_exit_hook();
}

void TelemetryCommandReports::worker_duration(double elapsed_millis) {
  telemetry::record_inspection_worker_duration(state_, elapsed_millis);
}

void TelemetryCommandReports::worker_failure(std::string_view code) {
  telemetry::record_inspection_failure(state_, code);
}

// The operation and the command name are fixed here, so the caller supplies just the code.
// worker_failure goes to a different telemetry function, so the two are not interchangeable.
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

// Ends in the same telemetry function as the back-end recorder's method, so coordinator failures
// take one form whichever side reports them.
void TelemetryCommandReports::scan_coordinator_failure(std::string_view command,
                                                       std::string_view code) {
  telemetry::record_scan_coordinator_failure(state_, command, code);
}

void DeletionReporter::record_deletion_batch_duration(double milliseconds) {
  telemetry::record_deletion_batch_duration(state_, milliseconds);
}

// Files the failure under deletion_batch whatever the command is.
void DeletionReporter::record_command_failure(std::string_view command, std::string_view code) {
  telemetry::record_command_failure(state_, TelemetryOperation::deletion_batch, command, code);
}

// Both values arrive as text and neither is rejected. "permanent" with "partial" records permanent
// and partial; an unknown method with an unknown outcome records recycle and failed.
void DeletionReporter::record_deletion_finished(std::string_view method,
                                                std::string_view outcome) {
  const auto how = method == "permanent" ? product_telemetry::DeletionMethod::permanent
                                         : product_telemetry::DeletionMethod::recycle;
  telemetry::record_product_event(
      state_, ProductEvent::deletion_finished(how, deletion_outcome_of(outcome)));
}

// Passes a way to reach the store instead of a locked store, so the command decides when the lock
// is taken and for how long.
std::expected<commands::TelemetryConsentState, commands::CommandError> telemetry_consent(
    backend::BackendState& state, const telemetry::TelemetryState& telemetry) {
  return commands::telemetry::telemetry_consent(locked_store(state), telemetry);
}

// Also passes the demo flag, read at the time of the call, which reading the consent does not
// need.
std::expected<commands::TelemetryConsentState, commands::CommandError> set_telemetry_consent(
    commands::TelemetryConsentRequest request, backend::BackendState& state,
    const telemetry::TelemetryState& telemetry) {
  return commands::telemetry::set_telemetry_consent(request, locked_store(state),
                                                    state.demo_mode(), telemetry);
}

}  // namespace tallowbee::shell
