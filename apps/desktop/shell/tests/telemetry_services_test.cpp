// The shell's adapters over the telemetry state: what the back end and the update subsystem
// report arrives as the telemetry state's own events; the consent commands use the back end's
// store and demo flag.
#include "tallowbee/shell/telemetry_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tallowbee/persistence/store.h"
#include "tallowbee/telemetry/commands.h"
#include "telemetry_fixture.h"

namespace tallowbee::shell {
namespace {

using telemetry::testing::consent;
using telemetry::testing::Fixture;

TEST(ProductEvents, TheBackEndReportsThroughItsRecorder) {
  // The first flag grants product analytics and the second refuses diagnostics, so the product
  // events below may be sent.
  Fixture f(consent(true, false));
  ASSERT_TRUE(*f.state.native_telemetry_ready());
  TelemetryBackendRecorder adapter(f.state);
  // Calls go through the base interface, as the back end makes them, so the adapter's overrides
  // are what is tested.
  backend::TelemetryRecorder& recorder = adapter;
  recorder.record_scan_started("scan-7", backend::ScanScope::PinnedFolder);
  // The repeated start of the same scan id must add no second event: two calls, yet the list below
  // holds one scan_started.
  recorder.record_scan_started("scan-7", backend::ScanScope::PinnedFolder);
  recorder.record_scan_finished("scan-7", backend::ScanScope::PinnedFolder,
                                backend::ScanOutcome::Stale);
  recorder.record_product_event(backend::ProductEvent::CleanupPlanStarted);
  ASSERT_EQ(f.emitted->names(), (std::vector<std::string>{"desktop_launched", "scan_started",
                                                          "scan_finished", "cleanup_plan_started"}));
  // Payloads run parallel to the names: index 0 is desktop_launched, 1 is scan_started, so 2 is
  // the finished scan.
  const auto finished = json::parse(f.emitted->payloads[2]);
  const json::Value* properties = finished->find_last("properties");
  ASSERT_NE(properties, nullptr);
  EXPECT_EQ(properties->find_last("scope")->as_string(), "pinned_folder");
  EXPECT_EQ(properties->find_last("outcome")->as_string(), "stale");
}

TEST(ProductEvents, TheUpdateSubsystemReportsThroughItsInterface) {
  struct Case {
    std::string_view name, key, value;
  };
  // The rows stand in the order of the reporter calls below, because the loop pairs row i with
  // payload i + 1.
  const Case expected[] = {
      {"update_offered", "trigger", "launch"},
      {"update_download_finished", "outcome", "failed"},
      {"update_install_started", "installer", "msi"},
  };
  Fixture f(consent(true, false));
  ASSERT_TRUE(*f.state.native_telemetry_ready());
  TelemetryUpdateReporter adapter(f.state);
  update::UpdateTelemetry& reporter = adapter;
  reporter.record_update_offered(commands::UpdateTrigger::Launch);
  reporter.record_update_download_finished(update::DownloadOutcome::failed);
  reporter.record_update_install_started(commands::UpdateInstaller::Msi);
  // Diagnostics are refused: the failures and measurements send nothing, and fail nothing.
  reporter.record_command_failure(update::UpdateOperation::update_install, "install_update",
                                  "installer_launch_failed");
  reporter.record_update_check_duration(12.5);
  // One launch event plus three rows makes four. A failure or duration that slipped through would
  // raise the count.
  ASSERT_EQ(f.emitted->names().size(), 1 + std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto event = json::parse(f.emitted->payloads[i + 1]);
    EXPECT_EQ(event->find_last("name")->as_string(), expected[i].name);
    const json::Value* property = event->find_last("properties")->find_last(expected[i].key);
    ASSERT_NE(property, nullptr) << expected[i].name;
    EXPECT_EQ(property->as_string(), expected[i].value) << expected[i].name;
  }
  // The snapshot's counter confirms that the two diagnostics calls were dropped, not just absent
  // from the product events.
  EXPECT_EQ(f.snapshot().diagnostics_signals_sent, 0u);
}

TEST(ProductEvents, TheUpdatersBeforeExitHookRunsTheShellsCleanUp) {
  int cleaned = 0;
  telemetry::ApplicationHandle handle;
  // The lambda holds a reference to the local counter, so the counter is declared before the
  // handle and the reporter and outlives both.
  handle.clean_up_before_exit = [&cleaned] { ++cleaned; };
  TelemetryUpdateReporter reporter(
      telemetry::TelemetryState::create(std::move(handle), std::nullopt, false, {}));
  // Asking for the hook must run nothing. The count is still 0 here and becomes 1 only when the
  // hook is called.
  const auto hook = static_cast<update::UpdateTelemetry&>(reporter).before_exit_hook();
  EXPECT_EQ(cleaned, 0);
  hook();
  EXPECT_EQ(cleaned, 1);
}

// As the shell registers them: the back end's demo flag and store lock decide.
TEST(ConsentCommands, TheRegisteredBodiesUseTheBackEndsStoreAndDemoFlag) {
  constexpr auto G = commands::ConsentDecision::Granted;
  struct Case {
    bool demo;
    bool saved;
  };
  // The two rows differ only in the demo flag, passed to both the back end and the telemetry
  // fixture. Without demo the save is refused; with it the in-memory store takes the decision.
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    backend::BackendState state(std::nullopt, nullptr, persistence::in_memory_store(), c.demo);
    Fixture f(consent(false, true), c.demo);
    const auto answer = set_telemetry_consent({G, G}, state, f.state);
    ASSERT_EQ(answer.has_value(), c.saved) << c.demo;
    // On refusal the answer holds an error and no value, so the loop moves on before the checks
    // that read the value.
    if (!c.saved) {
      EXPECT_EQ(answer.error().message, commands::telemetry::kPreferencesUnavailable);
      continue;
    }
    EXPECT_TRUE(answer->decided);
    EXPECT_EQ(telemetry_consent(state, f.state)->product_analytics, G);
    // In demo mode the choice is stored and read back as Granted, yet the running telemetry state
    // still counts product analytics as not granted. A saved answer alone does not open sending.
    EXPECT_FALSE(f.snapshot().product_analytics_granted);
  }
}

}  // namespace
}  // namespace tallowbee::shell
