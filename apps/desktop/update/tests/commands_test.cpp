/*
 * Checks two decisions of the update commands: what keeps an install from starting, and that demo
 * mode leaves the updater unbuilt. The first test brings a stub back end into a state with a scan
 * status, a running Measure or a held lock, then asks for the blocker and tries the install on the
 * same state. The second passes a factory that notes whether it was called. Both also look at the
 * telemetry spy, which must stay empty.
 */
#include "tallowbee/update/commands.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "stub_backend.h"
#include "tallowbee/backend/scan_routes.h"
#include "tallowbee/update/spy_update_telemetry.h"

namespace tallowbee::commands::update {
namespace {

using tallowbee::update::SpyUpdateTelemetry;
using tallowbee::update::UpdateState;

std::unique_ptr<backend::BackendState> new_backend(bool demo = false) {
  return std::make_unique<backend::BackendState>(
      std::nullopt, std::make_unique<backend::testing::StubBackend>(),
      persistence::in_memory_store(), demo);
}

ScanProgress snapshot(std::string id, ScanStatus status) {
  ScanProgress progress;
  progress.scan_id = std::move(id);
  progress.status = status;
  return progress;
}

// Holds the back-end lock on another thread, as a deletion does, until it goes away.
class HeldBackend {
 public:
  // Returns only once the other thread has the lock, so a check made afterwards is certain to meet
  // a busy back end and doesn't depend on thread timing.
  explicit HeldBackend(backend::BackendState& state) {
    std::promise<void> held;
    auto taken = held.get_future();
    holder_ = std::thread([&state, &held, release = release_.get_future()]() mutable {
      auto guard = backend::lock_backend(state);
      held.set_value();
      release.wait();
    });
    taken.wait();
  }
  ~HeldBackend() {
    // The thread sits in release.wait() with the lock held, so joining before this would hang.
    release_.set_value();
    holder_.join();
  }

 private:
  std::promise<void> release_;
  std::thread holder_;
};

// The rows with several causes fix the order: scan, Measure and deletion together must report the
// scan, and Measure with deletion the Measure.
TEST(UpdateInstallBlocker, ARunningScanBeforeAMeasureBeforeABusyBackEnd) {
  struct Case {
    const char* name;
    std::optional<ScanStatus> scan;  // the one scan's last status, if any
    bool measure;                    // an elevated rescan's helper runs, no lock held
    bool deletion;
    std::optional<std::string> blocker;
  };
  const Case cases[] = {
      {"nothing runs", std::nullopt, false, false, std::nullopt},
      {"a queued scan", ScanStatus::Queued, false, false,
       "Finish or cancel the running Scan first."},
      {"a scanning scan, a Measure and a deletion", ScanStatus::Scanning, true, true,
       "Finish or cancel the running Scan first."},
      {"a Measure", std::nullopt, true, false, "Wait for the Measure to finish."},
      {"a Measure and a deletion", std::nullopt, true, true, "Wait for the Measure to finish."},
      {"a deletion", std::nullopt, false, true, "Wait for the deletion to finish."},
      {"a completed scan", ScanStatus::Completed, false, false, std::nullopt},
      {"a cancelled scan", ScanStatus::Cancelled, false, false, std::nullopt},
      {"a stale scan", ScanStatus::Stale, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto state = new_backend();
    if (c.scan) {
      const ScanSource source{"C:", std::nullopt, std::nullopt};
      // Sending one snapshot through the forwarder is enough to give the routes a last status; no
      // scan has to run.
      backend::ScanProgressForwarder forward(source, state->scan_routes(), {});
      forward(snapshot("scan-1", *c.scan));
    }
    std::optional<backend::BackendState::MeasureRunning> measuring;
    if (c.measure) measuring.emplace(*state);
    // Declared after the state and the measuring mark, so it is destroyed first and its thread
    // lets go of the lock while the state still exists.
    std::optional<HeldBackend> held;
    if (c.deletion) held.emplace(*state);
    // The lock stays held until this pass ends, so a blocker check that waited for it would hang
    // here.
    EXPECT_EQ(update_install_blocker(*state), c.blocker) << c.name;

    UpdateState update;
    SpyUpdateTelemetry telemetry;
    const auto installed = install_update(*state, update, telemetry);
    ASSERT_FALSE(installed) << c.name;
    // Without a blocker the install goes on to find nothing ready.
    EXPECT_EQ(installed.error().message, c.blocker.value_or("The update is not ready to install"))
        << c.name;
    // A refused install must leave the update status at its default and record no telemetry.
    EXPECT_EQ(update_state(update), UpdateStatus{}) << c.name;
    EXPECT_TRUE(telemetry.calls().empty()) << c.name;
  }
}

TEST(CheckForUpdate, DemoModeAsksNoServer) {
  auto state = new_backend(true);
  UpdateState update;
  SpyUpdateTelemetry telemetry;
  auto sink = std::make_shared<RecordingChannelSink>(3);
  subscribe_update_progress(ChannelSender<UpdateStatus>(sink), update);
  bool built = false;
  const tallowbee::update::UpdaterFactory factory = [&](tallowbee::update::UpdaterOptions) {
    built = true;
    return tallowbee::update::build_updater({}, {});
  };
  EXPECT_EQ(check_for_update(UpdateTrigger::Manual, factory, *state, update, telemetry),
            UpdateStatus{});
  launch_update_check(factory, *state, update, telemetry);
  EXPECT_FALSE(built);
  EXPECT_TRUE(telemetry.calls().empty());
  // One message in total: neither the manual check nor the launch check may add a status of its
  // own.
  EXPECT_EQ(sink->messages().size(), 1u);
}

}  // namespace
}  // namespace tallowbee::commands::update
