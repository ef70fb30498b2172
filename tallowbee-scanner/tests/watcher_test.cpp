#include "tallowbee/scanner/watcher.h"

#include <gtest/gtest.h>

#include <set>

#include "tallowbee/platform/fake_change_watch.h"
#include "watch_fixture.h"
#include "watcher_host.h"

namespace tallowbee::scanner {
namespace {

using namespace std::chrono_literals;
using testing::RealFolder;
using Clock = std::chrono::steady_clock;

struct Received {
  WatchNotice notice;
  Clock::time_point at;
};

// Takes notices until `done` holds for what arrived or the time is up; the watcher's thread
// may be slow to send them on a loaded machine.
template <class Done>
std::vector<Received> receive_until(DirectoryWatcher& watcher, Done done,
                                    std::chrono::milliseconds limit = 30s) {
  std::vector<Received> all;
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline && !done(all)) {
    auto got = watcher.notices().recv_for(20ms);
    if (auto* notice = std::get_if<WatchNotice>(&got)) all.push_back({std::move(*notice), Clock::now()});
    if (std::holds_alternative<RecvStatus>(got) && std::get<RecvStatus>(got) == RecvStatus::Disconnected) break;
  }
  return all;
}

std::set<std::string> union_of_paths(const std::vector<Received>& all) {
  std::set<std::string> paths;
  for (const auto& r : all) paths.insert(r.notice.paths.begin(), r.notice.paths.end());
  return paths;
}

auto has_paths(std::set<std::string> wanted) {
  return [wanted = std::move(wanted)](const std::vector<Received>& all) {
    auto got = union_of_paths(all);
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& p) { return got.contains(p); });
  };
}

bool has_whole_scan(const std::vector<Received>& all) {
  return std::any_of(all.begin(), all.end(),
                     [](const Received& r) { return r.notice.kind == WatchNotice::Kind::WholeScan; });
}

// The folders below the root are watched shortly after the start: writes a probe into
// `relative` until it is reported, so the folder's watch is known to be in place. A write's
// later events may still be listed after that report; a link made once the probe was heard is
// one event, listed with or after every event before it, so once it is heard nothing of the
// probing is left to arrive. Both stay in the folder.
void wait_until_watched(DirectoryWatcher& watcher, const RealFolder& folder, const std::string& relative) {
  const auto probed = has_paths({folder.windows(relative + "/probe")});
  bool heard = false;
  const auto give_up = Clock::now() + 30s;
  for (std::size_t attempt = 0; !heard && Clock::now() < give_up; ++attempt) {
    folder.write(relative + "/probe", attempt);
    heard = probed(receive_until(watcher, probed, 50ms));
  }
  ASSERT_TRUE(heard) << relative << " was never watched";
  const auto linked = has_paths({folder.windows(relative + "/probed")});
  std::filesystem::create_symlink("probe", folder.path() / relative / "probed");
  EXPECT_TRUE(linked(receive_until(watcher, linked)));
}

DirectoryWatcher start(const std::string& root) {
  auto watcher = watch_scan_root(root);
  EXPECT_TRUE(watcher) << (watcher ? "" : watcher.error());
  return std::move(*watcher);
}

TEST(PathComponentOrder, ComparesNameByName) {
  struct Case { std::string_view a, b; bool less; };
  const Case cases[] = {
      {R"(C:\a\b)", R"(C:\a b)", true},   // byte order would put the blank first
      {R"(C:\a)", R"(C:\a\b)", true},
      {R"(C:\a\b)", R"(C:\a)", false},
      {R"(C:\a\B)", R"(C:\a\a)", true},
      {R"(C:\a)", R"(C:\a)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_components_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(DirectoryWatcher, RootThatCannotBeWatchedFailsWithTheSystemTextAndLeavesNoThread) {
  RealFolder folder;
  auto watcher = watch_scan_root(folder.windows("missing"));
  ASSERT_FALSE(watcher);
  EXPECT_NE(watcher.error().find("(0x80070002)"), std::string::npos) << watcher.error();
  EXPECT_EQ(testing::threads_named("tallowbee-staleness-watcher"), 0u);
}

TEST(DirectoryWatcher, ReportsABurstSortedAndOnceEachAtAnyDepth) {
  RealFolder folder;
  std::filesystem::create_directories(folder.path() / "a" / "b" / "c");
  auto watcher = start(folder.windows());
  wait_until_watched(watcher, folder, "a/b/c");
  // Created, written and renamed in one burst, deep below the root.
  folder.write("a/b/c/new.tmp", 10);
  folder.write("a/b/c/new.tmp", 20);
  std::filesystem::rename(folder.path() / "a/b/c/new.tmp", folder.path() / "a/b/c/final.txt");
  std::set<std::string> wanted = {folder.windows("a/b/c/new.tmp"), folder.windows("a/b/c/final.txt")};
  auto all = receive_until(watcher, has_paths(wanted));
  EXPECT_EQ(union_of_paths(all), wanted);
  for (const auto& r : all) {
    ASSERT_EQ(r.notice.kind, WatchNotice::Kind::Paths);
    EXPECT_TRUE(std::is_sorted(r.notice.paths.begin(), r.notice.paths.end(),
                               [](const auto& a, const auto& b) { return path_components_less(a, b); }));
    EXPECT_EQ(std::set<std::string>(r.notice.paths.begin(), r.notice.paths.end()).size(),
              r.notice.paths.size());
  }
}

TEST(DirectoryWatcher, ListsFollowEachOtherAtLeastAQuarterSecondApart) {
  RealFolder folder;
  auto watcher = start(folder.windows());
  auto written = Clock::now();
  folder.write("one.txt", 1);
  auto first = receive_until(watcher, has_paths({folder.windows("one.txt")}));
  ASSERT_FALSE(first.empty());
  folder.write("two.txt", 1);  // at once: its list has to wait for the spacing
  auto second = receive_until(watcher, has_paths({folder.windows("two.txt")}));
  ASSERT_FALSE(second.empty());
  // The first list left after one.txt was written, and the next one at least 250 ms
  // after it. Times of receipt alone would shrink the gap when the first receipt is late.
  EXPECT_GE(second.back().at - written, kWatchListSpacing);
}

TEST(DirectoryWatcher, FollowsFoldersThatAppearOrMoveAfterTheStart) {
  RealFolder folder;
  std::filesystem::create_directories(folder.path() / "old");
  auto watcher = start(folder.windows());
  wait_until_watched(watcher, folder, "old");
  // A new folder filled at once: what it holds before its watch is in place is caught up.
  std::filesystem::create_directories(folder.path() / "new" / "deeper");
  folder.write("new/deeper/early.bin", 5);
  auto caught = receive_until(watcher, has_paths({folder.windows("new/deeper/early.bin")}));
  EXPECT_TRUE(union_of_paths(caught).contains(folder.windows("new/deeper/early.bin")));

  // A renamed folder is watched under its new name.
  std::filesystem::rename(folder.path() / "old", folder.path() / "renamed");
  receive_until(watcher, has_paths({folder.windows("renamed")}));
  folder.write("renamed/inside.txt", 3);
  auto moved = receive_until(watcher, has_paths({folder.windows("renamed/inside.txt")}));
  auto paths = union_of_paths(moved);
  EXPECT_TRUE(paths.contains(folder.windows("renamed/inside.txt")));
  EXPECT_FALSE(paths.contains(folder.windows("old/inside.txt")));
}

TEST(DirectoryWatcher, AFolderMovedAwayTakesItsWatchesButNotItsNamesakes) {
  RealFolder folder;
  std::filesystem::create_directories(folder.path() / "root/a/same/deep");
  std::filesystem::create_directories(folder.path() / "root/b/same");
  auto watcher = start(folder.windows("root"));
  wait_until_watched(watcher, folder, "root/a/same/deep");
  wait_until_watched(watcher, folder, "root/b/same");
  std::filesystem::rename(folder.path() / "root/a/same", folder.path() / "outside");
  receive_until(watcher, has_paths({folder.windows("root/a/same")}));

  // What happens in the moved folder is no longer below the root; its namesake still is.
  folder.write("outside/deep/gone.txt", 1);
  folder.write("root/b/same/kept.txt", 1);
  auto all = receive_until(watcher, has_paths({folder.windows("root/b/same/kept.txt")}));
  auto paths = union_of_paths(all);
  EXPECT_TRUE(paths.contains(folder.windows("root/b/same/kept.txt")));
  EXPECT_FALSE(paths.contains(folder.windows("root/a/same/deep/gone.txt")));
}

TEST(DirectoryWatcher, LostEventsAndExhaustedWatchesReportTheWholeScan) {
  RealFolder folder;
  std::filesystem::create_directories(folder.path() / "sub");
  auto* fake = new platform::FakeChangeWatch;
  fake->set_watch_limit(1);  // the root only: the subfolder runs out of watches
  ChangeWatchFactory open = [fake]() -> std::expected<std::unique_ptr<platform::ChangeWatch>, platform::HostError> {
    return std::unique_ptr<platform::ChangeWatch>(fake);
  };
  auto started = watch_scan_root(folder.windows(), open);
  ASSERT_TRUE(started) << started.error();
  DirectoryWatcher watcher = std::move(*started);
  EXPECT_TRUE(has_whole_scan(receive_until(watcher, has_whole_scan)));

  fake->push_overflow();
  EXPECT_TRUE(has_whole_scan(receive_until(watcher, has_whole_scan)));

  // The watch goes on after a lost-events report.
  int root_watch = fake->watches().begin()->first;
  fake->push({platform::ChangeEvent{root_watch, platform::change::kCreated, 0, "later.txt"}});
  auto later = receive_until(watcher, has_paths({folder.windows("later.txt")}));
  EXPECT_TRUE(union_of_paths(later).contains(folder.windows("later.txt")));
}

TEST(DirectoryWatcher, RootRemovedReportsTheWholeScanAndEnds) {
  RealFolder folder;
  std::filesystem::create_directories(folder.path() / "root");
  auto watcher = start(folder.windows("root"));
  std::filesystem::remove(folder.path() / "root");
  auto all = receive_until(watcher, [](const auto&) { return false; });  // until the channel closes
  EXPECT_TRUE(has_whole_scan(all));
  auto closed = watcher.notices().recv_for(10ms);
  ASSERT_TRUE(std::holds_alternative<RecvStatus>(closed));
  EXPECT_EQ(std::get<RecvStatus>(closed), RecvStatus::Disconnected);
}

TEST(DirectoryWatcher, DroppingItEndsTheThreadPromptlyAndClosesTheDescriptor) {
  RealFolder folder;
  std::size_t descriptors = testing::open_inotify_descriptors();
  std::optional<DirectoryWatcher> watcher(start(folder.windows()));
  EXPECT_EQ(testing::open_inotify_descriptors(), descriptors + 1);
  EXPECT_EQ(testing::threads_named("tallowbee-staleness-watcher"), 1u);
  auto before = Clock::now();
  watcher.reset();  // while the thread waits for changes
  EXPECT_LT(Clock::now() - before, 1000ms);  // at once, not after a wait for changes
  EXPECT_EQ(testing::open_inotify_descriptors(), descriptors);
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("tallowbee-staleness-watcher") == 0; }));
}

}  // namespace
}  // namespace tallowbee::scanner
