// Stored scans of real folders, watched for changes: what a change means for the scan,
// and that forgetting or dropping it ends its threads and closes its watch.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "poisoned_scan.h"
#include "repository_state.h"
#include "tallowbee/scanner/repository.h"
#include "watch_fixture.h"

namespace tallowbee::scanner {
namespace {

using namespace std::chrono_literals;
using testing::RealFolder;
namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1ull << 30;

class Sink {
 public:
  ScanProgressSink get() {
    return [this](ProgressSnapshot snapshot) {
      // Told under the lock: a test that saw the snapshot may end, and the sink with it.
      std::lock_guard lock(mutex_);
      all_.push_back(std::move(snapshot));
      changed_.notify_all();
    };
  }
  // The first snapshot of `id` in `state` that arrived after the first `skip` snapshots. The
  // watcher's and the scan's threads may be slow to get there on a loaded machine.
  std::optional<ProgressSnapshot> wait_for(ScanId id, ScanState state, std::size_t skip = 0) {
    std::unique_lock lock(mutex_);
    std::optional<ProgressSnapshot> found;
    changed_.wait_for(lock, 30s, [&] {
      for (std::size_t i = skip; i < all_.size(); ++i) {
        if (all_[i].scan_id == id && all_[i].state == state) {
          found = all_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return all_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ProgressSnapshot> all_;
};

// The user's watch limit, shared by every watch a test opens over the host's: a watch that
// goes frees its share.
class WatchBudget {
 public:
  explicit WatchBudget(std::size_t limit) : limit_(limit) {}
  bool take() {
    std::lock_guard lock(mutex_);
    if (used_ == limit_) return false;
    ++used_;
    return true;
  }
  void give_back(std::size_t count) {
    std::lock_guard lock(mutex_);
    used_ -= count;
  }
  std::size_t used() {
    std::lock_guard lock(mutex_);
    return used_;
  }

 private:
  std::mutex mutex_;
  const std::size_t limit_;
  std::size_t used_ = 0;
};

class BudgetedChangeWatch final : public platform::ChangeWatch {
 public:
  BudgetedChangeWatch(std::unique_ptr<platform::ChangeWatch> host, std::shared_ptr<WatchBudget> budget)
      : host_(std::move(host)), budget_(std::move(budget)) {}
  ~BudgetedChangeWatch() override { budget_->give_back(mine_.size()); }

  std::expected<int, platform::AddWatchError> add_watch(std::string_view path, uint32_t events) override {
    return counted([&] { return host_->add_watch(path, events); });
  }
  std::expected<int, platform::AddWatchError> watch_folder(
      std::string_view path, platform::WatchListing listing,
      std::vector<platform::WatchedEntry>& entries) override {
    entries.clear();
    return counted([&] { return host_->watch_folder(path, listing, entries); });
  }
  void remove_watch(int watch) override {
    if (mine_.erase(watch) > 0) budget_->give_back(1);
    host_->remove_watch(watch);
  }
  std::expected<platform::WaitOutcome, platform::HostError> wait(
      std::chrono::milliseconds slice, std::vector<platform::ChangeEvent>& events) override {
    return host_->wait(slice, events);
  }
  void stop() override { host_->stop(); }

 private:
  template <class Place>
  std::expected<int, platform::AddWatchError> counted(Place place) {
    if (!budget_->take()) {
      return std::unexpected(platform::AddWatchError{
          true, platform::HostError::from_errno(ENOSPC, "inotify_add_watch")});
    }
    auto placed = place();
    if (placed && mine_.insert(*placed).second) return placed;
    budget_->give_back(1);
    return placed;
  }

  std::unique_ptr<platform::ChangeWatch> host_;
  std::shared_ptr<WatchBudget> budget_;
  std::set<int> mine_;
};

std::string staleness_thread(ScanId id) { return "tallowbee-staleness-repository-" + std::to_string(id); }

class StalenessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write("a/b/file.bin", 1000);
    folder.write("other/x.txt", 10);
    make_repository({});
  }
  // No tracking thread outlives its test, and no scan's repository thread, which may still
  // be leaving the sink when the test has seen the last snapshot.
  void TearDown() override {
    repository.reset();
    EXPECT_TRUE(testing::eventually([] { return testing::threads_named("tallowbee-staleness") == 0; }));
    EXPECT_TRUE(testing::eventually(
        [] { return testing::threads_named("tallowbee-scan-repository-") == 0; }));
  }

  void make_repository(RepositorySeams seams) {
    auto manager = ScanManager::create(2, host_directory_reader());
    ASSERT_TRUE(manager);
    repository.emplace(repository_with_seams(std::move(*manager), host_directory_reader(), std::move(seams)));
  }

  // A completed scan of the folder whose watch reaches `watched` (a folder below the root).
  ScanId stored_scan(const std::string& watched = "a/b") {
    ScanOptions options;
    options.root = folder.windows();
    auto id = repository->start_scan(std::move(options), sink.get());
    EXPECT_TRUE(id);
    EXPECT_TRUE(sink.wait_for(*id, ScanState::Completed));
    EXPECT_TRUE(testing::repository_thread_ended(std::to_string(*id)));
    // The folders below the root are watched shortly after the start: a probe that raises
    // the revision shows the watch is in place.
    std::uint64_t start = revision(*id);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (revision(*id) == start && std::chrono::steady_clock::now() < give_up) {
      folder.write(watched + "/probe", 1);
      testing::eventually([&] { return revision(*id) != start; }, 50ms);
    }
    EXPECT_NE(revision(*id), start);
    fs::remove(folder.path() / watched / "probe");
    EXPECT_TRUE(testing::eventually([&] { return revision(*id) > start + 1; }));
    return *id;
  }

  std::optional<ScanState> status(ScanId id) {
    storage::ChildrenQuery query;
    query.page_size = 10;
    auto page = repository->folder_children(id, 0, query);
    if (!page) return std::nullopt;
    return page->status;
  }

  std::uint64_t revision(ScanId id) {
    auto view = repository->node_view(id, 0, 0, 1);
    return view ? view->revision : 0;
  }

  RealFolder folder;
  Sink sink;
  std::optional<ScanRepository> repository;
};

TEST(ClassifyChange, OnlyFilesAndVanishedPathsCount) {
  RealFolder folder;
  folder.write("file.txt", 1234);
  fs::create_directories(folder.path() / "folder");
  fs::create_symlink(folder.path() / "file.txt", folder.path() / "link");
  fs::create_directory_symlink(folder.path() / "folder", folder.path() / "folder-link");
  struct Case { std::string relative; std::optional<PathChange> change; };
  const Case cases[] = {
      {"file.txt", PathChange{folder.windows("file.txt"), 1234}},
      {"gone.txt", PathChange{folder.windows("gone.txt"), std::nullopt}},
      {"gone/deeper.txt", PathChange{folder.windows("gone/deeper.txt"), std::nullopt}},
      {"folder", std::nullopt},
      {"link", std::nullopt},  // a link that still exists is not a file
      {"folder-link", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_change(folder.windows(c.relative)), c.change) << c.relative;
}

TEST_F(StalenessTest, AFileGrownByTwoGiBMarksItsBranchStaleWithinASecond) {
  ScanId id = stored_scan();
  std::size_t heard = sink.count();
  fs::resize_file(folder.path() / "a/b/file.bin", 2 * kGiB + 1000);  // sparse: costs no disk
  // Expected within about a second.
  auto stale = sink.wait_for(id, ScanState::Stale, heard);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->current_path, folder.windows("a/b"));
  EXPECT_EQ(status(id), ScanState::Stale);
}

TEST_F(StalenessTest, ASmallChangeOnlyRaisesTheRevision) {
  ScanId id = stored_scan();
  std::size_t heard = sink.count();
  std::uint64_t before = revision(id);
  folder.write("other/new.bin", 1 << 20);
  EXPECT_TRUE(testing::eventually([&] { return revision(id) > before; }));
  EXPECT_EQ(status(id), ScanState::Completed);
  EXPECT_EQ(sink.count(), heard);
}

// A change noticed while a long read holds the scan (a path rescan's copy of a large tree)
// waits for the read's end, and the polling readers are answered meanwhile: a change that
// queued for the scan would turn them away Busy for as long as the read lasts.
TEST_F(StalenessTest, AChangeWaitsOutALongReadWithoutTurningReadersAway) {
  ScanId id = stored_scan();
  const std::uint64_t before = revision(id);
  auto scan = state_of(*repository)->lookup(id);
  ASSERT_TRUE(scan);
  {
    auto reading = (*scan)->lock_shared();
    ASSERT_TRUE(reading);
    folder.write("other/new.bin", 1 << 20);
    bool busy = false;
    testing::eventually([&] {
      auto view = repository->node_view(id, 0, 0, 1);
      busy = !view && view.error() == ScanViewError::Busy;
      return busy;
    }, 1500ms);
    EXPECT_FALSE(busy);
    EXPECT_EQ((*reading)->revision, before);
  }
  EXPECT_TRUE(testing::eventually([&] { return revision(id) > before; }));
}

TEST_F(StalenessTest, ForgettingEndsTheThreadsAndClosesTheWatch) {
  // A scan poisoned by a failed reader is let go as wholly as a sound one.
  for (bool poisoned : {false, true}) {
    SCOPED_TRACE(poisoned ? "poisoned" : "sound");
    std::size_t descriptors = testing::open_inotify_descriptors();
    ScanId id = stored_scan();
    EXPECT_EQ(testing::threads_named(staleness_thread(id)), 1u);
    EXPECT_EQ(testing::open_inotify_descriptors(), descriptors + 1);
    if (poisoned) testing::poison_stored_scan(*repository, id);
    ASSERT_TRUE(repository->forget(id));
    // Within about 250 ms (one wait slice).
    EXPECT_TRUE(
        testing::eventually([&] { return testing::open_inotify_descriptors() == descriptors; }));
    EXPECT_EQ(testing::threads_named("tallowbee-staleness-watcher"), 0u);
    EXPECT_TRUE(
        testing::eventually([&] { return testing::threads_named(staleness_thread(id)) == 0; }));
  }
}

TEST_F(StalenessTest, DroppingTheRepositoryStopsEveryStoredScansTracking) {
  std::size_t descriptors = testing::open_inotify_descriptors();
  ScanId id = stored_scan();
  repository.reset();
  EXPECT_TRUE(
      testing::eventually([&] { return testing::open_inotify_descriptors() == descriptors; }));
  EXPECT_TRUE(
      testing::eventually([&] { return testing::threads_named(staleness_thread(id)) == 0; }));
}

TEST_F(StalenessTest, ARescanStaysStaleForAnotherChangedBranchAndSupersedesItsTarget) {
  ScanId id = stored_scan();
  std::size_t heard = sink.count();
  fs::resize_file(folder.path() / "a/b/file.bin", 2 * kGiB);
  ASSERT_TRUE(sink.wait_for(id, ScanState::Stale, heard));

  auto tree = repository->tree_copy(id);
  ASSERT_TRUE(tree);
  auto other = storage::find_node_by_path(*tree, folder.windows("other"));
  ASSERT_TRUE(other);
  auto rescan = repository->rescan_path(id, *other, sink.get());
  ASSERT_TRUE(rescan);
  ASSERT_TRUE(sink.wait_for(*rescan, ScanState::Completed));  // as it arrived
  EXPECT_EQ(status(*rescan), ScanState::Stale);
  // Then the sink hears what is still stale, as the stored status says.
  auto still = sink.wait_for(*rescan, ScanState::Stale);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->current_path, folder.windows("a/b"));
  EXPECT_TRUE(
      testing::eventually([&] { return testing::threads_named(staleness_thread(id)) == 0; }));
  EXPECT_EQ(testing::threads_named(staleness_thread(*rescan)), 1u);
  ASSERT_TRUE(repository->forget(*rescan));
}

// A change below a folder being rescanned, made after the rescan has read that part, is only
// seen by the scan being rescanned: the rescan that takes its place must not lose it.
TEST_F(StalenessTest, AChangeMadeWhileABranchIsRescannedKeepsTheRescanStale) {
  std::atomic<bool> change_while_rescanning{false};
  std::atomic<ScanId> target{0};
  RepositorySeams seams;
  seams.before_snapshot_build = [&](ScanId) {
    if (!change_while_rescanning.exchange(false)) return;
    const std::uint64_t before = revision(target);
    fs::resize_file(folder.path() / "a/b/file.bin", 2 * kGiB);
    EXPECT_TRUE(testing::eventually([&] { return revision(target) > before; }));
  };
  make_repository(std::move(seams));
  ScanId id = stored_scan();
  target = id;
  auto tree = repository->tree_copy(id);
  ASSERT_TRUE(tree);
  auto a = storage::find_node_by_path(*tree, folder.windows("a"));
  ASSERT_TRUE(a);

  change_while_rescanning = true;
  auto rescan = repository->rescan_path(id, *a, sink.get());
  ASSERT_TRUE(rescan);
  auto still = sink.wait_for(*rescan, ScanState::Stale);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->current_path, folder.windows("a/b"));
  EXPECT_EQ(status(*rescan), ScanState::Stale);
  ASSERT_TRUE(repository->forget(*rescan));
}

// An elevated rescan of the whole root measures while the scan it replaces is still watched;
// a change that scan saw must not vanish with it when the merged result is installed.
TEST_F(StalenessTest, AChangeSeenWhileAnElevatedResultWasMeasuredStaysStale) {
  ScanId id = stored_scan();
  auto merged = repository->tree_copy(id);  // measured before the change
  ASSERT_TRUE(merged);
  const std::uint64_t before = revision(id);
  fs::resize_file(folder.path() / "a/b/file.bin", 2 * kGiB);
  ASSERT_TRUE(testing::eventually([&] { return revision(id) > before; }));

  auto receipt = repository->install_elevated_tree(id, std::move(*merged), {});
  ASSERT_TRUE(receipt);
  const ScanId installed = receipt->scan_id();
  std::move(*receipt).deliver();
  EXPECT_EQ(status(installed), ScanState::Stale);
  auto still = sink.wait_for(installed, ScanState::Stale);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->current_path, folder.windows("a/b"));
  ASSERT_TRUE(repository->forget(installed));
}

// A rescan's watch starts while the scan it replaces still holds its own, so on a machine
// whose watch limit fits one scan's folders but not two, the rescan waits for the room its
// target then makes, instead of giving up at once and calling itself wholly stale.
TEST_F(StalenessTest, ARescanWaitsForTheWatchesItsTargetLetsGo) {
  auto budget = std::make_shared<WatchBudget>(6);  // the folders root, a, a/b, other: 4 a scan
  RepositorySeams seams;
  seams.change_watches =
      [budget]() -> std::expected<std::unique_ptr<platform::ChangeWatch>, platform::HostError> {
    auto host = platform::open_change_watch();
    if (!host) return std::unexpected(host.error());
    return std::make_unique<BudgetedChangeWatch>(std::move(*host), budget);
  };
  make_repository(std::move(seams));
  ScanId id = stored_scan();
  ASSERT_EQ(budget->used(), 4u);

  auto rescan = repository->rescan_path(id, 0, sink.get());
  ASSERT_TRUE(rescan);
  ASSERT_TRUE(sink.wait_for(*rescan, ScanState::Completed));
  EXPECT_TRUE(testing::eventually([&] {
    return testing::threads_named(staleness_thread(id)) == 0 && budget->used() == 4;
  }));
  auto overview = repository->scan_overview(*rescan, 0);
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_FALSE(overview->whole_scan_stale);
  EXPECT_EQ(status(*rescan), ScanState::Completed);
  ASSERT_TRUE(repository->forget(*rescan));
}

// The watcher sees the program's own deletion before the folder that held it is measured
// again; once that folder is grafted in, nothing is left to call stale.
TEST_F(StalenessTest, ADeletionAppliedToTheScanEndsTheStaleItCausedItself) {
  fs::resize_file(folder.path() / "a/b/file.bin", 2 * kGiB);
  ScanId id = stored_scan();
  std::size_t heard = sink.count();
  fs::remove(folder.path() / "a/b/file.bin");
  ASSERT_TRUE(sink.wait_for(id, ScanState::Stale, heard));
  heard = sink.count();

  auto applied = repository->apply_deletion_outcomes(id, {folder.windows("a/b/file.bin")});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(status(id), ScanState::Completed);
  auto completed = sink.wait_for(id, ScanState::Completed, heard);
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->current_path, folder.windows());
}

// A folder that came and went after the scan (as one the program deleted after it was
// measured again) leaves a mark of 0 bytes; once another program makes it again, what it
// then holds counts like any other change.
TEST_F(StalenessTest, AFolderRemovedAndMadeAgainCountsWhatItHoldsAnew) {
  ScanId id = stored_scan();
  std::uint64_t before = revision(id);
  folder.write("a/b/new/x", 10);
  ASSERT_TRUE(testing::eventually([&] { return revision(id) > before; }));
  before = revision(id);
  fs::remove_all(folder.path() / "a/b/new");
  ASSERT_TRUE(testing::eventually([&] { return revision(id) > before; }));
  std::size_t heard = sink.count();

  folder.write("a/b/new/big", 0);
  fs::resize_file(folder.path() / "a/b/new/big", 2 * kGiB);  // sparse: costs no disk
  auto stale = sink.wait_for(id, ScanState::Stale, heard);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->current_path, folder.windows("a/b"));
}

// A change taken back on disk, or a changed folder removed whole, withdraws the marks that
// made the scan stale: nothing is left to rescan.
TEST_F(StalenessTest, ChangesTakenBackOnDiskEndTheStale) {
  struct Case {
    const char* name;
    void (*undo)(const RealFolder&);
  };
  const Case cases[] = {
      {"the file is back to its size",
       [](const RealFolder& f) { fs::resize_file(f.path() / "a/b/file.bin", 1000); }},
      {"its folder is removed", [](const RealFolder& f) { fs::remove_all(f.path() / "a/b"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.write("a/b/file.bin", 1000);
    ScanId id = stored_scan();
    std::size_t heard = sink.count();
    fs::resize_file(folder.path() / "a/b/file.bin", 2 * kGiB);
    ASSERT_TRUE(sink.wait_for(id, ScanState::Stale, heard));
    heard = sink.count();

    c.undo(folder);
    auto completed = sink.wait_for(id, ScanState::Completed, heard);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->current_path, folder.windows());
    EXPECT_EQ(status(id), ScanState::Completed);
    ASSERT_TRUE(repository->forget(id));
  }
}

TEST_F(StalenessTest, AnUnwatchableRootIsStoredWhollyStaleWithoutAThread) {
  RepositorySeams seams;
  seams.change_watches = []() -> std::expected<std::unique_ptr<platform::ChangeWatch>, platform::HostError> {
    return std::unexpected(platform::HostError::from_errno(EMFILE, "inotify_init1"));
  };
  make_repository(std::move(seams));
  ScanOptions options;
  options.root = folder.windows();
  auto id = repository->start_scan(std::move(options), sink.get());
  ASSERT_TRUE(id);
  ASSERT_TRUE(sink.wait_for(*id, ScanState::Completed));
  auto overview = repository->scan_overview(*id, 0);
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_TRUE(overview->whole_scan_stale);
  EXPECT_EQ(status(*id), ScanState::Completed);
  EXPECT_EQ(testing::threads_named(staleness_thread(*id)), 0u);
}

}  // namespace
}  // namespace tallowbee::scanner
