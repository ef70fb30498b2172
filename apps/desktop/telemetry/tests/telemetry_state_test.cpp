/*
 * Checks how stored consent, later consent changes, demo mode and the page's bridge decide which
 * product events reach the page, and what callers get once the state's lock is poisoned. Most
 * tests build a Fixture, whose state emits into a list the test can read. Permitted events wait in
 * a queue until native_telemetry_ready opens the bridge and sends them; later ones go out at once.
 * The order of consent, ready and record calls is therefore what most tests vary.
 */
#include "tallowbee/telemetry/telemetry_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "telemetry_fixture.h"
#include "telemetry_inner.h"

namespace tallowbee::telemetry {
namespace {

using commands::ConsentDecision;
using product_telemetry::ProductEvent;
using product_telemetry::ScanOutcome;
using product_telemetry::ScanScope;
using testing::consent;
using testing::EmittedEvents;
using testing::Fixture;

constexpr auto G = ConsentDecision::Granted;
constexpr auto R = ConsentDecision::Refused;

// Throws while the lock is held, so that unwinding releases it with an exception in flight, which
// is what poisons it. The exception ends here and only the poisoned lock remains for the caller.
void poison(const TelemetryState& state) {
  try {
    auto held = lock_telemetry(state.shared());
    throw std::runtime_error("a fault under the lock");
  } catch (const std::runtime_error&) {
  }
}

TEST(TelemetryStateCreate, StoredConsentToEffectiveChannels) {
  struct Case {
    const char* what;
    std::optional<persistence::TelemetryConsent> stored;
    bool demo;
    bool analytics, diagnostics, desktop_launched;
  };
  // Consent stored under schema 2 counts for as little as none at all, and demo mode overrides a
  // full grant. Only granted analytics queues desktop_launched, so diagnostics alone leaves the
  // page without an event.
  const Case cases[] = {
      {"nothing stored", std::nullopt, false, false, false, false},
      {"both granted", consent(true, true), false, true, true, true},
      {"analytics only", consent(true, false), false, true, false, true},
      {"diagnostics only", consent(false, true), false, false, true, false},
      {"schema 2", consent(true, true, 2), false, false, false, false},
      {"demo mode", consent(true, true), true, false, false, false},
  };
  for (const auto& c : cases) {
    Fixture f(c.stored, c.demo);
    const auto snapshot = f.snapshot();
    EXPECT_EQ(snapshot.product_analytics_granted, c.analytics) << c.what;
    EXPECT_EQ(snapshot.diagnostics_granted, c.diagnostics) << c.what;
    // An empty service address never makes a client.
    EXPECT_FALSE(snapshot.diagnostics_adapter_active) << c.what;
    // The answer tells whether queued events went out in this call, not whether the bridge is
    // open.
    EXPECT_EQ(*f.state.native_telemetry_ready(), c.desktop_launched) << c.what;
    EXPECT_EQ(f.emitted->names(),
              c.desktop_launched ? std::vector<std::string>{"desktop_launched"}
                                 : std::vector<std::string>{})
        << c.what;
    // The first call emptied the queue, so a second one has nothing to send and the launch event
    // cannot go out twice.
    EXPECT_FALSE(*f.state.native_telemetry_ready()) << c.what;
  }
}

TEST(TelemetryStateConsent, RefusingBeforeTheBridgeDropsQueuedEventsForGood) {
  Fixture f(consent(true, false));
  // Creation with analytics granted has queued desktop_launched. The refusal clears the queue, and
  // the grant after it does not bring the event back.
  ASSERT_TRUE(f.state.apply_consent(R, R));
  ASSERT_TRUE(f.state.apply_consent(G, R));
  EXPECT_FALSE(*f.state.native_telemetry_ready());
  EXPECT_TRUE(f.emitted->names().empty());
  // The bridge is open although the call above answered false for want of events.
  EXPECT_TRUE(f.snapshot().analytics_bridge_ready);
}

TEST(TelemetryStateConsent, DemoModeKeepsBothOff) {
  Fixture f(std::nullopt, true);
  // Demo mode is checked on later changes as well as at creation: the call succeeds but grants
  // nothing.
  ASSERT_TRUE(f.state.apply_consent(G, G));
  const auto snapshot = f.snapshot();
  EXPECT_FALSE(snapshot.product_analytics_granted);
  EXPECT_FALSE(snapshot.diagnostics_granted);
}

TEST(TelemetryStateConsent, DiagnosticsWithAnUnusableAddressHasNoClient) {
  DiagnosticsSettings settings;
  // The address is not empty, but its key part is unusable. Consent and client are reported
  // separately, so the channel shows as granted with no adapter active.
  settings.dsn = "https://not-a-key@example.test/1";
  Fixture f(std::nullopt, false, settings);
  ASSERT_TRUE(f.state.apply_consent(R, G));
  EXPECT_TRUE(f.snapshot().diagnostics_granted);
  EXPECT_FALSE(f.snapshot().diagnostics_adapter_active);
  ASSERT_TRUE(f.state.apply_consent(R, R));
  EXPECT_FALSE(f.snapshot().diagnostics_granted);
  EXPECT_FALSE(f.snapshot().diagnostics_adapter_active);
}

// Every change built here is for the desktop surface; one for another surface, or another
// schema, switches both channels off as a refusal does.
TEST(ApplyChannelConsent, OnlyTheDesktopSurfaceOfSchemaOneSwitchesOn) {
  ProductTelemetry product;
  std::atomic<bool> active = false;
  // ProductTelemetry is used here without a state around it, so the test supplies the flag that
  // the diagnostics part points to.
  product.diagnostics.adapter_active = &active;
  apply_channel_consent(product, {"desktop", 1, TelemetryChannel::analytics, G});
  apply_channel_consent(product, {"desktop", 1, TelemetryChannel::diagnostics, G});
  EXPECT_TRUE(product.analytics_enabled);
  EXPECT_TRUE(product.diagnostics_enabled);
  // Planted so that the test can see the switch-off empty the repeat limit too.
  product.repeat_limit["k"] = {};
  // This change is a grant and names analytics alone, yet the wrong surface turns off both
  // channels.
  apply_channel_consent(product, {"website", 1, TelemetryChannel::analytics, G});
  EXPECT_FALSE(product.analytics_enabled);
  EXPECT_FALSE(product.diagnostics_enabled);
  EXPECT_TRUE(product.repeat_limit.empty());
  EXPECT_FALSE(is_desktop_surface({"desktop", 2, TelemetryChannel::analytics, G}));
  // The surface name is compared with regard to case.
  EXPECT_FALSE(is_desktop_surface({"Desktop", 1, TelemetryChannel::analytics, G}));
}

TEST(ProductEvents, QueuedInOrderUntilTheBridgeThenAtOnce) {
  Fixture f(consent(true, false));
  record_scan_started(f.state, "scan-1", ScanScope::drive);
  record_scan_finished(f.state, "scan-1", ScanScope::drive, ScanOutcome::completed);
  EXPECT_TRUE(f.emitted->names().empty());
  EXPECT_TRUE(*f.state.native_telemetry_ready());
  // desktop_launched comes first because it was queued at creation, before either scan event.
  EXPECT_EQ(f.emitted->names(),
            (std::vector<std::string>{"desktop_launched", "scan_started", "scan_finished"}));
  EXPECT_TRUE(record_product_event(f.state, ProductEvent::cleanup_plan_started()));
  EXPECT_EQ(f.emitted->names().back(), "cleanup_plan_started");
  // Three events sent from the queue and one sent directly make 4.
  EXPECT_EQ(f.snapshot().analytics_signals_sent, 4u);
}

TEST(ProductEvents, NeverReadyNeverEmits) {
  Fixture f(consent(true, true));
  record_scan_started(f.state, "scan-1", ScanScope::pinned_folder);
  EXPECT_TRUE(f.emitted->names().empty());
  // Events count when they are sent, not when they are queued.
  EXPECT_EQ(f.snapshot().analytics_signals_sent, 0u);
}

TEST(ProductEvents, OncePerScanIdWhateverTheConsentWasAtFirst) {
  Fixture f(std::nullopt);
  // Opens the bridge while nothing is granted, so events recorded after the later grant go out at
  // once. No desktop_launched was queued, which is why the list below lacks it.
  EXPECT_FALSE(*f.state.native_telemetry_ready());
  record_scan_started(f.state, "scan-1", ScanScope::drive);  // refused: dropped, id kept
  ASSERT_TRUE(f.state.apply_consent(G, R));
  // Dropped as a repeat: scan-1 used up its start event while consent was missing. For scan-2 the
  // start and the finish are tracked apart, so each goes out once.
  record_scan_started(f.state, "scan-1", ScanScope::drive);
  record_scan_started(f.state, "scan-2", ScanScope::drive);
  record_scan_finished(f.state, "scan-2", ScanScope::drive, ScanOutcome::failed);
  record_scan_finished(f.state, "scan-2", ScanScope::drive, ScanOutcome::failed);
  EXPECT_EQ(f.emitted->names(), (std::vector<std::string>{"scan_started", "scan_finished"}));
}

TEST(ProductEvents, AFailedEmitIsLostAndNotCounted) {
  Fixture f(consent(true, false));
  f.emitted->accept = false;
  // The queued desktop_launched is offered now and turned down by the page. It is not put back, so
  // the count below is 1 and not 2.
  EXPECT_FALSE(*f.state.native_telemetry_ready());
  f.emitted->accept = true;
  EXPECT_TRUE(record_product_event(f.state, ProductEvent::cleanup_plan_started()));
  EXPECT_EQ(f.snapshot().analytics_signals_sent, 1u);
}

TEST(TelemetryStateLock, PoisonedLockAnswersTheTextAndRecordingSkips) {
  Fixture f(consent(true, true));
  poison(f.state);
  // Calls that can return an error answer with the fixed text, while recording an event answers
  // false. The last call returns nothing and passes by not throwing.
  EXPECT_EQ(f.state.apply_consent(G, G).error(), kTelemetryUnavailable);
  EXPECT_EQ(f.state.native_telemetry_ready().error(), kTelemetryUnavailable);
  EXPECT_EQ(f.state.native_telemetry_state().error(), kTelemetryUnavailable);
  EXPECT_FALSE(record_product_event(f.state, ProductEvent::cleanup_plan_started()));
  record_scan_started(f.state, "scan-1", ScanScope::drive);
}

TEST(TelemetryStateLock, DemoModeDoesNotTouchEvenAPoisonedLock) {
  Fixture f(std::nullopt, true);
  // The lock is poisoned as in the test above, but here demo mode is on, and recording still
  // answers false without throwing.
  poison(f.state);
  EXPECT_FALSE(record_product_event(f.state, ProductEvent::desktop_launched()));
}

}  // namespace
}  // namespace tallowbee::telemetry
