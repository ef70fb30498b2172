// What the back end reports to analytics and diagnostics. The telemetry state implements it;
// the back end only calls. Every call returns nothing and never fails: whether anything leaves
// the machine is for consent and the repeat limit to decide, behind this interface. A scan's
// calls arrive from the scanner's threads, so implementations are safe from any thread, and
// the recorder a command is handed outlives every scan that command starts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// Keeps every call, in order, as one line of text, for tests:
//   "scan_started scan-1 drive", "scan_finished scan-1 drive 0", "scan.run",
//   "scan_coordinator start_scan scan_start_failed", "product_event 3".
class SpyTelemetryRecorder final : public TelemetryRecorder {
 public:
  void record_scan_started(std::string_view scan_id, ScanScope scope) override {
    add("scan_started " + std::string(scan_id) + " " + scope_text(scope));
  }
  void record_scan_finished(std::string_view scan_id, ScanScope scope,
                            ScanOutcome outcome) override {
    add("scan_finished " + std::string(scan_id) + " " + scope_text(scope) + " " +
        std::to_string(static_cast<int>(outcome)));
  }
  void record_scan_run_duration(double milliseconds) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("scan.run");
    durations_.push_back(milliseconds);
  }
  void record_scan_coordinator_failure(std::string_view command, std::string_view code) override {
    add("scan_coordinator " + std::string(command) + " " + std::string(code));
  }
  void record_product_event(ProductEvent event) override {
    add("product_event " + std::to_string(static_cast<int>(event)));
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<double> durations() const {
    std::lock_guard lock(mutex_);
    return durations_;
  }

 private:
  static std::string scope_text(ScanScope scope) {
    return scope == ScanScope::Drive ? "drive" : "pinned_folder";
  }
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<double> durations_;
};

}  // namespace tallowbee::backend
