// An update reporter for tests: it keeps every call, in order, as one line of text,
//   "command_failure update_check check_for_update manifest_invalid",
//   "dependency_failure update_download update_server provider_non_2xx",
//   "update.check", "update.download", "update_offered manual",
//   "update_download_finished failed", "update_install_started nsis".
// Calls arrive from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/update/update_telemetry.h"

namespace tallowbee::update {

class SpyUpdateTelemetry final : public UpdateTelemetry {
 public:
  void record_command_failure(UpdateOperation operation, std::string_view command,
                              std::string_view code) override;
  void record_dependency_failure(UpdateOperation operation, std::string_view provider,
                                 std::string_view code) override;
  void record_update_check_duration(double milliseconds) override;
  void record_update_download_duration(double milliseconds) override;
  void record_update_offered(commands::UpdateTrigger trigger) override;
  void record_update_download_finished(DownloadOutcome outcome) override;
  void record_update_install_started(commands::UpdateInstaller installer) override;
  std::function<void()> before_exit_hook() override;

  std::vector<std::string> calls() const;
  std::vector<double> durations() const;
  int hook_runs() const;
  void clear();

 private:
  void add(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<double> durations_;
  int hook_runs_ = 0;
};

}  // namespace tallowbee::update
