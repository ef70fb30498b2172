/*
 * Covers two pieces that follow a scan from outside the backend: the tracker that turns its start
 * and end into telemetry, and the routes that tie a scan id to its source, latest snapshot and
 * progress channel. The route tests drive a BackendState over a stub backend, so what they observe
 * comes from registered routes and forwarded snapshots, not from a real scan. Several cases
 * deliver events in an awkward order, such as a snapshot before its registration.
 */
#include "tallowbee/backend/scan_routes.h"

#include <gtest/gtest.h>

#include "stub_backend.h"
#include "tallowbee/backend/backend_state.h"
#include "tallowbee/backend/spy_telemetry_recorder.h"

namespace tallowbee::backend {
namespace {

commands::ScanProgress snapshot(std::string id, commands::ScanStatus status,
                                std::uint64_t millis = 0) {
  commands::ScanProgress progress;
  progress.scan_id = std::move(id);
  progress.status = status;
  progress.elapsed_millis = millis;
  return progress;
}

// Every call gives a fresh state with its own in-memory store, so routes of one test cannot show
// up in another.
std::unique_ptr<BackendState> new_state() {
  return std::make_unique<BackendState>(std::nullopt, std::make_unique<testing::StubBackend>(),
                                        persistence::in_memory_store(), false);
}

TEST(ScanTelemetryTracker, StartBeforeEndAndTheEndOnce) {
  struct Case {
    const char* name;
    bool end_before_start;
  };
  const Case cases[] = {{"the scan ends before its start is reported", true},
                        {"the scan ends after its start", false}};
  for (const auto& c : cases) {
    SpyTelemetryRecorder spy;
    ScanTelemetryTracker tracker(spy, ScanScope::Drive);
    if (c.end_before_start) {
      tracker.report_end(snapshot("scan-1", commands::ScanStatus::Completed, 40));
      // An end that comes first is held back, so the log still opens with scan_started once the
      // start is marked.
      EXPECT_TRUE(spy.calls().empty()) << c.name;
      tracker.mark_scan_started("scan-1");
    } else {
      tracker.mark_scan_started("scan-1");
      tracker.report_end(snapshot("scan-1", commands::ScanStatus::Completed, 40));
    }
    // Later terminal snapshots through the same sink are no second run: the scan going stale,
    // and the completion of an elevated full-root result installed under a new id.
    tracker.report_end(snapshot("scan-1", commands::ScanStatus::Stale, 90));
    tracker.report_end(snapshot("scan-2", commands::ScanStatus::Completed, 40));
    EXPECT_EQ(spy.calls(), (std::vector<std::string>{"scan_started scan-1 drive",
                                                     "scan_finished scan-1 drive 0", "scan.run"}))
        << c.name;
    // The one duration is the 40 of the first completion; the stale snapshot's 90 adds nothing.
    EXPECT_EQ(spy.durations(), (std::vector<double>{40})) << c.name;
  }
}

TEST(ScanRoutes, ForwardingBeforeRegistrationAndSubscription) {
  auto state = new_state();
  auto first = std::make_shared<commands::RecordingChannelSink>(1);
  auto second = std::make_shared<commands::RecordingChannelSink>(2);
  const commands::ScanSource source{"C:", std::nullopt, std::nullopt};
  ScanProgressForwarder forward(source, state->scan_routes(), ProgressChannel(first));
  // No route for scan-1 exists yet: this first snapshot creates it, with the source given to the
  // forwarder.
  forward(snapshot("scan-1", commands::ScanStatus::Scanning));
  // The registration that follows leaves the route as the snapshot made it.
  register_scan_route(*state, "scan-1", {"other", std::string("C:\\x"), 3}, ProgressChannel());
  register_scan_route(*state, "scan-2", source, ProgressChannel());
  forward(snapshot("scan-1", commands::ScanStatus::Scanning));
  auto listed = list_scans(*state);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].scan_id, "scan-1");
  EXPECT_EQ(listed[0].source, source);
  EXPECT_EQ(listed[0].progress.status, commands::ScanStatus::Scanning);
  // The sequence follows the order in which the routes came into being, so scan-1 precedes scan-2.
  EXPECT_LT(listed[0].sequence, listed[1].sequence);
  // A route that was registered but has had no snapshot counts as queued.
  EXPECT_EQ(listed[1].progress.status, commands::ScanStatus::Queued);
  EXPECT_TRUE(has_running_scan(*state));

  // Subscribing returns the latest snapshot and moves the route to the new channel. Of the three
  // forwarded snapshots the first channel therefore gets two, and the second gets only the
  // completion.
  auto current = subscribe_scan_progress(*state, "scan-1", ProgressChannel(second));
  EXPECT_EQ(current->status, commands::ScanStatus::Scanning);
  forward(snapshot("scan-1", commands::ScanStatus::Completed));
  EXPECT_EQ(first->messages().size(), 2u);
  EXPECT_EQ(second->messages().size(), 1u);
  EXPECT_EQ(subscribe_scan_progress(*state, "scan-9", {}).error(), "That Scan does not exist");
}

TEST(ScanRoutes, DroppingBySource) {
  auto state = new_state();
  register_scan_route(*state, "scan-1", {"D", std::nullopt, std::nullopt}, {});
  register_scan_route(*state, "scan-2", {"D", std::string(R"(C:\Data\Folder)"), 1}, {});
  register_scan_route(*state, "scan-3", {"E", std::nullopt, std::nullopt}, {});
  // Without a folder only the whole-drive route of D goes; the folder route on the same source
  // stays.
  drop_source_routes(*state, "D", std::nullopt);
  EXPECT_FALSE(scan_route_source(*state, "scan-1"));
  EXPECT_TRUE(scan_route_source(*state, "scan-2"));
  // The folder is compared as a normalized path: case, slash direction and a trailing slash make
  // no difference, so this matches C:\Data\Folder.
  drop_source_routes(*state, "D", std::string("c:/data/folder/"));
  EXPECT_FALSE(scan_route_source(*state, "scan-2"));
  EXPECT_TRUE(scan_route_source(*state, "scan-3"));
  EXPECT_TRUE(has_running_scan(*state));  // scan-3 is still queued
  // A route alone gives no location: scan-3 is still registered, yet the answer is the one for an
  // unknown scan.
  EXPECT_EQ(scan_location(*state, "scan-3").error(), "That Scan does not exist");
}

}  // namespace
}  // namespace tallowbee::backend
