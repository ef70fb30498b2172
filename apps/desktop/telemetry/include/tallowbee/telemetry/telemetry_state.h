// The managed state through which the main program reports anything about itself. It holds
// the user's consent for the two channels (product analytics, handed to the page as
// application events, and diagnostics, sent by the crash-report client) and everything that
// depends on it. One state is created at set-up and lives as long as the process; it is a
// cheap handle, and every copy shares the same state. In demo mode both channels stay off.
// What other parts report reaches it through the shell's adapters.
//
//   TelemetryState telemetry = TelemetryState::create(handle, stored_consent, demo_mode);
//   record_scan_started(telemetry, "scan-3", ScanScope::drive);
//   telemetry.native_telemetry_ready();  // the page listens now: queued events go out
//
// Recording operations never fail their callers and do nothing without consent.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/commands/app.h"
#include "tallowbee/commands/telemetry.h"
#include "tallowbee/persistence/records.h"
#include "tallowbee/product_telemetry/events.h"
#include "tallowbee/telemetry/crash_report.h"

namespace tallowbee::telemetry {

inline constexpr std::string_view kAnalyticsEventName = "tallowbee://native-product-analytics";
inline constexpr std::string_view kTelemetryUnavailable =
    "Product Telemetry settings are unavailable";

// What telemetry needs of the shell's application handle.
struct ApplicationHandle {
  // Emits an application-wide event with its JSON payload text; false when that failed. It
  // runs under the telemetry lock and must not call back into the telemetry state.
  std::function<bool(std::string_view event, std::string payload)> emit;
  // The shell's clean-up before the process ends.
  std::function<void()> clean_up_before_exit;
};

// Where diagnostics go. With an empty address no client is ever created and nothing is sent.
struct DiagnosticsSettings {
  std::string dsn;
  std::string ca_file;  // empty: the system's certificate store
  // Test seams; empty means the real transport, random source and monotonic clock.
  std::function<std::unique_ptr<crash::Transport>(const crash::Dsn&)> transport;
  std::function<double()> random;
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// The settings fixed when the program was built.
DiagnosticsSettings build_diagnostics_settings();

class TelemetryState final {
 public:
  // Cannot fail. Without a stored consent, in demo mode, or with a stored schema version
  // other than 1, both channels start refused.
  static TelemetryState create(ApplicationHandle handle,
                               std::optional<persistence::TelemetryConsent> stored_consent,
                               bool demo_mode,
                               DiagnosticsSettings settings = build_diagnostics_settings());

  // Switches both channels; demo mode keeps both off. Refusing analytics drops the events
  // still waiting for the page. Fails only with kTelemetryUnavailable.
  std::expected<void, std::string> apply_consent(commands::ConsentDecision product_analytics,
                                                 commands::ConsentDecision diagnostics) const;
  // As apply_consent, but only ever turns a channel off: a grant keeps what is in force.
  std::expected<void, std::string> apply_refusals(commands::ConsentDecision product_analytics,
                                                  commands::ConsentDecision diagnostics) const;

  // Marks the page's analytics bridge ready and emits the queued events in order; true when
  // at least one of them was delivered.
  std::expected<bool, std::string> native_telemetry_ready() const;

  std::expected<commands::NativeTelemetrySnapshot, std::string> native_telemetry_state() const;

  bool disabled() const;

  // What the updater runs before an installer starts: flushes diagnostics for at most 1 s,
  // then runs the shell's clean-up.
  std::function<void()> before_exit_hook() const;

  struct Shared;
  Shared& shared() const { return *shared_; }

 private:
  explicit TelemetryState(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// Delivers or queues one catalogue event; false when it was dropped.
bool record_product_event(const TelemetryState& state, product_telemetry::ProductEvent event);

// Once per scan id each, whatever the consent was the first time.
void record_scan_started(const TelemetryState& state, std::string_view scan_id,
                         product_telemetry::ScanScope scope);
void record_scan_finished(const TelemetryState& state, std::string_view scan_id,
                          product_telemetry::ScanScope scope,
                          product_telemetry::ScanOutcome outcome);

}  // namespace tallowbee::telemetry
