/*
 * Runs the consent commands and checks their answer, the stored record, the two channel switches
 * and the diagnostics reports together, because one save touches all four. A test picks its store,
 * creates a telemetry state, then passes with_store() and clock_ to the command. The fixture's
 * members are read late, through this, so a test can change store_, locks_left_ or now_ between
 * calls; sent_ is the exception and must be set before telemetry() is called. The last test covers
 * the native telemetry replies without the fixture.
 */
#include "tallowbee/telemetry/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tallowbee/commands/encode.h"
#include "tallowbee/platform/path_mapping.h"
#include "telemetry_fixture.h"
#include "telemetry_inner.h"

namespace tallowbee::commands::telemetry {
namespace {

namespace fs = std::filesystem;
using tallowbee::telemetry::TelemetryState;
using tallowbee::telemetry::testing::consent;
using tallowbee::telemetry::testing::SentEnvelopes;

constexpr std::string_view kStoreUnavailable = "Saved settings are unavailable";
constexpr auto G = ConsentDecision::Granted;
constexpr auto R = ConsentDecision::Refused;

// The consent commands over a store in memory or in a fresh folder, a store lock that can be
// made to fail, and a telemetry state whose diagnostics reports are kept.
class ConsentCommands : public ::testing::Test {
 protected:
  void SetUp() override { store_ = persistence::in_memory_store(); }
  void TearDown() override {
    // Empty unless use_folder ran; the check keeps the in-memory tests from touching the file
    // system.
    if (!host_dir_.empty()) fs::remove_all(host_dir_);
  }

  void use_folder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable string,
    // and host_dir_ can take it only after the call.
    std::string pattern = (fs::temp_directory_path() / "tallowbee-consent-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    host_dir_ = pattern;
    // The store is opened by the Windows form of the path, while host_dir_ keeps the host form
    // that remove_all needs.
    auto opened = persistence::open_store(*platform::host_path_to_windows(host_dir_.string()));
    ASSERT_TRUE(opened);
    store_ = std::move(opened->store);
  }

  TelemetryState telemetry(bool demo = false) {
    tallowbee::telemetry::DiagnosticsSettings s;
    s.dsn = "https://" + std::string(tallowbee::telemetry::testing::kTestKey) + "@x.example.test/1";
    // The lambda holds its own copy of the pointer. Replacing sent_ later does not redirect a
    // state that already exists.
    s.transport = [sent = sent_](const tallowbee::telemetry::crash::Dsn&) {
      return std::make_unique<tallowbee::telemetry::testing::RecordingTransport>(sent);
    };
    // Starts with analytics refused and diagnostics granted, so that a failing command can be
    // reported before any choice has been saved.
    return TelemetryState::create({}, consent(false, true), demo, std::move(s));
  }

  WithStore with_store() {
    return [this](const std::function<void(persistence::StateStore&)>& step)
               -> std::expected<void, std::string> {
      // The old value is compared and then lowered: 0 fails the very next call, 1 lets one call
      // through and fails the second. After that failure the count is negative, so later calls
      // succeed again.
      if (locks_left_-- == 0) return std::unexpected(std::string(kStoreUnavailable));
      step(store_);
      return {};
    };
  }

  // The stable code of each diagnostics report made so far.
  std::vector<std::string> reported() {
    std::vector<std::string> codes;
    for (const auto& e : sent_->all()) {
      const auto item = tallowbee::telemetry::testing::read_envelope(e);
      // These fingerprints read native, operation, code, so element 2 is the code.
      codes.push_back(item.payload.find_last("fingerprint")->elements()[2].as_string());
    }
    return codes;
  }

  persistence::StateStore store_;
  fs::path host_dir_;
  int locks_left_ = 1000;
  std::shared_ptr<SentEnvelopes> sent_ = std::make_shared<SentEnvelopes>();
  // Fixed, so that stored and answered times can be compared exactly; a test moves it by hand.
  std::uint64_t now_ = 1'700'000'000;
  std::function<std::uint64_t()> clock_ = [this] { return now_; };
};

TEST_F(ConsentCommands, ReadingCountsOnlySchemaOneRecords) {
  struct Case {
    const char* what;
    std::optional<persistence::TelemetryConsent> stored;
    std::string_view answer;
  };
  // The schema 2 record grants both channels and still reads as undecided with both refused: a
  // record of another schema is never taken as permission.
  const Case cases[] = {
      {"none", std::nullopt,
       R"({"decided":false,"productAnalytics":"refused","diagnostics":"refused","decidedAtEpochSeconds":null})"},
      {"schema 1", consent(true, false),
       R"({"decided":true,"productAnalytics":"granted","diagnostics":"refused","decidedAtEpochSeconds":1700000000})"},
      {"schema 2", consent(true, true, 2),
       R"({"decided":false,"productAnalytics":"refused","diagnostics":"refused","decidedAtEpochSeconds":null})"},
  };
  const auto state = telemetry();
  for (const auto& c : cases) {
    store_.preferences.telemetry_consent = c.stored;
    EXPECT_EQ(reply(telemetry_consent(with_store(), state)).json, c.answer) << c.what;
  }
}

TEST_F(ConsentCommands, ALockedOutStoreIsReportedWhenReading) {
  const auto state = telemetry();
  locks_left_ = 0;
  EXPECT_EQ(telemetry_consent(with_store(), state).error().message, kStoreUnavailable);
  EXPECT_EQ(reported(), std::vector<std::string>{"preference_read_failed"});
}

TEST_F(ConsentCommands, SavingStoresAppliesAndAnswersWithTheLatestTime) {
  // Outside demo mode a save needs a store with a data folder, which the in-memory store lacks.
  use_folder();
  const auto state = telemetry();
  auto answer = set_telemetry_consent({G, R}, with_store(), false, state, clock_);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, (TelemetryConsentState{true, G, R, 1'700'000'000}));
  EXPECT_TRUE(state.native_telemetry_state()->product_analytics_granted);
  EXPECT_FALSE(state.native_telemetry_state()->diagnostics_granted);
  // Saving the same choice again still renews the time: 1'700'000'000 becomes 1'700'000'060.
  now_ += 60;
  answer = set_telemetry_consent({G, R}, with_store(), false, state, clock_);
  EXPECT_EQ(answer->decided_at_epoch_seconds, 1'700'000'060u);
  // Read back from the file, as the next start will.
  const auto reopened = persistence::open_store(*store_.data_dir);
  ASSERT_TRUE(reopened);
  // consent() fills in the fixture's starting time, so the later one has to be set before the
  // whole records are compared.
  auto expected = consent(true, false);
  expected.decided_at_epoch_seconds = 1'700'000'060;
  EXPECT_EQ(reopened->store.preferences.telemetry_consent, expected);
}

TEST_F(ConsentCommands, WithoutADataFolderOutsideDemoNothingChanges) {
  // The store stays in memory here. Nothing is applied, so diagnostics keeps its initial grant and
  // the report can still go out.
  const auto state = telemetry();
  EXPECT_EQ(set_telemetry_consent({G, G}, with_store(), false, state, clock_).error().message,
            kPreferencesUnavailable);
  EXPECT_FALSE(store_.preferences.telemetry_consent);
  EXPECT_FALSE(state.native_telemetry_state()->product_analytics_granted);
  EXPECT_EQ(reported(), std::vector<std::string>{"preference_store_unavailable"});
}

TEST_F(ConsentCommands, DemoModeStoresInMemoryAndKeepsBothChannelsOff) {
  // Demo mode is given twice, to the state and to the command: the command then accepts a store
  // without a folder, and the state keeps both channels off although the answer says granted.
  const auto state = telemetry(true);
  const auto answer = set_telemetry_consent({G, G}, with_store(), true, state, clock_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (TelemetryConsentState{true, G, G, 1'700'000'000}));
  EXPECT_FALSE(state.native_telemetry_state()->product_analytics_granted);
  EXPECT_FALSE(state.native_telemetry_state()->diagnostics_granted);
}

// A choice that cannot be saved keeps the stored record, but what it turns off is off at once:
// nothing may keep leaving the machine after a refusal. What it turns on waits for a save.
TEST_F(ConsentCommands, AFailedSaveKeepsTheStoredChoiceAndStillTurnsChannelsOff) {
  struct Case {
    TelemetryConsentRequest saved, requested;
    bool analytics, diagnostics;
    std::vector<std::string> reports;
  };
  // After the failed save a channel is on only if both the saved and the requested choice grant
  // it. In the first row diagnostics goes from granted to refused, so it is already off when the
  // save fails and no report is made; in the other two it stays on and the failure is reported.
  const Case cases[] = {
      {{R, G}, {G, R}, false, false, {}},
      {{G, G}, {R, G}, false, true, {"preference_save_failed"}},
      {{R, G}, {G, G}, false, true, {"preference_save_failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "requested " << (c.requested.product_analytics == G)
                                      << (c.requested.diagnostics == G));
    use_folder();
    // Must come before telemetry(), whose transport keeps the current list; otherwise reports of
    // earlier rows would be counted again.
    sent_ = std::make_shared<SentEnvelopes>();
    const auto state = telemetry();
    ASSERT_TRUE(set_telemetry_consent(c.saved, with_store(), false, state, clock_));
    fs::remove_all(host_dir_);  // the folder goes: the next write cannot land
    const auto failed = set_telemetry_consent(c.requested, with_store(), false, state, clock_);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("could not ")) << failed.error().message;
    EXPECT_EQ(store_.preferences.telemetry_consent,
              consent(c.saved.product_analytics == G, c.saved.diagnostics == G));
    EXPECT_EQ(state.native_telemetry_state()->product_analytics_granted, c.analytics);
    EXPECT_EQ(state.native_telemetry_state()->diagnostics_granted, c.diagnostics);
    EXPECT_EQ(reported(), c.reports);
  }
}

TEST_F(ConsentCommands, AnUnreachableTelemetryStateKeepsTheStoredChoice) {
  use_folder();
  const auto state = telemetry();
  try {
    // The guard is destroyed while the exception unwinds, and that is what poisons the telemetry
    // lock.
    auto held = tallowbee::telemetry::lock_telemetry(state.shared());
    throw std::runtime_error("a fault under the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(set_telemetry_consent({G, G}, with_store(), false, state, clock_).error().message,
            tallowbee::telemetry::kTelemetryUnavailable);
  // The new choice is stored even though the command answers with an error: the save had succeeded
  // before applying it failed.
  EXPECT_EQ(store_.preferences.telemetry_consent, consent(true, true));
}

TEST_F(ConsentCommands, TheReadBackLockFailingIsItsOwnError) {
  use_folder();
  const auto state = telemetry();
  // The save uses up the one good lock, so reading the record back meets the failure. No report is
  // made for it.
  locks_left_ = 1;
  EXPECT_EQ(set_telemetry_consent({G, G}, with_store(), false, state, clock_).error().message,
            kStoreUnavailable);
  EXPECT_TRUE(reported().empty());
}

TEST(NativeTelemetryCommands, AnswersAndTheUnavailableText) {
  auto state = TelemetryState::create({}, std::nullopt, false, {});
  // Asked before the state query below, whose expected text has the analytics bridge ready; keep
  // this order.
  EXPECT_EQ(reply(native_telemetry_ready(state)).json, "false");
  EXPECT_EQ(reply(native_telemetry_state(state)).json,
            R"({"productAnalyticsGranted":false,"diagnosticsGranted":false,)"
            R"("diagnosticsAdapterActive":false,"analyticsBridgeReady":true,)"
            R"("analyticsSignalsSent":0,"diagnosticsSignalsSent":0})");
  try {
    auto held = tallowbee::telemetry::lock_telemetry(state.shared());
    throw std::runtime_error("a fault under the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(reply(native_telemetry_ready(state)).json,
            R"({"message":"Product Telemetry settings are unavailable"})");
  EXPECT_FALSE(reply(native_telemetry_state(state)).success);
}

}  // namespace
}  // namespace tallowbee::commands::telemetry
