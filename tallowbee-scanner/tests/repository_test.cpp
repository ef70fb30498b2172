// The repository over an in-memory disk: the order of installation, the polling queries,
// forgetting and cancelling at every step of a scan's end, path rescans, and the updates
// after deletions and elevated rescans.
#include "tallowbee/scanner/repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "fake_directory_host.h"
#include "poisoned_scan.h"
#include "repository_state.h"
#include "watch_fixture.h"

namespace tallowbee::scanner {
namespace {

using namespace std::chrono_literals;
using testing::FakeDirectoryHost;
using testing::Gate;
using testing::record;
using testing::win32_failure;

constexpr auto D = platform::file_attribute::kDirectory;
constexpr const char* kRoot = R"(C:\fakeroot)";

// Every snapshot a sink received, in order.
class ProgressLog {
 public:
  ScanProgressSink sink() {
    return [this](ProgressSnapshot snapshot) {
      if (on_snapshot) on_snapshot(snapshot);
      // Told under the lock: a test that saw the snapshot may end, and the log with it, as
      // soon as it has the lock again.
      std::lock_guard lock(mutex_);
      all_.push_back(std::move(snapshot));
      changed_.notify_all();
    };
  }

  // The first final snapshot of `id` (Completed, Cancelled or Failed).
  std::optional<ProgressSnapshot> final_of(ScanId id, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    std::optional<ProgressSnapshot> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& s : all_) {
        if (s.scan_id == id && (s.state == ScanState::Completed || s.state == ScanState::Cancelled ||
                                s.state == ScanState::Failed)) {
          found = s;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<ProgressSnapshot> all() {
    std::lock_guard lock(mutex_);
    return all_;
  }
  // A new repository counts its ids from 1 again.
  void clear() {
    std::lock_guard lock(mutex_);
    all_.clear();
  }

  // Runs on the repository thread, before the snapshot is recorded.
  std::function<void(const ProgressSnapshot&)> on_snapshot;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ProgressSnapshot> all_;
};

std::string at_root(const std::string& below) { return std::string(kRoot) + "\\" + below; }
std::string listed(const std::string& path) { return R"(\\?\)" + path; }

// C:\fakeroot: a.txt, sub (b.bin, c.bin), locked (unreadable).
std::shared_ptr<FakeDirectoryHost> small_disk() {
  auto host = std::make_shared<FakeDirectoryHost>();
  host->add(listed(kRoot), {record("a.txt", 0, 10, 4096), record("sub", D), record("locked", D)});
  host->add(listed(at_root("sub")), {record("b.bin", 0, 5000, 8192), record("c.bin", 0, 100, 4096)});
  host->directories[listed(at_root("locked"))].open_failure = win32_failure(5);
  return host;
}

ScanOptions folder_options(std::string root) {
  ScanOptions options;
  options.root = std::move(root);
  return options;
}

storage::ChildrenQuery page_of(std::uint64_t size) {
  storage::ChildrenQuery query;
  query.page_size = size;
  return query;
}

class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override { make_repository({}); }

  void make_repository(RepositorySeams seams) {
    auto manager = ScanManager::create(2, host);
    ASSERT_TRUE(manager);
    repository.emplace(repository_with_seams(std::move(*manager), host, std::move(seams)));
  }

  // Starts a scan of the root and waits for its final snapshot.
  ScanId stored_scan(ScanState expected = ScanState::Completed) {
    auto id = repository->start_scan(folder_options(kRoot), log.sink());
    EXPECT_TRUE(id);
    auto final = log.final_of(*id);
    EXPECT_TRUE(final);
    if (final) {
      EXPECT_EQ(final->state, expected);
    }
    wait_until_ended(*id);
    return *id;
  }

  // The scan's repository thread has ended.
  void wait_until_ended(ScanId id) {
    EXPECT_TRUE(testing::repository_thread_ended(std::to_string(id)));
  }

  // A repository in which every scan but `target`, just before its snapshot is built, deletes
  // the root's a.txt from `target` (which renumbers its tree) and leaves `kept` in the root.
  void make_renumbering_repository(const std::atomic<ScanId>& target,
                                   std::vector<ListingRecord> kept) {
    RepositorySeams seams;
    seams.before_snapshot_build = [this, &target, kept = std::move(kept)](ScanId id) {
      if (target == 0 || id == target) return;
      host->add(listed(kRoot), kept);
      EXPECT_TRUE(repository->apply_deletion_outcomes(target, {at_root("a.txt")}));
    };
    make_repository(std::move(seams));
  }

  NodeId node_at(ScanId id, const std::string& path) {
    auto tree = repository->tree_copy(id);
    EXPECT_TRUE(tree);
    auto node = storage::find_node_by_path(*tree, path);
    EXPECT_TRUE(node) << path;
    return node.value_or(0);
  }

  std::uint64_t revision_of(ScanId id) {
    auto view = repository->node_view(id, 0, 0, 1);
    EXPECT_TRUE(view);
    return view ? view->revision : 0;
  }

  std::uint64_t files_of(ScanId id) {
    auto summary = repository->scan_summary(id);
    EXPECT_TRUE(summary) << summary.error();
    return summary ? summary->file_count : 0;
  }

  std::shared_ptr<FakeDirectoryHost> host = small_disk();
  ProgressLog log;
  std::optional<ScanRepository> repository;
};

TEST_F(RepositoryTest, CompletedScanAnswersFromItsStoredSnapshotWhenTheSinkHearsOfIt) {
  std::optional<std::expected<FolderChildrenView, ScanViewError>> seen;
  log.on_snapshot = [&](const ProgressSnapshot& s) {
    if (s.state == ScanState::Completed) seen = repository->folder_children(s.scan_id, 0, page_of(100));
  };
  ScanId id = stored_scan();
  ASSERT_TRUE(seen && *seen) << (seen ? scan_view_error_name(seen->error()) : "no answer");
  EXPECT_EQ((*seen)->status, ScanState::Completed);
  EXPECT_EQ((*seen)->page.total_items, 3u);

  // Every earlier snapshot came first, and exactly one final one.
  auto all = log.all();
  std::size_t finals = 0;
  for (const auto& s : all) finals += s.state == ScanState::Completed ? 1 : 0;
  EXPECT_EQ(finals, 1u);
  EXPECT_EQ(all.back().state, ScanState::Completed);
  EXPECT_EQ(all.front().state, ScanState::Queued);

  auto summary = repository->scan_summary(id);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (StoredScanSummary{16384, 0, 3, 2, 1}));
}

TEST_F(RepositoryTest, WhileTheSnapshotIsBuiltTheScanIsStillRunning) {
  std::optional<RepositoryError> summary_error;
  std::optional<ScanViewError> children_error, node_error;
  RepositorySeams seams;
  seams.before_snapshot_build = [&](ScanId id) {
    summary_error = repository->scan_summary(id).error();
    children_error = repository->folder_children(id, 0, page_of(10)).error();
    node_error = repository->node_view(id, 0, 0, 1).error();
  };
  make_repository(std::move(seams));
  ScanId id = stored_scan();
  ASSERT_TRUE(summary_error);
  EXPECT_EQ(summary_error->message(), "Scan " + std::to_string(id) + " is still running");
  EXPECT_EQ(children_error, ScanViewError::NotReady);
  EXPECT_EQ(node_error, ScanViewError::NotReady);
}

TEST_F(RepositoryTest, ForgetOrCancelBeforeTheScanIsStoredLeavesNothingStored) {
  enum class Step { SnapshotBuild, Insertion };
  enum class Action { Forget, Cancel };
  struct Case { Step step; Action action; ScanState final; };
  const Case cases[] = {
      {Step::SnapshotBuild, Action::Forget, ScanState::Failed},
      {Step::SnapshotBuild, Action::Cancel, ScanState::Cancelled},
      // After the build, before the insertion: the scan must not come back either.
      {Step::Insertion, Action::Forget, ScanState::Failed},
      {Step::Insertion, Action::Cancel, ScanState::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step) * 2 + static_cast<int>(c.action));
    std::optional<bool> acted;
    auto act = [&](ScanId id) {
      acted = c.action == Action::Forget ? repository->forget(id) : repository->cancel(id);
    };
    RepositorySeams seams;
    (c.step == Step::SnapshotBuild ? seams.before_snapshot_build : seams.before_insertion) = act;
    make_repository(std::move(seams));
    log.clear();
    ScanId id = stored_scan(c.final);
    EXPECT_EQ(acted, true);
    EXPECT_EQ(repository->scan_summary(id).error(), RepositoryError::scan_not_found(id));
    auto children = repository->folder_children(id, 0, page_of(100));
    if (c.action == Action::Forget) {
      EXPECT_EQ(children.error(), ScanViewError::NotReady);
    } else {
      // The live view shows the whole tree again, marked cancelled.
      ASSERT_TRUE(children) << scan_view_error_name(children.error());
      EXPECT_EQ(children->status, ScanState::Cancelled);
      EXPECT_EQ(children->page.total_items, 3u);
    }
  }
}

TEST_F(RepositoryTest, UnknownScansAnswerNotReadyOrDoNotExist) {
  EXPECT_EQ(repository->folder_children(42, 0, page_of(10)).error(), ScanViewError::NotReady);
  EXPECT_EQ(repository->node_view(42, 0, 0, 1).error(), ScanViewError::NotReady);
  EXPECT_EQ(repository->scan_summary(42).error().message(), "Scan 42 does not exist");
  EXPECT_FALSE(repository->cancel(42));
  EXPECT_FALSE(repository->forget(42));
}

// Whoever the sink tells of a failed end can ask why at once, until the scan is forgotten.
TEST_F(RepositoryTest, AScanThatWasNotStoredKeepsWhyItEnded) {
  enum class Fault { None, RootGone, RootUnreadable, BelowRootFails, CancelledInRoot };
  struct Case { Fault fault; ScanState final; std::string path; std::string reason; };
  const Case cases[] = {
      {Fault::None, ScanState::Completed, "", ""},
      {Fault::RootGone, ScanState::Failed, kRoot, "failure 2"},
      {Fault::RootUnreadable, ScanState::Failed, kRoot, "failure 5"},
      {Fault::BelowRootFails, ScanState::Failed, at_root("sub"), "failure 31"},
      {Fault::CancelledInRoot, ScanState::Cancelled, kRoot, "Scan cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    host = small_disk();
    if (c.fault == Fault::RootGone) host->unresolvable.insert(kRoot);
    if (c.fault == Fault::RootUnreadable) host->directories[listed(kRoot)].open_failure = win32_failure(5);
    if (c.fault == Fault::BelowRootFails) {
      testing::FakeLevel& level = host->directories[listed(at_root("sub"))].levels[ListingLevel::IdExtended];
      level.buffers.push_back({record("d.bin", 0, 1, 4096)});
      level.fail_at_call = 1;
      level.failure = win32_failure(31);
    }
    // Cancelled once the root is resolved, before anything is listed.
    Gate started;
    ScanId cancel_me = 0;
    if (c.fault == Fault::CancelledInRoot) {
      host->on_canonical = [&] {
        started.wait();
        repository->cancel(cancel_me);
      };
    }
    make_repository({});
    log.clear();
    std::optional<std::optional<ScanFailure>> told;
    log.on_snapshot = [&](const ProgressSnapshot& s) {
      if (s.state != ScanState::Queued && s.state != ScanState::Running) told = repository->failure(s.scan_id);
    };
    auto id = repository->start_scan(folder_options(kRoot), log.sink());
    ASSERT_TRUE(id);
    cancel_me = *id;
    started.release();
    auto final = log.final_of(*id);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->state, c.final);
    wait_until_ended(*id);
    ASSERT_TRUE(told);
    if (c.fault == Fault::None) {
      EXPECT_FALSE(told->has_value());
      EXPECT_FALSE(repository->failure(*id));
      continue;
    }
    ASSERT_TRUE(told->has_value());
    EXPECT_EQ((*told)->status, c.final);
    EXPECT_EQ((*told)->path, c.path);
    EXPECT_EQ((*told)->reason, c.reason);
    EXPECT_TRUE(repository->failure(*id));
    repository->forget(*id);
    EXPECT_FALSE(repository->failure(*id));
    log.on_snapshot = nullptr;
  }
}

TEST_F(RepositoryTest, StoredPagesShrinkAsTheFolderPathGrows) {
  // A folder whose path is 1,000 bytes long, holding 60 equal files.
  const std::string name(248, 'n');
  const std::string last(1000 - std::string_view(kRoot).size() - 3 * (name.size() + 1) - 1, 'l');
  std::string path = kRoot;
  host->add(listed(kRoot), {record(name, D)});
  for (int level = 0; level < 4; ++level) {
    path += "\\" + (level < 3 ? name : last);
    std::vector<ListingRecord> entries;
    if (level < 3) entries.push_back(record(level < 2 ? name : last, D));
    for (int i = 0; level == 3 && i < 60; ++i) entries.push_back(record("f" + std::to_string(i), 0, 10, 4096));
    host->add(listed(path), std::move(entries));
  }
  ASSERT_EQ(path.size(), 1000u);
  ScanId id = stored_scan();
  NodeId folder = node_at(id, path);

  auto page = repository->folder_children(id, folder, page_of(100));
  ASSERT_TRUE(page) << scan_view_error_name(page.error());
  EXPECT_EQ(page->page.page_size, 51u);
  EXPECT_EQ(page->page.total_items, 51u);  // 50 files and the group of the other 10
  EXPECT_EQ(page->page.items.size(), 51u);

  EXPECT_EQ(repository->folder_children(id, folder, page_of(0)).error(), ScanViewError::UnknownNode);
  EXPECT_EQ(repository->folder_children(id, 9999, page_of(10)).error(), ScanViewError::UnknownNode);
}

TEST_F(RepositoryTest, StoredPagesAnswerSideBySideWithoutBusy) {
  // Several folders of one finished scan are asked for at once; none of them waits on the
  // others, and none is sent back Busy while nothing changes the scan.
  ScanId id = stored_scan();
  const NodeId sub = node_at(id, at_root("sub"));
  std::atomic<int> busy = 0;
  std::atomic<int> answered = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        auto page = repository->folder_children(id, t % 2 == 0 ? 0 : sub, page_of(100));
        if (page) {
          ++answered;
        } else if (page.error() == ScanViewError::Busy) {
          ++busy;
        }
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(answered, 8 * 300);
}

TEST_F(RepositoryTest, RescansInstallUnderANewIdAndKeepTheOldScan) {
  ScanId first = stored_scan();
  EXPECT_EQ(repository->rescan_path(first, 9999, log.sink()).error().message(), "node 9999 does not exist");

  // The root: a full rescan with the scan's own options.
  auto whole = repository->rescan_path(first, 0, log.sink());
  ASSERT_TRUE(whole);
  EXPECT_NE(*whole, first);
  ASSERT_TRUE(log.final_of(*whole));
  EXPECT_EQ(files_of(*whole), 3u);

  // A branch: the new scan keeps the old root and carries the branch's new contents.
  host->add(listed(at_root("sub")), {record("b.bin", 0, 5000, 8192), record("c.bin", 0, 100, 4096),
                                     record("d.bin", 0, 1, 4096)});
  auto branch = repository->rescan_path(first, node_at(first, at_root("sub")), log.sink());
  ASSERT_TRUE(branch);
  auto final = log.final_of(*branch);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->state, ScanState::Completed);
  wait_until_ended(*branch);
  auto tree = repository->tree_copy(*branch);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->nodes.path(tree->root_id), kRoot);
  EXPECT_EQ(files_of(*branch), 4u);
  EXPECT_EQ(files_of(first), 3u);

  // Its counts are those of the scan it installs, as a full scan of that disk counts them,
  // not only the branch's.
  auto full = repository->rescan_path(first, 0, log.sink());
  ASSERT_TRUE(full);
  auto counted = log.final_of(*full);
  ASSERT_TRUE(counted);
  const auto counts = [](const ProgressSnapshot& p) {
    return std::tuple(p.files_discovered, p.folders_discovered, p.bytes_measured,
                      p.inaccessible_item_count);
  };
  EXPECT_EQ(counts(*final), counts(*counted));
  wait_until_ended(*full);
}

TEST_F(RepositoryTest, ForgettingDuringAPathRescan) {
  struct Case { bool forget_rescan; bool forgotten; ScanState final; };
  const Case cases[] = {
      {true, false, ScanState::Cancelled},  // the rescan itself: cancelled, nothing to remove
      {false, true, ScanState::Failed},     // its target: the rescan has nowhere to go
  };
  for (const auto& c : cases) {
    ScanId first = stored_scan();
    Gate gate;
    host->on_open = [&](std::string_view path) {
      if (path == listed(at_root("sub"))) gate.wait();
    };
    auto rescan = repository->rescan_path(first, node_at(first, at_root("sub")), log.sink());
    ASSERT_TRUE(rescan);
    EXPECT_EQ(repository->forget(c.forget_rescan ? *rescan : first), c.forgotten);
    gate.release();
    auto final = log.final_of(*rescan);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->state, c.final);
    wait_until_ended(*rescan);
    EXPECT_EQ(repository->scan_summary(*rescan).error(), RepositoryError::scan_not_found(*rescan));
    host->on_open = nullptr;
  }
}

// A path rescan that walked its branch but could not be stored keeps why, as any scan that
// was not stored, before the sink hears of its end; one that was itself forgotten keeps nothing.
TEST_F(RepositoryTest, APathRescanThatIsNotStoredKeepsWhy) {
  enum class Act { ForgetTarget, EmptyTarget, CancelRescan, ForgetRescan };
  struct Case { Act act; ScanState final; bool kept; };
  const Case cases[] = {
      {Act::ForgetTarget, ScanState::Failed, true},
      // A deletion re-measures the target's root and leaves no node to graft into.
      {Act::EmptyTarget, ScanState::Failed, true},
      {Act::CancelRescan, ScanState::Cancelled, true},
      {Act::ForgetRescan, ScanState::Failed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.act));
    host = small_disk();
    std::atomic<ScanId> target{0};
    RepositorySeams seams;
    seams.before_snapshot_build = [&](ScanId id) {
      if (target == 0 || id == target) return;
      switch (c.act) {
        case Act::ForgetTarget: repository->forget(target); break;
        case Act::EmptyTarget:
          host->add(listed(kRoot), {});
          EXPECT_TRUE(repository->apply_deletion_outcomes(target, {at_root("a.txt")}));
          break;
        case Act::CancelRescan: repository->cancel(id); break;
        case Act::ForgetRescan: repository->forget(id); break;
      }
    };
    make_repository(std::move(seams));
    log.clear();
    const ScanId first = stored_scan();
    const NodeId sub = node_at(first, at_root("sub"));
    target = first;
    std::optional<std::optional<ScanFailure>> told;
    log.on_snapshot = [&](const ProgressSnapshot& s) {
      if (s.scan_id != first && (s.state == ScanState::Failed || s.state == ScanState::Cancelled)) {
        told = repository->failure(s.scan_id);
      }
    };
    auto rescan = repository->rescan_path(first, sub, log.sink());
    ASSERT_TRUE(rescan);
    auto final = log.final_of(*rescan);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->state, c.final);
    wait_until_ended(*rescan);
    log.on_snapshot = nullptr;
    EXPECT_EQ(repository->scan_summary(*rescan).error(), RepositoryError::scan_not_found(*rescan));
    ASSERT_TRUE(told);
    ASSERT_EQ(told->has_value(), c.kept);
    if (!c.kept) continue;
    const std::string reason =
        c.act == Act::ForgetTarget  ? "Scan " + std::to_string(first) + " does not exist"
        : c.act == Act::EmptyTarget ? "node " + std::to_string(sub) + " does not exist"
                                    : "Scan cancelled";
    EXPECT_EQ((*told)->id, *rescan);
    EXPECT_EQ((*told)->status, c.final);
    EXPECT_EQ((*told)->path, at_root("sub"));
    EXPECT_EQ((*told)->reason, reason);
    EXPECT_TRUE(repository->failure(*rescan));
  }
}

// A deletion beside the rescanned folder renumbers the target's tree while the rescan runs;
// the branch still goes where the rescanned folder is.
TEST_F(RepositoryTest, APathRescanGraftsByPathAfterADeletionRenumbered) {
  std::atomic<ScanId> target{0};
  make_renumbering_repository(target, {record("sub", D), record("locked", D)});
  const ScanId first = stored_scan();
  const NodeId sub = node_at(first, at_root("sub"));
  target = first;
  host->add(listed(at_root("sub")), {record("b.bin", 0, 5000, 8192), record("d.bin", 0, 7, 4096)});
  auto rescan = repository->rescan_path(first, sub, log.sink());
  ASSERT_TRUE(rescan);
  auto final = log.final_of(*rescan);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->state, ScanState::Completed);
  wait_until_ended(*rescan);
  ASSERT_NE(node_at(first, at_root("sub")), sub) << "the deletion did not renumber the tree";
  auto tree = repository->tree_copy(*rescan);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(storage::find_node_by_path(*tree, at_root(R"(sub\d.bin)")));
  EXPECT_FALSE(storage::find_node_by_path(*tree, at_root(R"(sub\c.bin)")));
  EXPECT_FALSE(storage::find_node_by_path(*tree, at_root("a.txt")));
}

// The same beside a folder whose name differs only in letter case, which shares the rescanned
// folder's normalized path: the branch goes to the folder rescanned, whichever it is.
TEST_F(RepositoryTest, APathRescanAfterARenumberingKeepsToTheFolderAsSpelled) {
  std::atomic<ScanId> target{0};
  for (const std::string rescanned : {"sub", "SUB"}) {
    SCOPED_TRACE(rescanned);
    const std::string other = rescanned == "sub" ? "SUB" : "sub";
    host->add(listed(kRoot), {record("a.txt", 0, 10, 4096), record("sub", D), record("SUB", D)});
    host->add(listed(at_root("sub")), {record("b.bin", 0, 5000, 8192)});
    host->add(listed(at_root("SUB")), {record("B.bin", 0, 300, 4096)});
    target = 0;
    make_renumbering_repository(target, {record("sub", D), record("SUB", D)});
    log.clear();
    const ScanId first = stored_scan();
    const NodeId folder = node_at(first, at_root(rescanned));
    target = first;
    host->add(listed(at_root(rescanned)), {record("d.bin", 0, 7, 4096)});
    auto rescan = repository->rescan_path(first, folder, log.sink());
    ASSERT_TRUE(rescan);
    ASSERT_TRUE(log.final_of(*rescan));
    wait_until_ended(*rescan);
    auto tree = repository->tree_copy(*rescan);
    ASSERT_TRUE(tree);
    auto children = [&](const std::string& name) {
      std::vector<std::string> paths;
      for (NodeId id = 0; id < tree->nodes.size(); ++id) {
        const auto parent = tree->nodes.parent(id);
        if (parent && tree->nodes.path(*parent) == at_root(name))
          paths.push_back(tree->nodes.path(id));
      }
      return paths;
    };
    EXPECT_EQ(children(rescanned), std::vector<std::string>{at_root(rescanned + R"(\d.bin)")});
    EXPECT_EQ(children(other), std::vector<std::string>{
                                   at_root(other + (other == "sub" ? R"(\b.bin)" : R"(\B.bin)"))});
  }
}

// A long read of the target (the Disk Map's pages of a large tree) is under way when a path
// rescan of it ends: the rescan copies the target beside that read instead of waiting to hold
// it alone, so the target's polling readers are not sent back Busy while it copies.
TEST_F(RepositoryTest, APathRescanCopiesItsTargetBesideItsReaders) {
  const ScanId first = stored_scan();
  const NodeId sub = node_at(first, at_root("sub"));
  auto target = state_of(*repository)->lookup(first);
  ASSERT_TRUE(target);
  std::optional<ScanId> rescan;
  {
    auto reading = (*target)->lock_shared();
    ASSERT_TRUE(reading);
    auto started = repository->rescan_path(first, sub, log.sink());
    ASSERT_TRUE(started);
    rescan = *started;
    auto final = log.final_of(*rescan);
    ASSERT_TRUE(final) << "the rescan waited for the reader to finish";
    EXPECT_EQ(final->state, ScanState::Completed);
    // The rescan's thread takes the repository lock a moment after its final report; past
    // that, nothing but the reader this test holds is left on the target.
    wait_until_ended(*rescan);
    auto view = repository->node_view(first, 0, 0, 1);
    EXPECT_TRUE(view) << scan_view_error_name(view.error());
  }
  EXPECT_EQ(files_of(*rescan), 3u);
}

TEST_F(RepositoryTest, SummaryOfADriveSetsUnknownSpaceApart) {
  ScanOptions options = folder_options(kRoot);
  options.drive_scan = true;
  options.volume_usage = storage::VolumeUsage{100000, storage::FileSystemKind::Ntfs};
  auto id = repository->start_scan(std::move(options), log.sink());
  ASSERT_TRUE(id);
  ASSERT_TRUE(log.final_of(*id));
  wait_until_ended(*id);
  auto summary = repository->scan_summary(*id);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (StoredScanSummary{16384, 100000 - 16384, 3, 2, 1}));
}

TEST_F(RepositoryTest, DroppingTheLastHandleCancelsRunningScans) {
  Gate gate;
  host->on_open = [&](std::string_view path) {
    if (path == listed(at_root("sub"))) gate.wait();
  };
  auto id = repository->start_scan(folder_options(kRoot), log.sink());
  ASSERT_TRUE(id);
  repository.reset();
  gate.release();
  auto final = log.final_of(*id);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->state, ScanState::Cancelled);
  wait_until_ended(*id);
}

// ---- Updates ---------------------------------------------------------------------------------

class RepositoryUpdateTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    first = stored_scan();
    host->on_open = [this](std::string_view path) {
      std::lock_guard lock(opened_mutex);
      opened.push_back(std::string(path));
    };
  }
  void TearDown() override { host->on_open = nullptr; }

  std::vector<std::string> opened_paths() {
    std::lock_guard lock(opened_mutex);
    return opened;
  }

  ScanId first = 0;
  std::mutex opened_mutex;
  std::vector<std::string> opened;
};

TEST_F(RepositoryUpdateTest, DeletionsRemeasureTheOutermostFolderThatHeldThem) {
  struct Case { std::vector<std::string> deleted; std::string first_opened; std::uint64_t grafts; };
  const Case cases[] = {
      {{at_root(R"(sub\b.bin)"), at_root(R"(sub\c.bin)")}, listed(at_root("sub")), 1},
      {{at_root(R"(sub\b.bin)"), at_root("a.txt")}, listed(kRoot), 1},
      {{at_root("a.txt"), at_root(R"(sub\b.bin)")}, listed(kRoot), 1},
      {{R"(C:\)"}, "", 0},  // a drive root has no parent
      // The scan's root, or a folder above it: the root is measured again, never the folder
      // above it, which the scan never held (a whole drive for a folder below one).
      {{kRoot}, listed(kRoot), 1},
      {{at_root(R"(sub\b.bin)"), kRoot}, listed(kRoot), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted.front());
    {
      std::lock_guard lock(opened_mutex);
      opened.clear();
    }
    std::uint64_t before = revision_of(first);
    auto applied = repository->apply_deletion_outcomes(first, c.deleted);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(revision_of(first), before + c.grafts);
    auto paths = opened_paths();
    EXPECT_EQ(paths.empty() ? "" : paths.front(), c.first_opened);
    if (c.first_opened == listed(at_root("sub"))) {
      EXPECT_EQ(paths.size(), 1u);
    }
  }
}

// A rescan of another folder that installs while a deletion's second branch is measured.
TEST_F(RepositoryTest, ARescanCopiesADeletionWholeOrNotAtAll) {
  host->add(listed(kRoot), {record("a.txt", 0, 10, 4096), record("sub", D), record("other", D),
                            record("third", D)});
  host->add(listed(at_root("other")), {record("x.bin", 0, 7, 4096)});
  host->add(listed(at_root("third")), {});
  ScanId target = stored_scan();
  const std::uint64_t before = revision_of(target);
  // The deleted items are gone from the disk.
  host->add(listed(at_root("sub")), {record("c.bin", 0, 100, 4096)});
  host->add(listed(at_root("other")), {});
  const std::vector<std::string> deleted{at_root(R"(sub\b.bin)"), at_root(R"(other\x.bin)")};

  Gate reached;
  Gate measured;
  host->on_open = [&](std::string_view path) {
    if (path != listed(at_root("other"))) return;
    reached.release();
    measured.wait();
  };
  std::optional<std::expected<void, RepositoryError>> applied;
  std::thread deletion([&] { applied = repository->apply_deletion_outcomes(target, deleted); });
  reached.wait();
  auto rescan = repository->rescan_path(target, node_at(target, at_root("third")), log.sink());
  ASSERT_TRUE(rescan);
  auto final = log.final_of(*rescan);
  measured.release();
  deletion.join();
  host->on_open = nullptr;
  ASSERT_TRUE(final);
  EXPECT_EQ(final->state, ScanState::Completed);
  wait_until_ended(*rescan);
  ASSERT_TRUE(applied && *applied) << (applied ? applied->error().message() : "");

  auto shows = [&](ScanId id, const std::string& path) {
    auto tree = repository->tree_copy(id);
    return tree && storage::find_node_by_path(*tree, path).has_value();
  };
  EXPECT_EQ(shows(*rescan, deleted[0]), shows(*rescan, deleted[1]));
  EXPECT_FALSE(shows(target, deleted[0]));
  EXPECT_FALSE(shows(target, deleted[1]));
  EXPECT_EQ(revision_of(target), before + 2);
}

// Another deletion applied between working out a deletion's graft and swapping it in: the
// graft is worked out again on the changed scan, so neither deletion is lost.
TEST_F(RepositoryTest, ADeletionAppliedMeanwhileIsKept) {
  bool nested = false;
  RepositorySeams seams;
  seams.before_graft_swap = [&](ScanId id) {
    if (std::exchange(nested, true)) return;
    EXPECT_TRUE(repository->apply_deletion_outcomes(id, {at_root("a.txt")}));
  };
  make_repository(std::move(seams));
  log.clear();
  const ScanId target = stored_scan();
  const std::uint64_t before = revision_of(target);
  host->add(listed(kRoot), {record("sub", D), record("locked", D)});
  host->add(listed(at_root("sub")), {record("c.bin", 0, 100, 4096)});

  auto applied = repository->apply_deletion_outcomes(target, {at_root(R"(sub\b.bin)")});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(nested);
  auto tree = repository->tree_copy(target);
  ASSERT_TRUE(tree);
  EXPECT_FALSE(storage::find_node_by_path(*tree, at_root("a.txt")));
  EXPECT_FALSE(storage::find_node_by_path(*tree, at_root(R"(sub\b.bin)")));
  EXPECT_TRUE(storage::find_node_by_path(*tree, at_root(R"(sub\c.bin)")));
  EXPECT_EQ(revision_of(target), before + 2);
}

// A deletion applied between working out a refresh and swapping it in: the refresh is worked
// out again on the changed scan, so the times the deletion measured are not lost.
TEST_F(RepositoryTest, ARefreshKeepsTheTimesOfADeletionAppliedMeanwhile) {
  bool nested = false;
  RepositorySeams seams;
  seams.before_refresh_swap = [&](ScanId id) {
    if (std::exchange(nested, true)) return;
    EXPECT_TRUE(repository->apply_deletion_outcomes(id, {at_root(R"(sub\b.bin)")}));
  };
  make_repository(std::move(seams));
  log.clear();
  const ScanId target = stored_scan();
  auto merged = repository->tree_copy(target);
  ASSERT_TRUE(merged);
  ListingRecord later = record("c.bin", 0, 100, 4096);
  later.last_write_time += 999LL * 10'000'000;  // 1000 s after 1970, not 1 s
  host->add(listed(at_root("sub")), {later});
  const std::uint64_t before = revision_of(target);

  ASSERT_TRUE(repository->refresh_paths(target, std::move(*merged), {at_root("locked")}, {}));
  EXPECT_TRUE(nested);
  EXPECT_EQ(revision_of(target), before + 2);
  storage::ChildrenQuery early = page_of(10);
  early.modified_before_epoch_seconds = 500;
  auto sub = repository->folder_children(target, node_at(target, at_root("sub")), early);
  ASSERT_TRUE(sub);
  for (const auto& item : sub->page.items) {
    const auto* shown = std::get_if<storage::SnapshotItem>(&item);
    EXPECT_FALSE(shown && shown->path == at_root(R"(sub\c.bin)"));
  }
}

TEST_F(RepositoryUpdateTest, DeletionFailuresKeepTheirTexts) {
  host->add(listed(at_root("sub2")), {});
  host->directories[listed(at_root("sub"))].open_failure = win32_failure(5);
  host->directories[listed(at_root("sub2"))].open_failure = win32_failure(5);
  host->add(listed(at_root("ghost")), {});
  host->unresolvable.insert(at_root("gone"));
  const ScanId next = first + 1;
  auto failed_at = [](ScanId id, const std::string& path, const std::string& message) {
    return "Scan " + std::to_string(id) + " failed at " + path + ": " + message;
  };
  struct Case { std::vector<std::string> deleted; std::string message; };
  const Case cases[] = {
      // Two failed branches join into one text.
      {{at_root(R"(sub\x)"), at_root(R"(sub2\y)")},
       failed_at(next, at_root("sub"), "failure 5") + " " + failed_at(next + 1, at_root("sub2"), "failure 5")},
      // A parent that cannot be resolved is scanned as given, and its failure returned.
      {{at_root(R"(gone\x)")}, failed_at(next + 2, at_root("gone"), "failure 2")},
      {{at_root(R"(ghost\x)")}, "The affected branch " + at_root("ghost") + " is no longer in the Scan"},
  };
  for (const auto& c : cases) {
    auto applied = repository->apply_deletion_outcomes(first, c.deleted);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), c.message);
  }
  EXPECT_EQ(repository->apply_deletion_outcomes(77, {at_root("a.txt")}).error(),
            RepositoryError::scan_not_found(77));
}

TEST_F(RepositoryUpdateTest, MeasureItemScansOnceOutsideTheMaps) {
  auto tree = repository->measure_item(at_root("sub"), {});
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->nodes.size(), 3u);
  auto missing = repository->measure_item(R"(C:\nowhere)", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Scan " + std::to_string(first + 2) + R"( failed at C:\nowhere: failure 3)");
}

TEST_F(RepositoryTest, MeasurementsDoNotWaitBehindTwoRunningScans) {
  // A revalidation or a deletion's re-measure runs while its caller holds the back end: were it
  // queued behind the two running scans, nothing could reach them to cancel them meanwhile.
  // The two scans are held on their coordinators, holding their slots, not the pool's threads.
  Gate gate;
  std::atomic<int> resolved{0};
  host->on_canonical = [&] {
    if (resolved.fetch_add(1) < 2) gate.wait();
  };
  auto a = repository->start_scan(folder_options(kRoot), log.sink());
  auto b = repository->start_scan(folder_options(kRoot), log.sink());
  ASSERT_TRUE(a && b);
  const ScanManager& manager = state_of(*repository)->manager;
  const bool both_held = testing::eventually([&] { return manager.slots().held() == 2; });
  if (!both_held) gate.release();
  ASSERT_TRUE(both_held) << "the two scans never took the two slots";

  auto measured = std::async(std::launch::async, [&] { return repository->measure_item(at_root("sub"), {}); });
  const bool answered = measured.wait_for(5s) == std::future_status::ready;
  gate.release();
  EXPECT_TRUE(answered) << "the measurement waited for a slot";
  auto tree = measured.get();
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->nodes.size(), 3u);
  EXPECT_TRUE(log.final_of(*a));
  EXPECT_TRUE(log.final_of(*b));
  wait_until_ended(*a);
  wait_until_ended(*b);
  host->on_canonical = nullptr;
}

TEST_F(RepositoryUpdateTest, ElevatedResultsComeInPlaceOrAsANewScan) {
  host->add(listed(at_root("sub")), {record("b.bin", 0, 5000, 8192), record("c.bin", 0, 100, 4096),
                                     record("d.bin", 0, 1, 4096)});
  auto merged = repository->measure_item(kRoot, {});
  ASSERT_TRUE(merged);

  auto receipt = repository->install_elevated_tree(first, *merged, {});
  ASSERT_TRUE(receipt) << receipt.error();
  ScanId elevated = receipt->scan_id();
  auto before = log.all().size();
  std::move(*receipt).deliver();
  auto delivered = log.all();
  ASSERT_EQ(delivered.size(), before + 1);
  EXPECT_EQ(delivered.back().scan_id, elevated);
  EXPECT_EQ(delivered.back().state, ScanState::Completed);
  EXPECT_EQ(delivered.back().current_path, kRoot);
  EXPECT_EQ(files_of(first), 3u);  // the old id keeps its old snapshot
  EXPECT_EQ(files_of(elevated), 4u);
  // Both ways the scan's line then counts what it now holds, as a full scan of the disk
  // counts it: files, folders with the restricted one, size on disk, restricted folders.
  const auto counts = [](const ProgressSnapshot& p) {
    return std::tuple(p.files_discovered, p.folders_discovered, p.bytes_measured,
                      p.inaccessible_item_count);
  };
  const auto measured = std::tuple(4u, 3u, 20480u, 1u);
  EXPECT_EQ(counts(delivered.back()), measured);

  std::uint64_t revision = revision_of(first);
  before = log.all().size();
  ASSERT_TRUE(repository->refresh_paths(first, *merged, {at_root("sub")}, {}));
  EXPECT_EQ(revision_of(first), revision + 1);
  EXPECT_EQ(files_of(first), 4u);
  delivered = log.all();
  ASSERT_EQ(delivered.size(), before + 1);
  EXPECT_EQ(delivered.back().scan_id, first);
  EXPECT_EQ(delivered.back().state, ScanState::Completed);
  EXPECT_EQ(counts(delivered.back()), measured);

  // A forgotten scan still uses up an id.
  ASSERT_TRUE(repository->forget(first));
  EXPECT_EQ(repository->install_elevated_tree(first, *merged, {}).error(),
            RepositoryError::scan_not_found(first));
  auto next = repository->start_scan(folder_options(kRoot), log.sink());
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, elevated + 2);  // the failed install took one
  ASSERT_TRUE(log.final_of(*next));
  wait_until_ended(*next);
}

TEST_F(RepositoryUpdateTest, APoisonedScanFailsOnlyWhatTouchesItAndCanStillBeForgotten) {
  ScanId sound = stored_scan();
  auto tree = repository->tree_copy(sound);
  ASSERT_TRUE(tree);
  testing::poison_stored_scan(*repository, first);

  // Errors, not faults: the back end calls each of these under its own lock.
  const RepositoryError poisoned = RepositoryError::operation("stored Scan poisoned");
  EXPECT_EQ(repository->scan_summary(first).error(), poisoned);
  EXPECT_EQ(repository->scan_overview(first, 0).error(), poisoned);
  EXPECT_EQ(repository->find_item(first, 0).error(), poisoned);
  EXPECT_EQ(repository->largest_folder_pages(first, 0, page_of(10), {}).error(), poisoned);
  EXPECT_EQ(repository->basket_view(first, "scan-1", {}).error(), poisoned);
  EXPECT_EQ(repository->tree_copy(first).error(), poisoned);
  EXPECT_EQ(repository->rescan_path(first, 0, log.sink()).error(), poisoned);
  EXPECT_EQ(repository->apply_deletion_outcomes(first, {at_root("a.txt")}).error(), poisoned);
  EXPECT_EQ(repository->refresh_paths(first, *tree, {at_root("sub")}, {}).error(), poisoned);
  EXPECT_EQ(repository->install_elevated_tree(first, *tree, {}).error(), poisoned);
  EXPECT_EQ(repository->node_view(first, 0, 0, 1).error(), ScanViewError::Busy);
  EXPECT_EQ(repository->folder_children(first, 0, page_of(10)).error(), ScanViewError::Busy);

  EXPECT_EQ(files_of(sound), 3u);
  EXPECT_TRUE(repository->forget(first));
  EXPECT_EQ(repository->scan_summary(first).error(), RepositoryError::scan_not_found(first));
  EXPECT_EQ(files_of(sound), 3u);
}

}  // namespace
}  // namespace tallowbee::scanner
