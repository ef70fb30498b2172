#include "command_services.h"

#include "tallowbee/product_telemetry/events.h"
#include "tallowbee/telemetry/diagnostics.h"

namespace tallowbee::shell {
namespace {

using product_telemetry::DeletionMethod;
using product_telemetry::DeletionOutcome;

DeletionOutcome outcome_of(std::string_view outcome) {
  if (outcome == "completed") return DeletionOutcome::completed;
  if (outcome == "partial") return DeletionOutcome::partial;
  if (outcome == "aborted") return DeletionOutcome::aborted;
  return DeletionOutcome::failed;
}

}  // namespace

void DeletionReporter::record_deletion_batch_duration(double milliseconds) {
  telemetry::record_deletion_batch_duration(telemetry_, milliseconds);
}

void DeletionReporter::record_command_failure(std::string_view command, std::string_view code) {
  telemetry::record_command_failure(telemetry_, telemetry::TelemetryOperation::deletion_batch,
                                    command, code);
}

void DeletionReporter::record_deletion_finished(std::string_view method,
                                                std::string_view outcome) {
  const DeletionMethod how =
      method == "permanent" ? DeletionMethod::permanent : DeletionMethod::recycle;
  telemetry::record_product_event(
      telemetry_, product_telemetry::ProductEvent::deletion_finished(how, outcome_of(outcome)));
}

update::UpdaterFactory configured_updater(const App& app) {
  const AppContext& context = app.context();
  update::UpdaterConfig config;
  config.endpoints = context.updater.endpoints;
  config.public_key = context.updater.pubkey;
  config.current_version = context.version_text;
  return update::updater_factory(std::move(config));
}

}  // namespace tallowbee::shell
