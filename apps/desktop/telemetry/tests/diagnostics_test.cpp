/*
 * Follows the diagnostics functions from a record call to the serialised envelope and checks what
 * is sent, what is held back and what is counted. A test builds a Diagnostics, makes record calls
 * on its state, then reads the result through items() and counted(). The manual clock drives the
 * repeat limit for warnings, the settable random value drives the sampling of transactions, and
 * consent or demo mode switches the whole channel off. The privacy and duration tests at the end
 * call their functions directly, without a state or transport.
 */
#include "tallowbee/telemetry/diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tallowbee/json/writer.h"
#include "tallowbee/product_telemetry/runtime_context.h"
#include "telemetry_fixture.h"
#include "telemetry_inner.h"

namespace tallowbee::telemetry {
namespace {

using commands::ConsentDecision;
using testing::EnvelopeItem;
using testing::ManualClock;
using testing::SentEnvelopes;

constexpr auto G = ConsentDecision::Granted;
constexpr auto R = ConsentDecision::Refused;

// A state with diagnostics granted whose client hands envelopes to a recording transport.
struct Diagnostics {
  std::shared_ptr<SentEnvelopes> sent = std::make_shared<SentEnvelopes>();
  ManualClock clock;
  double random = 0.05;  // keeps transactions (sampled at 0.1)
  // Must stay the last member. Its initialiser calls settings(), which copies sent and reads
  // clock, and members are initialised in the order they are declared.
  TelemetryState state;

  explicit Diagnostics(bool demo = false)
      : state(TelemetryState::create({}, testing::consent(false, true), demo, settings())) {}

  DiagnosticsSettings settings() {
    DiagnosticsSettings s;
    s.dsn = "https://" + std::string(testing::kTestKey) + "@ingest.example.test/42";
    // Captures a copy of the pointer, so a client created again after a refusal still writes to
    // the same list.
    s.transport = [sent = sent](const crash::Dsn&) {
      return std::make_unique<testing::RecordingTransport>(sent);
    };
    // Reads the member at each call, so a test can change random after the state exists. Because
    // this is captured, the object must stay where it was built.
    s.random = [this] { return random; };
    s.clock = clock.reader();
    return s;
  }

  std::vector<EnvelopeItem> items() {
    std::vector<EnvelopeItem> out;
    for (const auto& e : sent->all()) out.push_back(testing::read_envelope(e));
    return out;
  }
  // Counts what the client accepted, not what left: a transaction dropped by sampling is included,
  // a refused warning is not.
  std::uint64_t counted() { return state.native_telemetry_state()->diagnostics_signals_sent; }
};

// For failure events the contexts sit under extra, while a transaction has them at the top level.
// Comparing the JSON text also pins the order of the members.
std::string contexts_of(const EnvelopeItem& item) {
  return json::to_json(*item.payload.find_last("extra")->find_last("contexts"));
}

std::string fingerprint_of(const EnvelopeItem& item) {
  return json::to_json(*item.payload.find_last("fingerprint"));
}

TEST(RepeatLimit, WarningsPerFingerprintEveryThreeHundredSeconds) {
  struct Case {
    const char* what;
    std::vector<int> seconds_between;  // before each call after the first
    std::vector<bool> sent;
  };
  // The limit is inclusive at 300 seconds and runs from the last warning sent, not the last one
  // tried. In the third row the calls fall at 0, 299 and 300 seconds: the second is held back, and
  // the third goes out because 300 seconds have passed since the first. Had the second call
  // restarted the wait, the third would be only 1 second into it.
  const Case cases[] = {
      {"299 s apart: held back", {299}, {true, false}},
      {"300 s apart: both", {300}, {true, true}},
      {"held back does not refresh", {299, 1}, {true, false, true}},
  };
  for (const auto& c : cases) {
    // A new state for each row, so that neither the clock nor the remembered fingerprints carry
    // over.
    Diagnostics d;
    std::vector<bool> sent{record_dependency_failure(d.state, TelemetryOperation::update_check,
                                                     "update_server", "provider_timeout")};
    for (const int gap : c.seconds_between) {
      d.clock.advance(std::chrono::seconds(gap));
      sent.push_back(record_dependency_failure(d.state, TelemetryOperation::update_check,
                                               "update_server", "provider_timeout"));
    }
    EXPECT_EQ(sent, c.sent) << c.what;
    // Another code is another fingerprint.
    EXPECT_TRUE(record_dependency_failure(d.state, TelemetryOperation::update_check,
                                          "update_server", "provider_status"))
        << c.what;
  }
}

TEST(RepeatLimit, ErrorsAreNeverHeldBack) {
  // The clock is not moved between the two equal calls. Command failures are sent at error level,
  // and the repeat limit applies to warnings.
  Diagnostics d;
  EXPECT_TRUE(record_command_failure(d.state, TelemetryOperation::scan_run, "start_scan",
                                     "scan_start_failed"));
  EXPECT_TRUE(record_command_failure(d.state, TelemetryOperation::scan_run, "start_scan",
                                     "scan_start_failed"));
  EXPECT_EQ(d.counted(), 2u);
}

TEST(RepeatLimit, AWarningTheClientRefusedIsTriedAgain) {
  Diagnostics d;
  // Makes the sending side refuse. A refused warning must not be remembered as sent, or the second
  // call, at the same clock time, would be held back and the warning lost for the whole interval.
  d.sent->accept = false;
  EXPECT_FALSE(record_dependency_failure(d.state, TelemetryOperation::update_check,
                                         "update_server", "provider_timeout"));
  d.sent->accept = true;
  EXPECT_TRUE(record_dependency_failure(d.state, TelemetryOperation::update_check,
                                        "update_server", "provider_timeout"));
  EXPECT_EQ(d.counted(), 1u);
}

TEST(FailureReports, UnsafeStableCodesDropTheWholeReport) {
  Diagnostics d;
  // Each code breaks the rule in its own way: 121 characters, a space, a backslash, and no
  // characters. The code is part of the fingerprint, so the report cannot go without it, unlike a
  // command text, which is merely left out.
  for (const std::string& code : {std::string(121, 'a'), std::string("a code"),
                                 std::string(R"(a\b)"), std::string()}) {
    EXPECT_FALSE(record_setup_failure(d.state, code)) << code;
  }
  EXPECT_EQ(d.counted(), 0u);
  EXPECT_TRUE(d.sent->all().empty());
}

TEST(FailureReports, EachRowsContextsFingerprintAndLevel) {
  Diagnostics d;
  ASSERT_TRUE(record_setup_failure(d.state, "storage_backend_unavailable"));
  // The command text holds a path and must not reach the report; the stable code is valid, so the
  // report itself is still made.
  ASSERT_TRUE(record_command_failure(d.state, TelemetryOperation::app_startup,
                                     R"(open C:\Users\x)", "preference_read_failed"));
  ASSERT_TRUE(record_inspection_failure(d.state, "worker_timeout"));
  ASSERT_TRUE(record_dependency_failure(d.state, TelemetryOperation::update_check,
                                        "update_server", "provider_timeout"));
  ASSERT_TRUE(record_panic(d.state, kPanicKindText, kPanicHookSource));
  ASSERT_TRUE(record_elevation_failure(d.state, "helper_not_found"));
  ASSERT_TRUE(record_scan_coordinator_failure(d.state, "start_scan", "scan_thread_failed"));
  const auto items = d.items();
  // The loop below indexes expected with the same i, so the count has to stop the test when it is
  // wrong. A new record call above needs its row at the same position.
  ASSERT_EQ(items.size(), 7u);

  struct Expected {
    const char* level;
    const char* message;
    const char* fingerprint;
    const char* contexts;
  };
  // Rows follow the order of the calls above. Most fingerprints are native, operation, code; the
  // panic has no operation and uses its kind and source instead, and it is the one row with
  // handled set to false. The dependency failure gives its provider both as command and as
  // provider.
  const Expected expected[] = {
      {"fatal", "backend_initialization", R"(["native","app_startup","storage_backend_unavailable"])",
       R"({"operation":{"operation":"app_startup","phase":"failure","command":"app_setup",)"
       R"("outcome":"failed","stable_code":"storage_backend_unavailable"},)"
       R"("failure":{"mechanism":"backend_initialization","handled":true}})"},
      // A command text that fails the sanitiser is left out; the report still goes.
      {"error", "command_failure", R"(["native","app_startup","preference_read_failed"])",
       R"({"operation":{"operation":"app_startup","phase":"failure","outcome":"failed",)"
       R"("stable_code":"preference_read_failed"},)"
       R"("failure":{"mechanism":"command_failure","handled":true}})"},
      {"error", "background_worker", R"(["native","inspection_worker","worker_timeout"])",
       R"({"operation":{"operation":"inspection_worker","phase":"failure",)"
       R"("command":"get_item_inspection","outcome":"failed","stable_code":"worker_timeout"},)"
       R"("failure":{"mechanism":"background_worker","handled":true},)"
       R"("system":{"worker":"inspection_worker"}})"},
      {"warning", "dependency_failure", R"(["native","update_check","provider_timeout"])",
       R"({"operation":{"operation":"update_check","phase":"failure","command":"update_server",)"
       R"("outcome":"failed","stable_code":"provider_timeout","provider":"update_server"},)"
       R"("failure":{"mechanism":"dependency_failure","handled":true}})"},
      {"fatal", "panic", R"(["native","panic","text_payload","native.panic_hook"])",
       R"({"failure":{"mechanism":"panic","exception_class":"text_payload",)"
       R"("top_code_owned_frame":"native.panic_hook","handled":false}})"},
      {"error", "helper_supervision", R"(["native","elevation_rescan","helper_not_found"])",
       R"({"operation":{"operation":"elevation_rescan","phase":"failure",)"
       R"("command":"elevated_rescan","outcome":"failed","stable_code":"helper_not_found"},)"
       R"("failure":{"mechanism":"helper_supervision","handled":true},)"
       R"("system":{"worker":"scan_helper"}})"},
      {"error", "scan_coordinator", R"(["native","scan_run","scan_thread_failed"])",
       R"({"operation":{"operation":"scan_run","phase":"failure","command":"start_scan",)"
       R"("outcome":"failed","stable_code":"scan_thread_failed"},)"
       R"("failure":{"mechanism":"scan_coordinator","handled":true}})"},
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    EXPECT_EQ(item.type, "event");
    EXPECT_EQ(item.payload.find_last("level")->as_string(), expected[i].level) << i;
    EXPECT_EQ(item.payload.find_last("message")->find_last("formatted")->as_string(),
              expected[i].message);
    EXPECT_EQ(fingerprint_of(item), expected[i].fingerprint);
    EXPECT_EQ(contexts_of(item), expected[i].contexts);
  }
  EXPECT_EQ(d.counted(), 7u);
}

TEST(FailureReports, TagsAreTheRuntimeContextAsText) {
  Diagnostics d;
  ASSERT_TRUE(record_setup_failure(d.state, "storage_backend_unavailable"));
  const auto items = d.items();
  const auto tags = json::to_json(*items.at(0).payload.find_last("tags"));
  // Read at run time, so the expectation holds for whichever build the tests run in. The release
  // tag is a fixed prefix followed by the same identifier.
  const std::string build(product_telemetry::build_identifier());
  // Every tag is text, including the schema version "2" and the verification flag "false".
  EXPECT_EQ(tags, R"({"telemetry_schema_version":"2","tallowbee_product":"tallowbee",)"
                  R"("tallowbee_surface":"desktop","tallowbee_runtime":"native",)"
                  R"("tallowbee_environment":"production","tallowbee_verification":"false",)"
                  R"("tallowbee_release":"tallowbee-desktop+)" + build + R"(",)"
                  R"("tallowbee_build":")" + build + R"("})");
}

TEST(Measurements, OnlyFiniteNonNegativeValuesAndSampledTransactions) {
  Diagnostics d;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    bool sent;
  };
  // Negative zero passes because it compares equal to zero. NaN fails every ordered comparison, so
  // a test for values below zero alone would let it through. Three of the seven values go out.
  const Case cases[] = {{0.0, true}, {-0.0, true}, {12.5, true},         {-1.0, false},
                        {std::nan(""), false}, {inf, false}, {-inf, false}};
  for (const auto& c : cases) EXPECT_EQ(record_scan_run_duration(d.state, c.value), c.sent) << c.value;
  const auto items = d.items();
  ASSERT_EQ(items.size(), 3u);
  // The last value accepted is 12.5, since the four after it are refused, so this is its
  // transaction.
  const auto& transaction = items.back().payload;
  EXPECT_EQ(items.back().type, "transaction");
  EXPECT_EQ(transaction.find_last("transaction")->as_string(), "scan.run");
  const auto& trace = *transaction.find_last("contexts")->find_last("trace");
  EXPECT_EQ(trace.find_last("op")->as_string(), "native.performance");
  EXPECT_EQ(json::to_json(*trace.find_last("data")), R"({"value":12.5,"unit":"millisecond"})");
  EXPECT_EQ(transaction.find_last("tags")->find_last("tallowbee_runtime")->as_string(), "native");
  // Not sampled: handed over (so counted), but nothing leaves.
  d.random = 0.5;
  // 0.5 lies above the sampling rate of 0.1. The call still returns true and the count goes from 3
  // to 4, while the list stays at 3 envelopes.
  EXPECT_TRUE(record_app_startup_duration(d.state, 40.0));
  EXPECT_EQ(d.items().size(), 3u);
  EXPECT_EQ(d.counted(), 4u);
}

TEST(DiagnosticsChannel, RefusedOrDemoRecordsNothing) {
  Diagnostics refused;
  // This state starts with diagnostics granted and is then refused, so it also shows that a
  // channel once open stops recording.
  ASSERT_TRUE(refused.state.apply_consent(R, R));
  Diagnostics demo(true);
  for (Diagnostics* d : {&refused, &demo}) {
    EXPECT_FALSE(record_setup_failure(d->state, "storage_backend_unavailable"));
    EXPECT_FALSE(record_panic(d->state, kPanicKindOther, kPanicHookSource));
    EXPECT_FALSE(record_update_check_duration(d->state, 1.0));
    // With the channel off there is nothing to wait for, so a flush succeeds even with a zero
    // timeout.
    EXPECT_TRUE(flush_diagnostics(d->state, std::chrono::milliseconds(0)));
    EXPECT_EQ(d->counted(), 0u);
    EXPECT_TRUE(d->sent->all().empty());
  }
  // Demo mode never takes the lock, so a poisoned one changes nothing; elsewhere a poisoned
  // lock fails the flush.
  for (Diagnostics* d : {&refused, &demo}) {
    try {
      // The throw has to happen while held is alive: a guard destroyed by unwinding poisons the
      // lock, one released normally does not.
      auto held = lock_telemetry(d->state.shared());
      throw std::runtime_error("a fault under the lock");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_TRUE(flush_diagnostics(demo.state, std::chrono::milliseconds(0)));
  EXPECT_FALSE(flush_diagnostics(refused.state, std::chrono::milliseconds(0)));
}

TEST(DiagnosticsChannel, RefusingClosesTheClientAndEmptiesTheRepeatLimit) {
  Diagnostics d;
  EXPECT_TRUE(d.state.native_telemetry_state()->diagnostics_adapter_active);
  ASSERT_TRUE(record_dependency_failure(d.state, TelemetryOperation::update_check,
                                        "update_server", "provider_timeout"));
  ASSERT_TRUE(d.state.apply_consent(R, R));
  EXPECT_FALSE(d.state.native_telemetry_state()->diagnostics_adapter_active);
  // Refusing also takes the client out of the main hub, so code that reports through the hub finds
  // none.
  EXPECT_EQ(crash::Hub::main().client(), nullptr);
  // The clock has not moved since the first warning, so the one below can go out only because
  // refusing emptied the repeat limit. Granting again must also build a new client from the same
  // settings.
  ASSERT_TRUE(d.state.apply_consent(R, G));
  EXPECT_TRUE(d.state.native_telemetry_state()->diagnostics_adapter_active);
  // A fresh map: the same warning goes out again at once.
  EXPECT_TRUE(record_dependency_failure(d.state, TelemetryOperation::update_check,
                                        "update_server", "provider_timeout"));
}

TEST(RecordPanic, UnderTheLockOnThisThreadItGivesUpWithoutWaiting) {
  Diagnostics d;
  {
    // A panic can strike on a thread that already holds this lock, where waiting for it would
    // never end. The inner block releases the guard normally, so the lock is not poisoned and the
    // next call gets through.
    auto held = lock_telemetry(d.state.shared());
    ASSERT_TRUE(held);
    EXPECT_FALSE(record_panic(d.state, kPanicKindText, kPanicHookSource));
  }
  EXPECT_TRUE(record_panic(d.state, kPanicKindText, kPanicHookSource));
  // The kind becomes part of the fingerprint and has to pass a text check; the spaces make it
  // fail, and the report is dropped.
  EXPECT_FALSE(record_panic(d.state, "a kind with spaces", kPanicHookSource));
}

TEST(PrivacyCallbacks, BreadcrumbsAndEventsAreRedactedOrDropped) {
  crash::Breadcrumb crumb;
  crumb.message = R"(opened C:\Users\olwen\Budget.xlsx)";
  // Removed because of its key, whatever the value; size has a harmless key and is kept unchanged.
  crumb.data.add_member("token", json::Value::from_string("x"));
  crumb.data.add_member("size", json::Value::from_u64(3));
  const auto kept = before_breadcrumb(crumb);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->message, "opened [Filtered path]");
  EXPECT_EQ(json::to_json(kept->data), R"({"size":3})");

  crash::Event event;
  event.message = "mail olwen@example.com";
  // Twelve objects are wrapped around a path. Redaction keeps ten levels and replaces the eleventh
  // object as a whole, so the path at the bottom never appears.
  json::Value deep = json::Value::from_string("C:/x");
  for (int i = 0; i < 12; ++i) deep = json::Value::from_object({{"k", std::move(deep)}});
  event.extra.add_member("deep", std::move(deep));
  const auto sent = before_send(event);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->message, "mail [Filtered email]");
  // Built from the inside out: the marker first, then the ten levels that are kept.
  std::string expected = R"("[Truncated]")";
  for (int i = 0; i < 10; ++i) expected = R"({"k":)" + expected + "}";
  EXPECT_EQ(json::to_json(*sent->extra.find_last("deep")), expected);
}

// A redaction that cuts a member the event needs to a text leaves no event to send.
TEST(PrivacyCallbacks, AValueThatNoLongerReadsAsAnEventIsRefused) {
  const json::Value whole = crash::to_value(crash::Event{});
  // Shows that the untouched event reads back, so the refusal below can only come from the changed
  // member.
  ASSERT_TRUE(crash::event_from_value(whole));
  std::vector<json::Member> members(whole.members().begin(), whole.members().end());
  for (auto& m : members) {
    // This is the marker the depth cut leaves. As a text it cannot stand where the event needs an
    // object.
    if (m.key == "extra") m.value = json::Value::from_string("[Truncated]");
  }
  EXPECT_FALSE(crash::event_from_value(json::Value::from_object(std::move(members))));
}

TEST(DurationMillis, SecondsAndNanoseconds) {
  // 2500 ms is two whole seconds and a 500 ms remainder, so both parts have to be added. The next
  // line checks that a fraction of a millisecond survives: 1'500'000 ns is 1.5 ms.
  EXPECT_EQ(duration_millis(std::chrono::milliseconds(2500)), 2500.0);
  EXPECT_EQ(duration_millis(std::chrono::nanoseconds(1'500'000)), 1.5);
}

}  // namespace
}  // namespace tallowbee::telemetry
