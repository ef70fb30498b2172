// The diagnostics channel against a loopback HTTPS ingest server with a throw-away
// certificate authority, certificates verified: what arrives with consent, and that nothing
// arrives at all without consent, without a service address or from an untrusted server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ingest_server.h"
#include "tallowbee/json/writer.h"
#include "tallowbee/product_telemetry/runtime_context.h"
#include "tallowbee/telemetry/diagnostics.h"
#include "telemetry_fixture.h"

namespace tallowbee::telemetry {
namespace {

using testing::IngestServer;
using testing::TestCertificates;

// gtest builds a new Ingest for each test, so each test gets its own certificates and server, and
// no request carries over from one test to the next.
class Ingest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a proxy configured in the environment from taking the loopback requests. The last
    // argument makes the call replace a value that is already set.
    setenv("NO_PROXY", "127.0.0.1", 1);
    server_ = std::make_unique<IngestServer>(certificates_);
  }

  std::string dsn() const {
    // The key stands in the user part and the project number in the path. With project 42 the
    // client has to post to /api/42/envelope/, which the test checks on each request.
    return "https://" + std::string(testing::kTestKey) + "@127.0.0.1:" +
           std::to_string(server_->port()) + "/42";
  }

  // With `trusted` false the address stays right and only ca_file is left unset, so certificate
  // verification is the one thing that can stop a report.
  DiagnosticsSettings settings(double random, bool trusted = true) const {
    DiagnosticsSettings s;
    s.dsn = dsn();
    if (trusted) s.ca_file = certificates_.ca_file.string();
    // A constant draw makes sampling repeatable. With 0.05 the scan duration is still sent, as the
    // third request.
    s.random = [random] { return random; };
    return s;
  }

  // Everything a state can send, then a flush that waits for it.
  static void record_everything(const TelemetryState& state) {
    // The order matters: the test reads requests[0], [1] and [2] as this failure, the dependency
    // failure and the duration.
    record_command_failure(state, TelemetryOperation::scan_run, "start_scan", "scan_start_failed");
    record_dependency_failure(state, TelemetryOperation::update_check, "update_server",
                              "provider_timeout");
    record_scan_run_duration(state, 1200.0);
    // This has to hold for the silent states too, so true means that nothing is left waiting, not
    // that anything arrived.
    EXPECT_TRUE(flush_diagnostics(state, std::chrono::seconds(10)));
  }

  // Declared before server_, which is built from it, so the server is destroyed first.
  TestCertificates certificates_ = TestCertificates::make();
  std::unique_ptr<IngestServer> server_;
};

// The silent states run first, so the empty request list can be checked before the consenting
// state adds to it.
TEST_F(Ingest, ConsentedReportsArriveRedactedAndNothingElseEverLeaves) {
  // No request at all from these: refused, empty address, untrusted server.
  {
    // Analytics is granted here and diagnostics refused, so one consent must not open the other
    // channel.
    auto refused = TelemetryState::create({}, testing::consent(true, false), false, settings(0.0));
    record_everything(refused);
    DiagnosticsSettings empty = settings(0.0);
    empty.dsn.clear();
    auto no_address = TelemetryState::create({}, testing::consent(true, true), false, empty);
    record_everything(no_address);
    EXPECT_FALSE(no_address.native_telemetry_state()->diagnostics_adapter_active);
    auto untrusted = TelemetryState::create({}, testing::consent(false, true), false,
                                            settings(0.0, false));
    record_everything(untrusted);
  }
  // Each state was flushed before this point, so a report still on its way would have been waited
  // for.
  EXPECT_TRUE(server_->requests().empty());

  auto state = TelemetryState::create({}, testing::consent(false, true), false, settings(0.05));
  crash::Breadcrumb crumb;
  crumb.category = "scan";
  crumb.message = "scanned /home/olwen/Documents and mailed olwen@example.com";
  // Added before the first failure is recorded, because the event carries the breadcrumbs held at
  // that moment.
  crash::Hub::main().add_breadcrumb(crumb);
  record_everything(state);
  const auto requests = server_->requests();
  // Stops the test on a wrong count, since the checks below index the list up to 2.
  ASSERT_EQ(requests.size(), 3u);

  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/42/envelope/");
    EXPECT_EQ(r.content_type, "application/x-sentry-envelope");
    EXPECT_NE(r.auth.find("sentry_key=" + std::string(testing::kTestKey)), std::string::npos);
  }
  const auto failure = testing::read_envelope(requests[0].body);
  EXPECT_EQ(failure.type, "event");
  // Operation and code make up the fingerprint. The command name "start_scan" is not part of it.
  EXPECT_EQ(json::to_json(*failure.payload.find_last("fingerprint")),
            R"(["native","scan_run","scan_start_failed"])");
  EXPECT_EQ(failure.payload.find_last("level")->as_string(), "error");
  EXPECT_EQ(failure.payload.find_last("tags")->find_last("tallowbee_surface")->as_string(),
            "desktop");
  EXPECT_EQ(failure.payload.find_last("release")->as_string(),
            "tallowbee-desktop+" + std::string(product_telemetry::build_identifier()));
  EXPECT_EQ(failure.payload.find_last("environment")->as_string(), "production");
  const auto& crumbs = failure.payload.find_last("breadcrumbs")->find_last("values")->elements();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].find_last("message")->as_string(),
            "scanned [Filtered path] and mailed [Filtered email]");
  // The stack trace names its modules by file name only.
  const auto* images = failure.payload.find_last("debug_meta")->find_last("images");
  ASSERT_FALSE(images->elements().empty());
  for (const auto& image : images->elements()) {
    EXPECT_EQ(image.find_last("code_file")->as_string().find('/'), std::string::npos);
  }

  const auto warning = testing::read_envelope(requests[1].body);
  EXPECT_EQ(json::to_json(*warning.payload.find_last("fingerprint")),
            R"(["native","update_check","provider_timeout"])");
  EXPECT_EQ(warning.payload.find_last("level")->as_string(), "warning");

  const auto transaction = testing::read_envelope(requests[2].body);
  EXPECT_EQ(transaction.type, "transaction");
  EXPECT_EQ(transaction.payload.find_last("transaction")->as_string(), "scan.run");
  EXPECT_EQ(transaction.payload.find_last("tags")->find_last("tallowbee_runtime")->as_string(),
            "native");
  // The transaction counts as a signal like the two events, hence 3.
  EXPECT_EQ(state.native_telemetry_state()->diagnostics_signals_sent, 3u);
}

}  // namespace
}  // namespace tallowbee::telemetry
