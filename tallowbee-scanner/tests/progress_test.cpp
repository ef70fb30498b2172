/*
 * Drives the progress reporter, the scan slots and the channels directly, without running a scan.
 * The reporter tests push batches in at one end and read snapshots either from the channel's
 * receiver or from what publish returns. Time in the throttling test moves only when the test
 * advances its clock, so those limits are exact, while the channel test waits on real
 * one-millisecond timeouts.
 */
#include "tallowbee/scanner/progress.h"

#include <gtest/gtest.h>

namespace tallowbee::scanner {
namespace {

using namespace std::chrono_literals;

// The returned function keeps a pointer to this object, so the clock must stay in place and
// outlive the reporter that reads it.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  MonotonicClock function() {
    return [this] { return now; };
  }
};

TEST(ProgressReporter, ThrottlesRunningSnapshotsButNotFinalStates) {
  FakeClock clock;
  auto [tx, rx] = unbounded_channel<ProgressSnapshot>();
  ProgressReporter reporter(std::move(tx), 4, R"(C:\root)", clock.function());

  clock.now += 99ms;
  reporter.add_batch(R"(\\?\C:\root\a)", 3, 1, 4096);  // within the first 100 ms: nothing
  EXPECT_FALSE(rx.try_recv());

  clock.now += 1ms;
  // Exactly 100 ms after the start is enough to report. The snapshot sums both batches: 3 + 2
  // files and 4096 + 10 bytes.
  reporter.add_batch(R"(\\?\C:\root\b)", 2, 0, 10);
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state, ScanState::Running);
  EXPECT_EQ(first->files_discovered, 5u);  // the earlier batch is carried, not lost
  EXPECT_EQ(first->folders_discovered, 1u);
  EXPECT_EQ(first->bytes_measured, 4106u);
  EXPECT_EQ(first->current_path, R"(C:\root\b)");
  EXPECT_EQ(first->elapsed, 100ms);
  EXPECT_EQ(first->scan_id, 4u);

  clock.now += 50ms;
  reporter.add_batch(R"(\\?\C:\root\c)", 1, 0, 0);
  EXPECT_FALSE(rx.try_recv());
  reporter.publish(ScanState::Completed);  // final states go at once
  auto final_state = rx.try_recv();
  ASSERT_TRUE(final_state);
  EXPECT_EQ(final_state->state, ScanState::Completed);
  EXPECT_EQ(final_state->files_discovered, 6u);

  clock.now += 50ms;  // the throttle still counts from the last Running report
  // Now at 200 ms: 100 since the Running report, but only 50 since Completed. An empty batch still
  // reports.
  reporter.add_batch(R"(\\?\C:\root\d)", 0, 0, 0);
  ASSERT_TRUE(rx.try_recv());
}

TEST(ProgressReporter, PathForms) {
  FakeClock clock;
  auto [tx, rx] = unbounded_channel<ProgressSnapshot>();
  ProgressReporter reporter(std::move(tx), 1, "start", clock.function());
  // A short drive path loses its prefix; a UNC path, a path of over 300 characters and an
  // inaccessible item keep theirs.
  struct Case { bool inaccessible; std::string path, shown; };
  const Case cases[] = {
      {false, R"(\\?\C:\Users\me)", R"(C:\Users\me)"},
      {false, R"(\\?\UNC\srv\share\x)", R"(\\?\UNC\srv\share\x)"},
      {false, R"(\\?\C:\)" + std::string(300, 'x'), R"(\\?\C:\)" + std::string(300, 'x')},
      {true, R"(\\?\C:\Users\me)", R"(\\?\C:\Users\me)"},
  };
  for (const auto& c : cases) {
    if (c.inaccessible) {
      reporter.record_inaccessible(c.path);
    } else {
      reporter.add_batch(c.path, 0, 0, 0);
    }
    EXPECT_EQ(reporter.publish(ScanState::Running).current_path, c.shown) << c.path;
  }
  EXPECT_EQ(reporter.publish(ScanState::Running).inaccessible_item_count, 1u);
}

TEST(ProgressReporter, NobodyListeningIsNoFailure) {
  auto [tx, rx] = unbounded_channel<ProgressSnapshot>();
  rx.reset();
  ProgressReporter reporter(std::move(tx), 1, "root");
  EXPECT_EQ(reporter.publish(ScanState::Failed).state, ScanState::Failed);
}

TEST(ScanSlots, CancelIsSeenOnlyWhileWaiting) {
  ScanSlots slots;
  std::atomic<bool> cancelled = true;
  auto a = slots.acquire(cancelled);  // a free slot is taken even when cancelled
  auto b = slots.acquire(cancelled);
  ASSERT_TRUE(a && b);
  // Both slots are held, so this call has to wait, and the set flag ends the wait empty-handed.
  EXPECT_FALSE(slots.acquire(cancelled));
  EXPECT_EQ(slots.held(), 2u);
  a.reset();
  EXPECT_EQ(slots.held(), 1u);
  EXPECT_TRUE(slots.acquire(cancelled));
}

TEST(Channel, ClosesForEachSide) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  // A receiver made without a channel has no sender, so it reports Disconnected rather than
  // Timeout.
  EXPECT_EQ(std::get<RecvStatus>(Receiver<int>().recv_for(1ms)), RecvStatus::Disconnected);
  auto copy = tx;
  tx.reset();
  EXPECT_EQ(std::get<int>(rx.recv_for(1ms)), 1);
  EXPECT_EQ(std::get<RecvStatus>(rx.recv_for(1ms)), RecvStatus::Timeout);  // a sender remains
  copy.reset();
  EXPECT_EQ(std::get<RecvStatus>(rx.recv_for(1ms)), RecvStatus::Disconnected);

  auto [tx2, rx2] = bounded_channel<int>(1);
  ASSERT_TRUE(tx2.send(1));
  // Whether the reset comes before or during the send, the result is false.
  std::thread blocked([&, sender = tx2] { EXPECT_FALSE(sender.send(2)); });  // full: blocks
  rx2.reset();  // dropping the receiver releases it
  blocked.join();
}

}  // namespace
}  // namespace tallowbee::scanner
