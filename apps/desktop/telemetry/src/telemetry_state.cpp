/*
 * Keeps the user's two consent decisions and routes product events according to them, with the
 * mutable state behind one lock. Recording calls take the lock and pass through
 * product_event_catalogue(), which drops an event without consent, queues it until the page's
 * bridge is ready, and otherwise hands it to the sink. native_telemetry_ready() opens the bridge
 * and drains that queue. Consent changes go through apply_channel_consent(), which switches the
 * channels, while separate granted flags in the inner state record the outcome.
 */
#include "tallowbee/telemetry/telemetry_state.h"

#include <exception>
#include <utility>

#include "tallowbee/commands/encode.h"
#include "tallowbee/product_telemetry/runtime_context.h"
#include "tallowbee/product_telemetry/sanitizer.h"
#include "telemetry_inner.h"

namespace tallowbee::telemetry {
namespace {

using commands::ConsentDecision;
using product_telemetry::ProductEvent;

// The state whose lock this thread holds, or null. HeldTelemetry saves the earlier value and puts
// it back, so nested holds on different states unwind correctly.
thread_local const TelemetryState::Shared* t_held_state = nullptr;

AnalyticsSink make_analytics_sink(ApplicationHandle handle) {
  return [emit = std::move(handle.emit)](const commands::AnalyticsSignal& signal) {
    // False covers a missing emitter, a signal that cannot be encoded and a failed emit alike, so
    // the caller does not count the signal as sent.
    if (!emit) return false;
    auto payload = commands::encode(signal);
    if (!payload) return false;
    // The shell's failure to emit loses this signal only; it never reaches the caller.
    try {
      return emit(kAnalyticsEventName, std::move(*payload));
    } catch (const std::exception&) {
      return false;
    }
  };
}

ConsentDecision decision_of(persistence::TelemetryConsentDecision stored) {
  // Any stored value other than granted becomes a refusal.
  return stored == persistence::TelemetryConsentDecision::granted ? ConsentDecision::Granted
                                                                  : ConsentDecision::Refused;
}

ChannelConsentChange desktop_change(TelemetryChannel channel, ConsentDecision decision) {
  // Both literals must match is_desktop_surface(); otherwise apply_channel_consent() would treat
  // the change as foreign and refuse both channels.
  return ChannelConsentChange{"desktop", 1, channel, decision};
}

void switch_analytics(ProductTelemetry& product, ConsentDecision decision) {
  product.analytics_enabled = decision == ConsentDecision::Granted;
}

void grant_diagnostics(ProductTelemetry& product) {
  if (product.diagnostics_enabled) return;
  if (product.diagnostics.client) {
    product.diagnostics_enabled = true;
    return;
  }
  // An unparsable DSN leaves the client null, yet the channel is still marked enabled below.
  // diagnostics_enabled therefore records the decision, and adapter_active tells whether a client
  // exists.
  std::shared_ptr<crash::Client> client;
  if (const auto dsn = crash::parse_dsn(product.settings.dsn)) {
    client = crash::init(diagnostics_client_options(
        *dsn, product.runtime_context.tallowbee_release, "production", product.settings));
  }
  product.diagnostics.client = std::move(client);
  product.diagnostics.adapter_active->store(product.diagnostics.client != nullptr);
  product.diagnostics_enabled = true;
}

void refuse_diagnostics(ProductTelemetry& product) {
  if (!product.diagnostics_enabled) return;
  product.diagnostics_enabled = false;
  // Pending reports are not waited for: the user has just said no.
  if (product.diagnostics.client) product.diagnostics.client->close(std::chrono::milliseconds(0));
  disable_diagnostics_client(product.diagnostics);
  crash::Hub::main().reset_scope();
  // No last-send time from before the refusal carries over into a later grant.
  product.repeat_limit.clear();
}

}  // namespace

// --- Locking ---

HeldTelemetry::HeldTelemetry(base::PoisonLock<TelemetryInner>::Guard guard,
                             const TelemetryState::Shared& owner)
    : guard_(std::move(guard)), previous_(std::exchange(t_held_state, &owner)) {}

// The body runs before guard_ is destroyed, so the mark is taken back while the lock is still
// held.
HeldTelemetry::~HeldTelemetry() { t_held_state = previous_; }

std::expected<std::unique_ptr<HeldTelemetry>, std::string> lock_telemetry(
    TelemetryState::Shared& shared) {
  try {
    return std::make_unique<HeldTelemetry>(shared.inner.lock(), shared);
  } catch (const base::Fault&) {
    return std::unexpected(std::string(kTelemetryUnavailable));
  }
}

std::unique_ptr<HeldTelemetry> lock_for_recording(TelemetryState::Shared& shared) {
  auto held = lock_telemetry(shared);
  // Recording has nobody to show the error text to, so a poisoned lock becomes a plain null.
  return held ? std::move(*held) : nullptr;
}

bool held_by_this_thread(const TelemetryState::Shared& shared) { return t_held_state == &shared; }

// --- Consent ---

bool is_desktop_surface(const ChannelConsentChange& change) {
  return change.schema_version == 1 && change.surface == "desktop";
}

void apply_channel_consent(ProductTelemetry& product, const ChannelConsentChange& change) {
  // An unknown surface or schema version turns off both channels, not just the one named: a
  // version 2 grant for analytics also refuses diagnostics.
  if (!is_desktop_surface(change)) {
    switch_analytics(product, ConsentDecision::Refused);
    refuse_diagnostics(product);
    return;
  }
  if (change.channel == TelemetryChannel::analytics) {
    switch_analytics(product, change.decision);
  } else if (change.decision == ConsentDecision::Granted) {
    grant_diagnostics(product);
  } else {
    refuse_diagnostics(product);
  }
}

TelemetryState TelemetryState::create(ApplicationHandle handle,
                                      std::optional<persistence::TelemetryConsent> stored_consent,
                                      bool demo_mode, DiagnosticsSettings settings) {
  auto shared = std::make_shared<Shared>(demo_mode);
  // Copied here because the handle is moved into the sink below.
  shared->clean_up_before_exit = handle.clean_up_before_exit;
  auto held = lock_for_recording(*shared);  // a new lock cannot be poisoned
  TelemetryInner& inner = **held;
  ProductTelemetry& product = inner.product;
  product.runtime_context = product_telemetry::build_runtime_context();
  product.analytics_sink = make_analytics_sink(std::move(handle));
  // Points into the same heap object that holds the slot, so the address stays valid when the
  // shared pointer is moved.
  product.diagnostics.adapter_active = &shared->diagnostics_adapter_active;
  product.settings = std::move(settings);
  if (!product.settings.clock) product.settings.clock = [] { return std::chrono::steady_clock::now(); };

  // Absent consent, demo mode and any schema version but 1 all count as refusal of both channels,
  // even if the stored decisions say granted.
  const bool usable = stored_consent && !demo_mode && stored_consent->schema_version == 1;
  const ConsentDecision analytics =
      usable ? decision_of(stored_consent->product_analytics) : ConsentDecision::Refused;
  const ConsentDecision diagnostics =
      usable ? decision_of(stored_consent->diagnostics) : ConsentDecision::Refused;
  // The runtime context, settings and adapter pointer must be in place by now, since granting
  // diagnostics reads all three.
  apply_channel_consent(product, desktop_change(TelemetryChannel::analytics, analytics));
  apply_channel_consent(product, desktop_change(TelemetryChannel::diagnostics, diagnostics));

  inner.product_analytics_granted = analytics == ConsentDecision::Granted;
  inner.diagnostics_granted = diagnostics == ConsentDecision::Granted;
  inner.disabled = demo_mode;
  // The bridge cannot be ready yet, so the launch event waits for native_telemetry_ready(), unless
  // analytics is refused first.
  if (inner.product_analytics_granted) inner.pending_events.push_back(ProductEvent::desktop_launched());
  // Releases the lock before the caller gets the state; inner and product must not be used after
  // this.
  held.reset();
  return TelemetryState(std::move(shared));
}

bool TelemetryState::disabled() const { return shared_->disabled; }

std::function<void()> TelemetryState::before_exit_hook() const {
  // Qualified because the plain name would find this member function. The handle carries only the
  // clean-up callback, with no emitter.
  return telemetry::before_exit_hook(*this, ApplicationHandle{{}, shared_->clean_up_before_exit});
}

namespace {

// Call with the lock held: it changes the channels and their granted flags together, so a snapshot
// never sees one without the other.
void switch_consent(TelemetryInner& inner, ConsentDecision analytics, ConsentDecision diagnostics) {
  apply_channel_consent(inner.product, desktop_change(TelemetryChannel::analytics, analytics));
  apply_channel_consent(inner.product, desktop_change(TelemetryChannel::diagnostics, diagnostics));
  inner.product_analytics_granted = analytics == ConsentDecision::Granted;
  inner.diagnostics_granted = diagnostics == ConsentDecision::Granted;
  // Dropped for good: a later grant does not bring them back.
  if (!inner.product_analytics_granted) inner.pending_events.clear();
}

ConsentDecision granted_if(bool granted) {
  return granted ? ConsentDecision::Granted : ConsentDecision::Refused;
}

}  // namespace

std::expected<void, std::string> TelemetryState::apply_consent(
    ConsentDecision product_analytics, ConsentDecision diagnostics) const {
  auto held = lock_telemetry(*shared_);
  if (!held) return std::unexpected(held.error());
  TelemetryInner& inner = ***held;
  const auto effective = [&](ConsentDecision requested) {
    // In demo mode a requested grant is applied as a refusal, and the call still succeeds.
    return granted_if(requested == ConsentDecision::Granted && !inner.disabled);
  };
  switch_consent(inner, effective(product_analytics), effective(diagnostics));
  return {};
}

std::expected<void, std::string> TelemetryState::apply_refusals(
    ConsentDecision product_analytics, ConsentDecision diagnostics) const {
  auto held = lock_telemetry(*shared_);
  if (!held) return std::unexpected(held.error());
  TelemetryInner& inner = ***held;
  const auto kept = [](ConsentDecision requested, bool in_force) {
    // This can only withdraw consent. With analytics in force and diagnostics not, asking for both
    // grants leaves analytics granted and diagnostics refused.
    return granted_if(requested == ConsentDecision::Granted && in_force);
  };
  switch_consent(inner, kept(product_analytics, inner.product_analytics_granted),
                 kept(diagnostics, inner.diagnostics_granted));
  return {};
}

std::expected<bool, std::string> TelemetryState::native_telemetry_ready() const {
  auto held = lock_telemetry(*shared_);
  if (!held) return std::unexpected(held.error());
  TelemetryInner& inner = ***held;
  // Must be set before the loop, or product_event_catalogue() would put each event back in the
  // queue.
  inner.analytics_bridge_ready = true;
  const auto queued = std::exchange(inner.pending_events, {});
  bool delivered = false;
  // The call stands left of the || so that it runs for every event; the other way round, one
  // success would skip the rest. An event that fails here is not queued again.
  for (const ProductEvent event : queued) delivered = product_event_catalogue(inner, event) || delivered;
  return delivered;
}

std::expected<commands::NativeTelemetrySnapshot, std::string> TelemetryState::native_telemetry_state()
    const {
  commands::NativeTelemetrySnapshot snapshot;
  {
    auto held = lock_telemetry(*shared_);
    if (!held) return std::unexpected(held.error());
    const TelemetryInner& inner = ***held;
    snapshot.product_analytics_granted = inner.product_analytics_granted;
    snapshot.diagnostics_granted = inner.diagnostics_granted;
    snapshot.analytics_bridge_ready = inner.analytics_bridge_ready;
    snapshot.analytics_signals_sent = inner.analytics_signals_sent;
    snapshot.diagnostics_signals_sent = inner.diagnostics_signals_sent;
  }
  // Atomic and read after the lock is released, so it may be newer than the fields copied above.
  snapshot.diagnostics_adapter_active = shared_->diagnostics_adapter_active.load();
  return snapshot;
}

// --- Product events ---

bool capture_product_event(ProductTelemetry& product, std::string_view name,
                           json::Value properties) {
  if (!product.analytics_enabled) return false;
  // A malformed build identifier silences all analytics.
  if (!product_telemetry::is_safe_runtime_context(product.runtime_context)) return false;
  return product.analytics_sink(
      product_telemetry::analytics_signal(name, std::move(properties), product.runtime_context));
}

bool product_event_catalogue(TelemetryInner& inner, ProductEvent event) {
  if (!inner.product_analytics_granted) return false;
  if (!inner.analytics_bridge_ready) {
    // True here means accepted, not sent; the counter rises only when the event is delivered.
    inner.pending_events.push_back(event);
    return true;
  }
  if (!capture_product_event(inner.product, product_telemetry::event_name(event),
                             product_telemetry::event_properties(event))) {
    return false;
  }
  ++inner.analytics_signals_sent;
  return true;
}

bool record_product_event(const TelemetryState& state, ProductEvent event) {
  // The flag is const, so demo mode is turned away without touching the lock.
  if (state.disabled()) return false;
  auto held = lock_for_recording(state.shared());
  if (!held) return false;
  return product_event_catalogue(**held, event);
}

namespace {

// The once-per-scan-id rule of both scan events: the id is kept whether or not the event
// went out, so a scan is never reported later under changed consent.
void record_once(const TelemetryState& state, std::string_view scan_id,
                 std::unordered_set<std::string> TelemetryInner::*seen, ProductEvent event) {
  if (state.disabled()) return;
  auto held = lock_for_recording(state.shared());
  if (!held) return;
  TelemetryInner& inner = **held;
  // insert() reports false for an id already in the set. A scan first seen while analytics was
  // refused therefore stays unreported after a grant.
  if (!((inner.*seen).insert(std::string(scan_id)).second)) return;
  product_event_catalogue(inner, event);
}

}  // namespace

void record_scan_started(const TelemetryState& state, std::string_view scan_id,
                         product_telemetry::ScanScope scope) {
  record_once(state, scan_id, &TelemetryInner::started_scans, ProductEvent::scan_started(scope));
}

void record_scan_finished(const TelemetryState& state, std::string_view scan_id,
                          product_telemetry::ScanScope scope,
                          product_telemetry::ScanOutcome outcome) {
  // Started and finished ids live in separate sets, so one scan can report each event once.
  record_once(state, scan_id, &TelemetryInner::finished_scans,
              ProductEvent::scan_finished(scope, outcome));
}

}  // namespace tallowbee::telemetry
