// What the shell hands the telemetry, update and cleanup bodies besides their states: the
// deletion's reporter over the telemetry state, the updater built from the application
// configuration, and the file manager that shows a basket item.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tallowbee/cleanup/deletion.h"
#include "tallowbee/shell/app.h"
#include "tallowbee/telemetry/telemetry_state.h"
#include "tallowbee/update/checks.h"

namespace tallowbee::shell {

// Reports a deletion through the telemetry state: demo mode and refused consent send nothing.
class DeletionReporter final : public cleanup::DeletionTelemetry {
 public:
  explicit DeletionReporter(const telemetry::TelemetryState& telemetry) : telemetry_(telemetry) {}
  void record_deletion_batch_duration(double milliseconds) override;
  void record_command_failure(std::string_view command, std::string_view code) override;
  void record_deletion_finished(std::string_view method, std::string_view outcome) override;

 private:
  const telemetry::TelemetryState& telemetry_;
};

// The updater of the configuration: its catalogue addresses, public key and version.
update::UpdaterFactory configured_updater(const App& app);

}  // namespace tallowbee::shell
