// A recorder for tests: it keeps every call, in order, as one line of text,
//   "scan_started scan-1 drive", "scan_finished scan-1 drive 0", "scan.run",
//   "scan_coordinator start_scan scan_start_failed", "product_event 3".
// Calls arrive from the scanner's threads, so it is safe from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/backend/telemetry_recorder.h"

namespace tallowbee::backend {

class SpyTelemetryRecorder final : public TelemetryRecorder {
 public:
  void record_scan_started(std::string_view scan_id, ScanScope scope) override;
  void record_scan_finished(std::string_view scan_id, ScanScope scope,
                            ScanOutcome outcome) override;
  void record_scan_run_duration(double milliseconds) override;
  void record_scan_coordinator_failure(std::string_view command, std::string_view code) override;
  void record_product_event(ProductEvent event) override;

  std::vector<std::string> calls() const;
  std::vector<double> durations() const;

 private:
  void add(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<double> durations_;
};

}  // namespace tallowbee::backend
