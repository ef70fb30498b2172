// The inside of TelemetryState: the lock-guarded channel machinery, the queue of events
// waiting for the page, the counters and consent flags, and the helpers that take the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tallowbee/commands/telemetry.h"
#include "tallowbee/product_telemetry/diagnostic_contexts.h"
#include "tallowbee/product_telemetry/events.h"
#include "tallowbee/base/poison_lock.h"
#include "tallowbee/telemetry/crash_report.h"
#include "tallowbee/telemetry/diagnostics.h"
#include "tallowbee/telemetry/telemetry_state.h"

namespace tallowbee::telemetry {

using AnalyticsSink = std::function<bool(const commands::AnalyticsSignal&)>;
using SteadyTime = std::chrono::steady_clock::time_point;

struct DiagnosticsSlot {
  std::shared_ptr<crash::Client> client;
  std::atomic<bool>* adapter_active = nullptr;  // shared with TelemetryState, read unlocked
};

struct ProductTelemetry {
  commands::RuntimeContext runtime_context;
  AnalyticsSink analytics_sink;
  bool analytics_enabled = false;
  DiagnosticsSlot diagnostics;
  bool diagnostics_enabled = false;
  std::unordered_map<std::string, SteadyTime> repeat_limit;  // fingerprint key -> last send
  DiagnosticsSettings settings;
};

struct TelemetryInner {
  ProductTelemetry product;
  std::deque<product_telemetry::ProductEvent> pending_events;
  std::uint64_t analytics_signals_sent = 0;
  std::uint64_t diagnostics_signals_sent = 0;
  bool product_analytics_granted = false;
  bool diagnostics_granted = false;
  bool analytics_bridge_ready = false;
  std::unordered_set<std::string> started_scans;
  std::unordered_set<std::string> finished_scans;
  bool disabled = false;
};

struct TelemetryState::Shared {
  explicit Shared(bool demo_mode) : disabled(demo_mode) {}

  base::PoisonLock<TelemetryInner> inner{kTelemetryUnavailable.data()};
  std::atomic<bool> diagnostics_adapter_active = false;
  const bool disabled;  // written once, before the state is shared
  std::function<void()> clean_up_before_exit;  // likewise
};

// The held telemetry lock. While it lives, this thread is marked as its holder, so that a
// panic report raised under it can tell without waiting.
class HeldTelemetry {
 public:
  HeldTelemetry(base::PoisonLock<TelemetryInner>::Guard guard, const TelemetryState::Shared& owner);
  ~HeldTelemetry();
  HeldTelemetry(const HeldTelemetry&) = delete;
  HeldTelemetry& operator=(const HeldTelemetry&) = delete;

  TelemetryInner& operator*() const { return *guard_; }
  TelemetryInner* operator->() const { return &*guard_; }

 private:
  base::PoisonLock<TelemetryInner>::Guard guard_;
  const TelemetryState::Shared* previous_;
};

// The lock for the three state operations; its error text when poisoned.
std::expected<std::unique_ptr<HeldTelemetry>, std::string> lock_telemetry(TelemetryState::Shared& shared);
// The lock for recording operations; none when poisoned.
std::unique_ptr<HeldTelemetry> lock_for_recording(TelemetryState::Shared& shared);
bool held_by_this_thread(const TelemetryState::Shared& shared);

enum class TelemetryChannel : std::uint8_t { analytics, diagnostics };

struct ChannelConsentChange {
  std::string surface;
  std::uint32_t schema_version = 0;
  TelemetryChannel channel = TelemetryChannel::analytics;
  commands::ConsentDecision decision = commands::ConsentDecision::Refused;
};

bool is_desktop_surface(const ChannelConsentChange& change);
void apply_channel_consent(ProductTelemetry& product, const ChannelConsentChange& change);

// Delivers an event when the bridge is ready, queues it before; false when it was dropped.
bool product_event_catalogue(TelemetryInner& inner, product_telemetry::ProductEvent event);
bool capture_product_event(ProductTelemetry& product, std::string_view name,
                           json::Value properties);

// --- The diagnostics channel inside the lock ---

enum class FailureLevel : std::uint8_t { warning, error, fatal };

struct DiagnosticFailure {
  std::string stable_code;
  product_telemetry::DiagnosticContexts contexts;
  TelemetryOperation operation = TelemetryOperation::app_startup;
};

DiagnosticFailure build_failure_contexts(TelemetryOperation operation, std::string_view command,
                                         std::string_view stable_code,
                                         std::optional<std::string_view> worker);
bool capture_failure(ProductTelemetry& product, std::string_view surface, FailureLevel level,
                     DiagnosticFailure failure);
bool record_measurement(ProductTelemetry& product, std::string_view name, double value);

crash::ClientOptions diagnostics_client_options(const crash::Dsn& dsn, std::string release,
                                                std::string environment,
                                                const DiagnosticsSettings& settings);
void disable_diagnostics_client(DiagnosticsSlot& slot);

}  // namespace tallowbee::telemetry
