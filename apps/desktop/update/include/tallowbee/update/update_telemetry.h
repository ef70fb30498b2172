// What the update subsystem reports to analytics and diagnostics. The shell implements it
// over the telemetry state; the update code only calls. No call fails or changes a command's
// result: consent and the repeat limit decide what leaves the machine, behind this interface.
// Calls arrive from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "tallowbee/commands/update.h"

namespace tallowbee::update {

enum class UpdateOperation : std::uint8_t { update_check, update_download, update_install };

std::string_view operation_name(UpdateOperation operation);

enum class DownloadOutcome : std::uint8_t { completed = 0, failed = 1 };

class UpdateTelemetry {
 public:
  virtual ~UpdateTelemetry() = default;
  // A diagnostic failure of the surface "command_failure", level error.
  virtual void record_command_failure(UpdateOperation operation, std::string_view command,
                                      std::string_view code) = 0;
  // A failure of an outside provider, level warning.
  virtual void record_dependency_failure(UpdateOperation operation, std::string_view provider,
                                         std::string_view code) = 0;
  // The measurements "update.check" and "update.download", in milliseconds.
  virtual void record_update_check_duration(double milliseconds) = 0;
  virtual void record_update_download_duration(double milliseconds) = 0;
  // The product events `update_offered`, `update_download_finished`, `update_install_started`.
  virtual void record_update_offered(commands::UpdateTrigger trigger) = 0;
  virtual void record_update_download_finished(DownloadOutcome outcome) = 0;
  virtual void record_update_install_started(commands::UpdateInstaller installer) = 0;
  // What the updater runs just before it starts an installer: flush diagnostics, clean up.
  virtual std::function<void()> before_exit_hook() = 0;
};

class NoopUpdateTelemetry final : public UpdateTelemetry {
 public:
  void record_command_failure(UpdateOperation, std::string_view, std::string_view) override {}
  void record_dependency_failure(UpdateOperation, std::string_view, std::string_view) override {}
  void record_update_check_duration(double) override {}
  void record_update_download_duration(double) override {}
  void record_update_offered(commands::UpdateTrigger) override {}
  void record_update_download_finished(DownloadOutcome) override {}
  void record_update_install_started(commands::UpdateInstaller) override {}
  std::function<void()> before_exit_hook() override { return [] {}; }
};

}  // namespace tallowbee::update
