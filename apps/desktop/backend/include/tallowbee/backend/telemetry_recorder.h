// What the back end reports to analytics and diagnostics. The shell implements it over the
// telemetry state; the back end only calls. Every call returns nothing and never fails:
// whether anything leaves the machine is for consent and the repeat limit to decide, behind
// this interface. A scan's calls arrive from the scanner's threads, so implementations are
// safe from any thread, and the recorder a command is handed outlives every scan that command
// starts.
#pragma once

#include <cstdint>
#include <string_view>

namespace tallowbee::backend {

enum class ScanScope : std::uint8_t { Drive, PinnedFolder };

// The outcome codes of a scan's end: completed 0, cancelled 1, failed 2, stale 3.
enum class ScanOutcome : std::uint8_t { Completed = 0, Cancelled = 1, Failed = 2, Stale = 3 };

// The catalogue codes of the product events the back end reports; none has parameters.
enum class ProductEvent : std::uint8_t { CleanupPlanStarted = 3 };

class TelemetryRecorder {
 public:
  virtual ~TelemetryRecorder() = default;
  // `scan_started`, once per scan id.
  virtual void record_scan_started(std::string_view scan_id, ScanScope scope) = 0;
  // `scan_finished`, once per scan id.
  virtual void record_scan_finished(std::string_view scan_id, ScanScope scope,
                                    ScanOutcome outcome) = 0;
  // The measurement "scan.run".
  virtual void record_scan_run_duration(double milliseconds) = 0;
  // One diagnostic failure of the surface "scan_coordinator", operation "scan_run".
  virtual void record_scan_coordinator_failure(std::string_view command,
                                               std::string_view code) = 0;
  virtual void record_product_event(ProductEvent event) = 0;
};

// Records nothing: demo mode, and callers that report nowhere.
class NoopTelemetryRecorder final : public TelemetryRecorder {
 public:
  void record_scan_started(std::string_view, ScanScope) override {}
  void record_scan_finished(std::string_view, ScanScope, ScanOutcome) override {}
  void record_scan_run_duration(double) override {}
  void record_scan_coordinator_failure(std::string_view, std::string_view) override {}
  void record_product_event(ProductEvent) override {}
};

}  // namespace tallowbee::backend
