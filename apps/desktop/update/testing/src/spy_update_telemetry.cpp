/*
 * Records telemetry calls as text lines so that tests can compare them with an expected list.
 * Every recorder and reader takes mutex_, and the readers return copies, so a test may look while
 * another thread is still reporting. The two duration recorders store a line without its number
 * and keep the number in durations_.
 */
#include "tallowbee/update/spy_update_telemetry.h"

namespace tallowbee::update {

void SpyUpdateTelemetry::record_command_failure(UpdateOperation operation,
                                                std::string_view command, std::string_view code) {
  add("command_failure " + std::string(operation_name(operation)) + " " + std::string(command) +
      " " + std::string(code));
}

void SpyUpdateTelemetry::record_dependency_failure(UpdateOperation operation,
                                                   std::string_view provider,
                                                   std::string_view code) {
  add("dependency_failure " + std::string(operation_name(operation)) + " " +
      std::string(provider) + " " + std::string(code));
}

void SpyUpdateTelemetry::record_update_check_duration(double milliseconds) {
  std::lock_guard lock(mutex_);
  // Both lists grow under one lock, so the durations stay in the same order as their lines in
  // calls_.
  calls_.push_back("update.check");
  durations_.push_back(milliseconds);
}

void SpyUpdateTelemetry::record_update_download_duration(double milliseconds) {
  std::lock_guard lock(mutex_);
  calls_.push_back("update.download");
  durations_.push_back(milliseconds);
}

void SpyUpdateTelemetry::record_update_offered(commands::UpdateTrigger trigger) {
  // Any trigger other than Launch is written as manual; the outcome and installer below are
  // likewise tested against one value.
  add(trigger == commands::UpdateTrigger::Launch ? "update_offered launch"
                                                  : "update_offered manual");
}

void SpyUpdateTelemetry::record_update_download_finished(DownloadOutcome outcome) {
  add(outcome == DownloadOutcome::completed ? "update_download_finished completed"
                                            : "update_download_finished failed");
}

void SpyUpdateTelemetry::record_update_install_started(commands::UpdateInstaller installer) {
  add(installer == commands::UpdateInstaller::Msi ? "update_install_started msi"
                                                  : "update_install_started nsis");
}

std::function<void()> SpyUpdateTelemetry::before_exit_hook() {
  // The hook holds a pointer to this spy, so the spy must outlive whoever keeps the hook.
  return [this] {
    std::lock_guard lock(mutex_);
    ++hook_runs_;
  };
}

std::vector<std::string> SpyUpdateTelemetry::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<double> SpyUpdateTelemetry::durations() const {
  std::lock_guard lock(mutex_);
  return durations_;
}

int SpyUpdateTelemetry::hook_runs() const {
  std::lock_guard lock(mutex_);
  return hook_runs_;
}

// Leaves hook_runs_ as it is, so hook runs count over the spy's whole life.
void SpyUpdateTelemetry::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  durations_.clear();
}

void SpyUpdateTelemetry::add(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace tallowbee::update
