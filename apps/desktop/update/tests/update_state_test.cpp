/*
 * Subscribes recording sinks to an update state and checks the JSON messages they collect, along
 * with the values the calls return. A state starts idle; a published status goes to the subscribed
 * sinks and is what the state reports afterwards. The same state keeps the versions already
 * offered, and it refuses further use once an exception has passed through a holder of its lock.
 */
#include "tallowbee/update/update_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tallowbee::update {
namespace {

using commands::ChannelSender;
using commands::RecordingChannelSink;
using commands::UpdateStatus;

ChannelSender<UpdateStatus> channel(const std::shared_ptr<RecordingChannelSink>& sink) {
  return ChannelSender<UpdateStatus>(sink);
}

TEST(UpdateState, SubscribingSendsTheCurrentStatusOnce) {
  UpdateState state;
  auto sink = std::make_shared<RecordingChannelSink>(1);
  EXPECT_EQ(commands::update::subscribe_update_progress(channel(sink), state), UpdateStatus{});
  EXPECT_EQ(sink->messages(), std::vector<std::string>{R"({"status":"idle"})"});
}

TEST(UpdateState, PublishReachesEverySubscriptionInOrder) {
  UpdateState state;
  auto first = std::make_shared<RecordingChannelSink>(1);
  auto second = std::make_shared<RecordingChannelSink>(2);
  commands::update::subscribe_update_progress(channel(first), state);
  commands::update::subscribe_update_progress(channel(second), state);
  commands::update::subscribe_update_progress(channel(second), state);  // twice: heard twice
  publish_update_status(state, UpdateStatus{UpdateStatus::Available{"1.2.0"}});

  const std::string available = R"({"status":"available","version":"1.2.0"})";
  EXPECT_EQ(first->messages().back(), available);
  // The two idle messages come from the two subscribe calls, the two available ones from a single
  // publish.
  EXPECT_EQ(second->messages(),
            (std::vector<std::string>{R"({"status":"idle"})", R"({"status":"idle"})", available,
                                      available}));
  EXPECT_EQ(commands::update::update_state(state), UpdateStatus{UpdateStatus::Available{"1.2.0"}});
}

TEST(UpdateState, OfferedVersionsAreRememberedForTheRun) {
  UpdateState state;
  EXPECT_TRUE(remember_offered_version(state, "1.2.0"));
  // Dropping the pending update must not forget the version, or the same release would be offered
  // again in this run.
  store_pending_update(state, std::nullopt);
  EXPECT_FALSE(remember_offered_version(state, "1.2.0"));
  EXPECT_TRUE(remember_offered_version(state, "1.2.0-beta"));
}

TEST(UpdateState, AFaultWhileHeldPoisonsEveryLaterUse) {
  UpdateState state;
  try {
    auto fields = state.lock();
    // Thrown while fields is still alive, so the lock is released by unwinding and not by a normal
    // exit.
    throw std::runtime_error("fault in a command body");
  } catch (const std::runtime_error&) {
  }
  try {
    snapshot_update_status(state);
    FAIL() << "a poisoned state answered";
  } catch (const base::Fault& fault) {
    EXPECT_STREQ(fault.what(), "Update state poisoned");
  }
}

}  // namespace
}  // namespace tallowbee::update
