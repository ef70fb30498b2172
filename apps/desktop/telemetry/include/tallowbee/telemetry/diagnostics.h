// The diagnostics channel of the telemetry state: one recording operation per kind of failure
// and per named measurement, flushing, and the hook the updater runs before an installer
// starts. Every report passes the sanitiser before it is built and the redactor before it is
// sent; warnings (outside providers) are held back for 300 s per fingerprint. Each operation
// answers whether the crash-report client took the report; callers may ignore it.
//
//   record_command_failure(telemetry, TelemetryOperation::scan_run, "start_scan",
//                          "scan_start_failed");
//   record_scan_run_duration(telemetry, duration_millis(elapsed));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tallowbee/telemetry/crash_report.h"
#include "tallowbee/telemetry/telemetry_state.h"

namespace tallowbee::telemetry {

enum class TelemetryOperation : std::uint8_t {
  website_request,
  release_catalog_fetch,
  installer_select,
  installer_asset_fetch,
  installer_stream,
  app_startup,
  scan_run,
  elevation_rescan,
  deletion_batch,
  inspection_worker,
  disk_map_frame_health,
  update_check,
  update_download,
  update_install,
};

std::string_view operation_name(TelemetryOperation operation);

// The two panic kinds the shell's panic hook passes; the panic's own message never leaves.
inline constexpr std::string_view kPanicKindText = "text_payload";
inline constexpr std::string_view kPanicKindOther = "opaque_payload";
inline constexpr std::string_view kPanicHookSource = "native.panic_hook";

bool record_setup_failure(const TelemetryState& state, std::string_view stable_code);
bool record_command_failure(const TelemetryState& state, TelemetryOperation operation,
                            std::string_view command, std::string_view stable_code);
bool record_scan_coordinator_failure(const TelemetryState& state, std::string_view command,
                                     std::string_view stable_code);
bool record_inspection_failure(const TelemetryState& state, std::string_view stable_code);
bool record_elevation_failure(const TelemetryState& state, std::string_view stable_code);
bool record_dependency_failure(const TelemetryState& state, TelemetryOperation operation,
                               std::string_view provider, std::string_view stable_code);
// Does nothing, without waiting, when this thread already holds the telemetry lock.
bool record_panic(const TelemetryState& state, std::string_view panic_kind,
                  std::string_view source);

// Measurements, in milliseconds; NaN, infinite and negative values are dropped.
bool record_app_startup_duration(const TelemetryState& state, double millis);
bool record_scan_run_duration(const TelemetryState& state, double millis);
bool record_elevation_rescan_duration(const TelemetryState& state, double millis);
bool record_deletion_batch_duration(const TelemetryState& state, double millis);
bool record_inspection_worker_duration(const TelemetryState& state, double millis);
bool record_update_check_duration(const TelemetryState& state, double millis);
bool record_update_download_duration(const TelemetryState& state, double millis);

// Whole seconds × 1000 plus nanoseconds / 1,000,000, as callers pass a monotonic duration.
double duration_millis(std::chrono::nanoseconds elapsed);

// Waits for the client's queue at most `timeout`, holding the telemetry lock meanwhile.
// True in demo mode, with diagnostics off or without a client; false on a poisoned lock or
// when the queue was not sent in time.
bool flush_diagnostics(const TelemetryState& state, std::chrono::milliseconds timeout);

// Flushes for at most 1 s, then runs the shell's clean-up before exit.
std::function<void()> before_exit_hook(TelemetryState state, ApplicationHandle handle);

// The client's two privacy callbacks: through JSON, the redactor, and back; none when the
// redacted value no longer reads as an event or breadcrumb.
std::optional<crash::Event> before_send(crash::Event event);
std::optional<crash::Breadcrumb> before_breadcrumb(crash::Breadcrumb breadcrumb);

}  // namespace tallowbee::telemetry
