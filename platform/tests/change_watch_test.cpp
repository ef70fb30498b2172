/*
 * Runs the change watch against real scratch folders and checks what it reports, how a wait ends
 * and which paths it refuses. The last test uses the fake instead, for running out of watches and
 * losing events. Waits that expect events allow seconds, since a test ends as soon as they arrive.
 */
#include "tallowbee/platform/change_watch.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "tallowbee/platform/fake_change_watch.h"

namespace tallowbee::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScratchFolder;

TEST(ChangeWatch, ReportsNamesOfChangedEntries) {
  ScratchFolder dir;
  auto opened = open_change_watch();
  ASSERT_TRUE(opened.has_value());
  auto watch = std::move(*opened);
  auto id = watch->add_watch(dir.windows());
  ASSERT_TRUE(id.has_value()) << id.error().error.message();

  std::vector<ChangeEvent> events;
  // Nothing has changed yet, so a wait of zero must time out; this shows that adding the watch
  // makes no event itself.
  EXPECT_EQ(*watch->wait(0ms, events), WaitOutcome::TimedOut);

  dir.make_file("a\\b", "grow");
  dir.make_folder("sub");
  ASSERT_EQ(*watch->wait(5000ms, events), WaitOutcome::Events);
  // Everything queued comes in one wait; the writes may still be on their way.
  std::vector<ChangeEvent> all = events;
  // Collects until 50 ms pass without an event, so the checks below don't depend on how the events
  // were split over waits.
  while (*watch->wait(50ms, events) == WaitOutcome::Events)
    all.insert(all.end(), events.begin(), events.end());
  // Other events, such as the file's writes, may lie between the two creations, so each is
  // searched for instead of comparing the whole list.
  bool created_file = false, created_folder = false;
  for (const auto& e : all) {
    EXPECT_EQ(e.watch, *id);
    // The backslash in the host's name comes back as the three bytes EF 81 9C, since a Windows
    // name can't hold one. The literal is split because "b" would otherwise be read as another hex
    // digit of \x9C.
    created_file |= (e.mask & change::kCreated) && e.name ==
                                                       "a\xEF\x81\x9C"
                                                       "b";
    created_folder |=
        (e.mask & change::kCreated) && (e.mask & change::kIsDirectory) && e.name == "sub";
  }
  EXPECT_TRUE(created_file);
  EXPECT_TRUE(created_folder);

  watch->remove_watch(*id);
  ASSERT_EQ(*watch->wait(5000ms, events), WaitOutcome::Events);
  // The removal is announced as an event of its own, and it must be the last of its batch.
  EXPECT_TRUE(events.back().mask & change::kWatchRemoved);
}

TEST(ChangeWatch, StopEndsAWaitFromAnotherThread) {
  ScratchFolder dir;
  auto opened = open_change_watch();
  ASSERT_TRUE(opened.has_value());
  auto watch = std::move(*opened);
  ASSERT_TRUE(watch->add_watch(dir.windows()).has_value());
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    watch->stop();
  });
  std::vector<ChangeEvent> events;
  // The limit of a minute is far above the 20 ms before the stop, so only the stop can end this
  // wait in time.
  EXPECT_EQ(*watch->wait(60'000ms, events), WaitOutcome::Stopped);
  stopper.join();
  // A stop lasts: a later wait returns Stopped at once, not TimedOut.
  EXPECT_EQ(*watch->wait(0ms, events), WaitOutcome::Stopped);
}

TEST(ChangeWatch, WatchesNothingThroughALink) {
  ScratchFolder dir;
  dir.make_folder("real");
  dir.make_link("real", "link");
  auto opened = open_change_watch();
  ASSERT_TRUE(opened.has_value());
  auto watch = std::move(*opened);
  auto through = watch->add_watch(dir.windows("link"));
  // A link is refused even though it leads to a real folder. The error must not look like a
  // used-up watch limit, which callers can tell by the flag.
  ASSERT_FALSE(through.has_value());
  EXPECT_FALSE(through.error().watch_limit_reached);
  EXPECT_EQ(through.error().error.code(), win32::kCantResolveFilename);
  EXPECT_EQ(watch->add_watch(dir.windows("gone")).error().error.code(), win32::kFileNotFound);
}

TEST(ChangeWatch, WatchFolderListsTheFoldersToFollowOrEverything) {
  ScratchFolder dir;
  dir.make_folder("sub");
  dir.make_file("file.txt");
  dir.make_link("sub", "link");
  auto opened = open_change_watch();
  ASSERT_TRUE(opened.has_value());
  auto watch = std::move(*opened);
  struct Case {
    WatchListing listing;
    // A set, because a folder's listing has no fixed order. The link to "sub" counts as no plain
    // folder, so a walk that follows plain folders doesn't go through it.
    std::set<std::pair<std::string, bool>> expected;  // name, plain folder
  };
  const Case cases[] = {
      {WatchListing::Folders, {{"sub", true}}},
      {WatchListing::Everything, {{"sub", true}, {"file.txt", false}, {"link", false}}},
  };
  for (const auto& c : cases) {
    std::vector<WatchedEntry> entries = {{"stale", true}};  // replaced, not added to
    auto id = watch->watch_folder(dir.windows(), c.listing, entries);
    ASSERT_TRUE(id.has_value()) << id.error().error.message();
    std::set<std::pair<std::string, bool>> got;
    for (const auto& e : entries) got.emplace(e.name, e.plain_folder);
    EXPECT_EQ(got, c.expected);
  }
  // The watch is in place: a change is reported.
  dir.make_file("later.txt");
  std::vector<ChangeEvent> events;
  ASSERT_EQ(*watch->wait(5000ms, events), WaitOutcome::Events);
  std::vector<WatchedEntry> entries;
  auto refused = watch->watch_folder(dir.windows("link"), WatchListing::Everything, entries);
  EXPECT_EQ(refused.error().error.code(), win32::kCantResolveFilename);
  EXPECT_TRUE(entries.empty());
}

TEST(FakeChangeWatch, RunsOutOfWatchesAndLosesEventsOnRequest) {
  FakeChangeWatch watch;
  watch.set_watch_limit(1);
  ASSERT_TRUE(watch.add_watch(R"(C:\a)").has_value());
  auto refused = watch.add_watch(R"(C:\b)");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().watch_limit_reached);
  watch.push_overflow();
  std::vector<ChangeEvent> events;
  ASSERT_EQ(*watch.wait(0ms, events), WaitOutcome::Events);
  // The mask is exactly kOverflow, with no other bit beside it.
  EXPECT_EQ(events.at(0).mask, change::kOverflow);
}

}  // namespace
}  // namespace tallowbee::platform
