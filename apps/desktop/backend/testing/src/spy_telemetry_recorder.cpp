/*
 * Renders each telemetry call as text and appends it under one mutex, which the two readers also
 * take. Most calls go through add; durations are stored as numbers beside their line.
 */
#include "tallowbee/backend/spy_telemetry_recorder.h"

namespace tallowbee::backend {
namespace {

std::string scope_text(ScanScope scope) {
  return scope == ScanScope::Drive ? "drive" : "pinned_folder";
}

}  // namespace

void SpyTelemetryRecorder::record_scan_started(std::string_view scan_id, ScanScope scope) {
  add("scan_started " + std::string(scan_id) + " " + scope_text(scope));
}

void SpyTelemetryRecorder::record_scan_finished(std::string_view scan_id, ScanScope scope,
                                                ScanOutcome outcome) {
  // The outcome is written as its enum number, so reordering the enumerators changes the expected
  // lines.
  add("scan_finished " + std::string(scan_id) + " " + scope_text(scope) + " " +
      std::to_string(static_cast<int>(outcome)));
}

void SpyTelemetryRecorder::record_scan_run_duration(double milliseconds) {
  // Locks here instead of calling add, so that the line and its duration appear together. Calling
  // add under this lock would take a non-recursive mutex twice.
  std::lock_guard lock(mutex_);
  calls_.push_back("scan.run");
  durations_.push_back(milliseconds);
}

void SpyTelemetryRecorder::record_scan_coordinator_failure(std::string_view command,
                                                           std::string_view code) {
  add("scan_coordinator " + std::string(command) + " " + std::string(code));
}

void SpyTelemetryRecorder::record_product_event(ProductEvent event) {
  add("product_event " + std::to_string(static_cast<int>(event)));
}

std::vector<std::string> SpyTelemetryRecorder::calls() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so the caller can inspect it while other threads go on
  // recording.
  return calls_;
}

std::vector<double> SpyTelemetryRecorder::durations() const {
  std::lock_guard lock(mutex_);
  return durations_;
}

void SpyTelemetryRecorder::add(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace tallowbee::backend
