#include "tallowbee/scanner/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "eventually.h"
#include "fake_directory_host.h"
#include "tallowbee/platform/thread_name.h"

namespace tallowbee::scanner {
namespace {

using namespace std::chrono_literals;
using storage::NodeKind;
using testing::eventually;
using testing::FakeDirectoryHost;
using testing::Gate;
using testing::record;
using testing::win32_failure;

constexpr auto D = platform::file_attribute::kDirectory;

// Takes what is queued without blocking, so it gives the full history only after the scan has
// ended, and a second call does not see the same snapshots again.
std::vector<ProgressSnapshot> drain(ScanHandle& handle) {
  std::vector<ProgressSnapshot> all;
  while (auto s = handle.progress().try_recv()) all.push_back(std::move(*s));
  return all;
}

bool saw_state(const std::vector<ProgressSnapshot>& all, ScanState state) {
  for (const auto& s : all) {
    if (s.state == state) return true;
  }
  return false;
}

// Two pool threads unless a test asks for another number. A caller may let the manager die right
// after start(): the scan goes on, and its handle still delivers the outcome.
ScanManager manager_over(std::shared_ptr<FakeDirectoryHost> host, std::size_t threads = 2) {
  auto manager = ScanManager::create(threads, std::move(host));
  EXPECT_TRUE(manager);
  return std::move(*manager);
}

ScanOptions folder_options(std::string root) {
  ScanOptions options;
  options.root = std::move(root);
  return options;
}

// A small tree: C:\data with a file, a folder with a file, a link and an unreadable folder.
std::shared_ptr<FakeDirectoryHost> small_tree() {
  auto host = std::make_shared<FakeDirectoryHost>();
  auto link = record("link", D | platform::file_attribute::kReparsePoint);
  link.reparse_tag = platform::reparse_tag::kSymlink;
  host->link_names[R"(C:\data\link)"] = R"(\??\C:\elsewhere)";
  host->full_path_identity = {R"(C:\elsewhere)"};
  host->add(R"(\\?\C:\data)", {record("."), record("a.txt", 0, 10, 4096), record("sub", D), link,
                               record("locked", D), record("gone", D)});
  host->add(R"(\\?\C:\data\sub)", {record("b.bin", 0, 5000, 8192)});
  // Indexing creates the entry, so this folder exists but fails to open with code 5.
  host->directories[R"(\\?\C:\data\locked)"].open_failure = win32_failure(5);
  // "gone" has no entry in the fake: it vanished after being listed (ERROR_PATH_NOT_FOUND).
  return host;
}

TEST(ScanPoolSize, LeavesTwoProcessorsFreeAndStaysAtEightOrBelow) {
  struct Case { std::optional<std::size_t> processors; std::size_t threads; };
  // Two fewer than the processors, held between 1 and 8: 4 gives 2, 10 gives 8 and 64 still 8.
  // With one processor or an unknown number the result is 1, so the unsigned subtraction must not
  // wrap.
  const Case cases[] = {{std::nullopt, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {10, 8}, {64, 8}};
  for (const auto& c : cases) EXPECT_EQ(scan_pool_size(c.processors), c.threads);
}

TEST(WorkerPool, HasExactlyTheNamedThreads) {
  // Declared before the pool, so the pool's threads are joined before these go: a job may
  // still be notifying or leaving the gate when the test is done with them.
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> names;
  Gate gate;
  auto pool = WorkerPool::create(3, "tallowbee-scan-");
  ASSERT_TRUE(pool);
  for (int i = 0; i < 3; ++i) {
    (*pool)->spawn([&] {
      {
        std::lock_guard lock(mutex);
        names.insert(platform::current_thread_name());
      }
      cv.notify_all();
      gate.wait();  // keep this thread busy so every job lands on its own thread
    });
  }
  {
    std::unique_lock lock(mutex);
    // No timeout: with fewer than three threads the set stays short of three names and the test
    // hangs here.
    cv.wait(lock, [&] { return names.size() == 3; });
  }
  gate.release();
  EXPECT_EQ(names, (std::set<std::string>{"tallowbee-scan-0", "tallowbee-scan-1", "tallowbee-scan-2"}));
  EXPECT_EQ((*pool)->thread_count(), 3u);
}

TEST(RunScan, BuildsTheTreeAndRecordsUnreadableFolders) {
  auto manager = manager_over(small_tree());
  auto handle = manager.start(folder_options(R"(C:\data)"));
  EXPECT_EQ(handle.id(), 1u);
  auto outcome = std::move(handle).wait();
  ASSERT_TRUE(std::holds_alternative<CompletedScan>(outcome))
      << std::get<ScanFailure>(outcome).message();
  auto& done = std::get<CompletedScan>(outcome);
  const auto& nodes = done.tree.nodes;
  // The root, a.txt, sub, b.bin, link, locked and gone; the "." record adds no node.
  ASSERT_EQ(nodes.size(), 7u);
  EXPECT_EQ(nodes.path(0), R"(C:\data)");
  EXPECT_EQ(nodes.kind(0), NodeKind::folder());
  // Sizes add up through sub: 10 + 5000 bytes, and 4096 + 8192 on disk.
  EXPECT_EQ(nodes.accounted_size(0), (storage::StorageSize{5010, 12288}));

  std::map<std::string, NodeKind> kinds;
  // Looked up by path, so the checks do not depend on the order in which listings were merged.
  for (NodeId id = 0; id < nodes.size(); ++id) kinds.emplace(nodes.path(id), nodes.kind(id));
  EXPECT_EQ(kinds.at(R"(C:\data\sub\b.bin)"), NodeKind::file());
  EXPECT_EQ(kinds.at(R"(C:\data\link)"), NodeKind::name_surrogate(storage::NameSurrogateKind::SymbolicLink));
  EXPECT_EQ(kinds.at(R"(C:\data\locked)"), NodeKind::restricted());
  EXPECT_EQ(kinds.at(R"(C:\data\gone)"), NodeKind::restricted());
  EXPECT_EQ(done.tree.restricted_count, 2u);
  EXPECT_EQ(done.modified_times.size(), nodes.size());
  EXPECT_EQ(done.modified_times[0], 2u);
  // Entries from record() carry the same time, so node 1 reads 1 whichever entry it is; the root's
  // time comes from last_write_time and reads 2.
  EXPECT_EQ(done.modified_times[1], 1u);

  ASSERT_EQ(done.unreadable_directories.size(), 2u);
  std::map<std::string, UnreadableReason> reasons;
  for (const auto& u : done.unreadable_directories) reasons[u.path] = u.reason;
  EXPECT_EQ(reasons.at(R"(C:\data\locked)"), UnreadableReason::AccessDenied);
  EXPECT_EQ(reasons.at(R"(C:\data\gone)"), UnreadableReason::NotFound);

  EXPECT_EQ(done.final_progress.state, ScanState::Completed);
  EXPECT_EQ(done.final_progress.files_discovered, 2u);
  EXPECT_EQ(done.final_progress.folders_discovered, 5u);  // root, sub, link, locked, gone
  EXPECT_EQ(done.final_progress.bytes_measured, 12288u);
  EXPECT_EQ(done.final_progress.inaccessible_item_count, 2u);
  // wait() is called on an rvalue, but the handle's progress channel can still be drained
  // afterwards.
  auto snapshots = drain(handle);
  ASSERT_GE(snapshots.size(), 3u);
  EXPECT_EQ(snapshots.front().state, ScanState::Queued);
  EXPECT_EQ(snapshots.front().current_path, R"(C:\data)");
  EXPECT_EQ(snapshots[1].state, ScanState::Running);
  EXPECT_EQ(snapshots.back().state, ScanState::Completed);
}

TEST(RunScan, EmptyRootIsOneNode) {
  auto host = std::make_shared<FakeDirectoryHost>();
  // Both dot records are skipped, without a node or a count, so the one folder discovered is the
  // root.
  host->add(R"(\\?\C:\empty)", {record("."), record("..")});
  auto outcome = manager_over(host).start(folder_options(R"(C:\empty)")).wait();
  ASSERT_TRUE(std::holds_alternative<CompletedScan>(outcome));
  auto& done = std::get<CompletedScan>(outcome);
  EXPECT_EQ(done.tree.nodes.size(), 1u);
  EXPECT_EQ(done.modified_times.size(), 1u);
  EXPECT_EQ(done.final_progress.folders_discovered, 1u);
}

TEST(RunScan, AFolderRemovedWhileListedKeepsWhatWasRead) {
  // rm -rf under the scan: "s" goes after its first buffer, and its subfolder with it.
  auto host = std::make_shared<FakeDirectoryHost>();
  host->add(R"(\\?\C:\r)", {record("s", D), record("x.txt", 0, 3, 4096)});
  auto& level = host->directories[R"(\\?\C:\r\s)"].levels[ListingLevel::IdExtended];
  level.buffers = {{record("a.bin", 0, 10, 8192), record("t", D)}, {record("b.bin")}};
  // Call 0 delivers a.bin and t; call 1 fails in place of the second buffer, so b.bin is never
  // seen. With code 2 the scan treats s as gone and keeps it as a normal folder with what it had.
  level.fail_at_call = 1;
  level.failure = win32_failure(2);
  auto outcome = manager_over(host).start(folder_options(R"(C:\r)")).wait();
  ASSERT_TRUE(std::holds_alternative<CompletedScan>(outcome))
      << std::get<ScanFailure>(outcome).message();
  const auto& done = std::get<CompletedScan>(outcome);
  const auto& nodes = done.tree.nodes;
  std::map<std::string, NodeId> ids;
  for (NodeId id = 0; id < nodes.size(); ++id) ids.emplace(nodes.path(id), id);
  EXPECT_EQ(ids.size(), 5u);  // the root, s, x.txt, a.bin, t
  EXPECT_EQ(nodes.kind(ids.at(R"(C:\r\s)")), NodeKind::folder());
  EXPECT_EQ(nodes.accounted_size(ids.at(R"(C:\r\s)")), (storage::StorageSize{10, 8192}));
  EXPECT_EQ(nodes.accounted_size(0), (storage::StorageSize{13, 12288}));
  // t is absent from the fake, so opening it fails with code 3; it becomes restricted and is the
  // one unreadable folder, while s is not reported.
  EXPECT_EQ(nodes.kind(ids.at(R"(C:\r\s\t)")), NodeKind::restricted());
  ASSERT_EQ(done.unreadable_directories.size(), 1u);
  EXPECT_EQ(done.unreadable_directories[0].path, R"(C:\r\s\t)");
  EXPECT_EQ(done.unreadable_directories[0].reason, UnreadableReason::NotFound);
}

TEST(RunScan, VolumeBoundaries) {
  auto host = std::make_shared<FakeDirectoryHost>();
  host->add(R"(\\?\C:\v)", {record("mnt", D), record("x", D)});
  // A serial unlike the 0x1234 of its parent puts mnt on another volume: it is kept as a mount
  // point node and recorded as a boundary, but not walked.
  host->add(R"(\\?\C:\v\mnt)", {record("inside", 0, 1, 1)}, 0x7777);
  host->add(R"(\\?\C:\v\x)", {});
  auto manager = manager_over(host);

  auto outcome = manager.start(folder_options(R"(C:\v)")).wait();
  ASSERT_TRUE(std::holds_alternative<CompletedScan>(outcome));
  auto& done = std::get<CompletedScan>(outcome);
  EXPECT_EQ(done.tree.nodes.size(), 3u);  // nothing below the other volume
  // mnt is the first record of the root's listing and so node 1.
  EXPECT_EQ(done.tree.nodes.kind(1),
            NodeKind::name_surrogate(storage::NameSurrogateKind::VolumeMountPoint));
  ASSERT_EQ(done.unreadable_directories.size(), 1u);
  EXPECT_EQ(done.unreadable_directories[0].reason, UnreadableReason::VolumeBoundary);
  EXPECT_EQ(done.unreadable_directories[0].message, kVolumeBoundaryText);
  EXPECT_EQ(done.final_progress.files_discovered, 0u);

  auto options = folder_options(R"(C:\v)");
  // The root itself has serial 0x1234. A mismatch there ends the scan, whereas a folder on another
  // volume below the root is just recorded.
  options.expected_volume_serial = 0x9999;
  auto mismatch = manager.start(options).wait();
  ASSERT_TRUE(std::holds_alternative<ScanFailure>(mismatch));
  EXPECT_EQ(std::get<ScanFailure>(mismatch).reason, kVolumeBoundaryChangedText);
  EXPECT_EQ(std::get<ScanFailure>(mismatch).status, ScanState::Failed);
}

TEST(RunScan, FailuresThatEndTheScan) {
  struct Case {
    const char* what;
    std::function<void(FakeDirectoryHost&)> arrange;
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"root cannot be resolved",
       [](FakeDirectoryHost& h) { h.unresolvable.insert(R"(C:\r)"); }, R"(C:\r)", "failure 2"},
      {"root cannot be read",
       [](FakeDirectoryHost& h) { h.directories[R"(\\?\C:\r)"].open_failure = win32_failure(5); },
       R"(C:\r)", "failure 5"},
      {"a folder fails after some entries were merged",
       [](FakeDirectoryHost& h) {
         h.add(R"(\\?\C:\r)", {record("s", D)});
         auto& level = h.directories[R"(\\?\C:\r\s)"].levels[ListingLevel::IdExtended];
         level.buffers = {{record("one")}, {record("two")}};
         // The first buffer has been delivered by then. Code 1117 is not treated as a vanished
         // folder, so the entries already read do not save the scan and it fails at s.
         level.fail_at_call = 1;
         level.failure = win32_failure(1117);
       },
       R"(C:\r\s)", "failure 1117"},
      {"the root vanishes while it is listed",
       [](FakeDirectoryHost& h) {
         auto& level = h.directories[R"(\\?\C:\r)"].levels[ListingLevel::IdExtended];
         level.buffers = {{record("one")}, {record("two")}};
         level.fail_at_call = 1;
         // The same code 2 that a subfolder survives ends the scan when it comes from the root.
         level.failure = win32_failure(2);
       },
       R"(C:\r)", "failure 2"},
      // Deleted or unplugged mid-walk: every folder left is "not found" (or the mount folder
      // that an unplugged drive leaves behind is empty).
      {"the root is deleted after it was listed",
       [](FakeDirectoryHost& h) {
         h.add(R"(\\?\C:\r)", {record("s", D), record("t", D)});
         // The root was opened and listed without trouble; the hook plants its failure when s is
         // opened, so it comes to light only when the root is opened again. s and t have no
         // entries in the fake, so neither is found.
         h.on_open = [&h](std::string_view p) {
           if (p.ends_with(R"(\s)")) h.directories[R"(\\?\C:\r)"].open_failure = win32_failure(2);
         };
       },
       R"(C:\r)", "failure 2"},
      {"the root's drive is unplugged after it was listed",
       [](FakeDirectoryHost& h) {
         h.add(R"(\\?\C:\r)", {record("s", D), record("t", D)});
         h.on_open = [&h](std::string_view p) {
           // The root still opens, but under serial 0x4321 in place of 0x1234, so it takes a
           // comparison of serials to notice.
           if (p.ends_with(R"(\s)")) h.directories[R"(\\?\C:\r)"].serial = 0x4321;
         };
       },
       R"(C:\r)", std::string(kVolumeBoundaryChangedText)},
      {"sizes that overflow",
       [](FakeDirectoryHost& h) {
         // Two sizes of INT64_MAX add up to 2^64 - 2 and still fit in 64 unsigned bits; the third
         // overflows the root's total, so the failure names z.
         h.add(R"(\\?\C:\r)", {record("x", 0, INT64_MAX, INT64_MAX), record("y", 0, INT64_MAX, INT64_MAX),
                               record("z", 0, INT64_MAX, INT64_MAX)});
       },
       R"(C:\r\z)", "size overflow at node 0"},
      {"a fault inside a directory read",
       [](FakeDirectoryHost& h) {
         h.add(R"(\\?\C:\r)", {record("s", D)});
         h.on_open = [](std::string_view p) {
           // An exception that leaves a thread's function ends the process, so the scan has to
           // catch this one and turn it into a failure at the folder being read.
           if (p.ends_with(R"(\s)")) throw std::runtime_error("boom");
         };
       },
       R"(C:\r\s)", std::string(kDirectoryWorkerStoppedText)},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakeDirectoryHost>();
    c.arrange(*host);
    auto handle = manager_over(host).start(folder_options(R"(C:\r)"));
    // Taken before wait() gives up the handle; it shares the scan's state, so the final status can
    // be read through it.
    LiveScan live = handle.live();
    auto outcome = std::move(handle).wait();
    ASSERT_TRUE(std::holds_alternative<ScanFailure>(outcome)) << c.what;
    const auto& f = std::get<ScanFailure>(outcome);
    EXPECT_EQ(f.status, ScanState::Failed) << c.what;
    EXPECT_EQ(f.path, c.path) << c.what;
    EXPECT_EQ(f.reason, c.message) << c.what;
    EXPECT_EQ(live.lock_for_update()->status, ScanState::Failed) << c.what;
  }
}

TEST(ScanManager, AFaultInTheCoordinatorFailsTheScanAndFreesItsSlot) {
  auto host = std::make_shared<FakeDirectoryHost>();
  host->add(R"(\\?\C:\r)", {});
  // Thrown on the coordinator, outside a directory read, so the reason is kWorkerStoppedText and
  // not the text for a directory worker.
  host->on_canonical = [] { throw ScanFault("progress path poisoned"); };
  auto manager = manager_over(host);
  for (int i = 0; i < 3; ++i) {  // more faults than slots: none may leak
    auto handle = manager.start(folder_options(R"(C:\r)"));
    LiveScan live = handle.live();
    auto outcome = std::move(handle).wait();
    ASSERT_TRUE(std::holds_alternative<ScanFailure>(outcome));
    const auto& f = std::get<ScanFailure>(outcome);
    EXPECT_EQ(f.status, ScanState::Failed);
    EXPECT_EQ(f.reason, kWorkerStoppedText);
    EXPECT_EQ(live.lock_for_update()->status, ScanState::Failed);
  }
  host->on_canonical = nullptr;
  // If faults kept their slots, both would be taken by now and this scan would stay queued.
  auto outcome = manager.start(folder_options(R"(C:\r)")).wait();
  EXPECT_TRUE(std::holds_alternative<CompletedScan>(outcome));
  // The slot goes right after the outcome was sent.
  EXPECT_TRUE(eventually([&] { return manager.slots().held() == 0; }))
      << manager.slots().held() << " slots still held";
}

TEST(ScanManager, AThirdScanWaitsQueuedAndCancelsWithoutRunning) {
  auto host = std::make_shared<FakeDirectoryHost>();
  Gate gate;
  host->add(R"(\\?\C:\a)", {});
  host->add(R"(\\?\C:\c)", {});
  host->on_open = [&](std::string_view p) {
    // Both scans of C:\a stop here on opening their root and keep their slots until the gate
    // opens.
    if (p == R"(\\?\C:\a)") gate.wait();
  };
  auto manager = manager_over(host);
  auto first = manager.start(folder_options(R"(C:\a)"));
  auto second = manager.start(folder_options(R"(C:\a)"));
  const bool both_held = eventually([&] { return manager.slots().held() == 2; });
  // A failing ASSERT returns from the test, so the gate is opened first; otherwise the held
  // listings would wait on a gate that is about to be destroyed.
  if (!both_held) gate.release();
  ASSERT_TRUE(both_held) << "the first two scans never took the two slots";
  auto third = manager.start(folder_options(R"(C:\c)"));
  EXPECT_EQ(third.id(), 3u);

  // Its coordinator exists and waits for a slot.
  EXPECT_TRUE(eventually([] {
    for (const auto& t : platform::named_threads()) {
      if (t.name == "tallowbee-scan-coordinator-3") return true;
    }
    return false;
  })) << "no coordinator thread for the third scan";
  // Cancelled with both slots still taken: the outcome has to arrive without a slot, since the
  // gate opens only further down.
  third.cancel();
  auto outcome = std::move(third).wait();
  ASSERT_TRUE(std::holds_alternative<ScanFailure>(outcome));
  const auto& f = std::get<ScanFailure>(outcome);
  EXPECT_EQ(f.status, ScanState::Cancelled);
  EXPECT_EQ(f.path, R"(C:\c)");
  EXPECT_EQ(f.reason, kScanCancelledText);
  auto snapshots = drain(third);
  EXPECT_FALSE(saw_state(snapshots, ScanState::Running));
  EXPECT_TRUE(saw_state(snapshots, ScanState::Cancelled));
  EXPECT_EQ(third.live().lock_for_update()->status, ScanState::Cancelled);

  gate.release();
  EXPECT_TRUE(std::holds_alternative<CompletedScan>(std::move(first).wait()));
  EXPECT_TRUE(std::holds_alternative<CompletedScan>(std::move(second).wait()));
}

TEST(ScanManager, CancelDuringTheWalkEndsCancelled) {
  auto host = std::make_shared<FakeDirectoryHost>();
  Gate gate;
  host->add(R"(\\?\C:\w)", {record("s", D)});
  host->add(R"(\\?\C:\w\s)", {});
  host->on_open = [&](std::string_view p) {
    // The root lists freely and its subfolder blocks, so the scan cannot get past the middle of
    // its walk.
    if (p.ends_with(R"(\s)")) gate.wait();
  };
  auto handle = manager_over(host).start(folder_options(R"(C:\w)"));
  const bool walking =
      eventually([&] { return handle.live().lock_for_update()->modified_times.size() >= 2; });
  if (!walking) gate.release();
  ASSERT_TRUE(walking) << "the scan never reached its subfolder";
  // Cancel comes before release: the other way round the scan could finish first and end as
  // Completed.
  handle.cancel();
  gate.release();
  LiveScan live = handle.live();
  auto outcome = std::move(handle).wait();
  ASSERT_TRUE(std::holds_alternative<ScanFailure>(outcome));
  EXPECT_EQ(std::get<ScanFailure>(outcome).status, ScanState::Cancelled);
  auto guard = live.lock_for_update();
  EXPECT_EQ(guard->status, ScanState::Cancelled);
  EXPECT_TRUE(guard->tree.has_value());  // the partial tree stays readable
}

// With one pool thread, a folder that takes long to list does not hold up the rest: the
// coordinator, having nothing to merge, lists the next folder itself.
TEST(ScanManager, TheCoordinatorListsWhileTheOnlyWalkerIsHeld) {
  auto host = std::make_shared<FakeDirectoryHost>();
  host->add(R"(\\?\C:\w)", {record("a", D), record("b", D)});
  host->add(R"(\\?\C:\w\a)", {record("one", 0, 10, 4096)});
  host->add(R"(\\?\C:\w\b)", {record("two", 0, 20, 4096)});
  std::mutex mutex;
  std::condition_variable opened;
  std::vector<std::string> order;
  int timed_out = 0;
  host->on_open = [&](std::string_view p) {
    std::unique_lock lock(mutex);
    order.emplace_back(p.substr(p.rfind('\\') + 1));
    opened.notify_all();
    // Whichever thread opens one of the two folders first waits for the other to be opened.
    if (order.back() == "a" || order.back() == "b") {
      // wait_for lets go of the mutex, so the other thread can enter and add its folder. If the
      // one pool thread did the whole listing, it would wait 30 seconds and count a timeout
      // instead of hanging.
      bool both = opened.wait_for(lock, std::chrono::seconds(30), [&] {
        return std::count(order.begin(), order.end(), "a") + std::count(order.begin(), order.end(), "b") == 2;
      });
      timed_out += !both;
    }
  };
  auto outcome = manager_over(host, 1).start(folder_options(R"(C:\w)")).wait();
  ASSERT_TRUE(std::holds_alternative<CompletedScan>(outcome))
      << std::get<ScanFailure>(outcome).message();
  EXPECT_EQ(std::get<CompletedScan>(outcome).tree.nodes.size(), 5u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(timed_out, 0) << "the second folder was opened only after the first was let go";
  // w, a and b, each opened once: a folder that the coordinator lists itself must not be listed by
  // the walker too.
  EXPECT_EQ(order.size(), 3u);
  EXPECT_EQ(std::count(order.begin(), order.end(), "a"), 1);
  EXPECT_EQ(std::count(order.begin(), order.end(), "b"), 1);
}

// A walker held in a listing (here every folder's opening) does not hold back what it
// listed before: the coordinator sends it on, so the root's entries reach the live tree.
TEST(ScanManager, AWalkerHeldInAListingDoesNotHoldBackWhatItListedBefore) {
  auto host = std::make_shared<FakeDirectoryHost>();
  // More folders than walkers, so the root's walker goes on to the next one holding what
  // it listed.
  std::vector<ListingRecord> top{record("big.bin", 0, 5000, 8192)};
  for (const char* name : {"f0", "f1", "f2", "f3", "f4"}) {
    top.push_back(record(name, D));
    host->add(std::string(R"(\\?\C:\w\)") + name, {});
  }
  host->add(R"(\\?\C:\w)", top);
  Gate gate;
  host->on_open = [&](std::string_view p) {
    // The root opens at once and its five folders block, which is enough to hold both pool
    // threads.
    if (p != R"(\\?\C:\w)") gate.wait();
  };
  auto handle = manager_over(host, 2).start(folder_options(R"(C:\w)"));
  // The root, its file and its five folders.
  const bool shown =
      eventually([&] { return handle.live().lock_for_update()->modified_times.size() >= 7; });
  // Opened whatever the result, so that the wait below can end.
  gate.release();
  EXPECT_TRUE(shown) << "the root's listing stayed behind a folder being opened";
  auto outcome = std::move(handle).wait();
  ASSERT_TRUE(std::holds_alternative<CompletedScan>(outcome));
  EXPECT_EQ(std::get<CompletedScan>(outcome).tree.nodes.size(), 7u);
}

TEST(ScanManager, CancelledBeforeStartWithAFreeSlotStillRuns) {
  auto host = std::make_shared<FakeDirectoryHost>();
  host->add(R"(\\?\C:\q)", {});
  Gate gate;
  // Holds the root's own opening, so the scan cannot complete before cancel() is called.
  host->on_open = [&](std::string_view) { gate.wait(); };
  auto manager = manager_over(host);
  auto handle = manager.start(folder_options(R"(C:\q)"));
  handle.cancel();
  gate.release();
  auto outcome = std::move(handle).wait();
  ASSERT_TRUE(std::holds_alternative<ScanFailure>(outcome));
  EXPECT_EQ(std::get<ScanFailure>(outcome).status, ScanState::Cancelled);
  // Unlike the queued third scan above, this one found a slot, so it reports Running before it
  // ends as Cancelled.
  EXPECT_TRUE(saw_state(drain(handle), ScanState::Running));
}

TEST(ScanHandle, AVanishedCoordinatorReportsWorkerStopped) {
  auto [tx, rx] = bounded_channel<ScanOutcome>(1);
  auto [ptx, prx] = unbounded_channel<ProgressSnapshot>();
  ScanHandle handle(std::move(rx), std::move(prx), LiveScan(),
                    std::make_shared<std::atomic<bool>>(false), 9);
  // Drops the sending end with no outcome sent; wait() then has to report a failure of its own
  // rather than block.
  tx.reset();
  auto outcome = std::move(handle).wait();
  ASSERT_TRUE(std::holds_alternative<ScanFailure>(outcome));
  const auto& f = std::get<ScanFailure>(outcome);
  EXPECT_EQ(f.reason, kWorkerStoppedText);
  EXPECT_EQ(f.path, "");
  EXPECT_EQ(f.message(), "Scan 9 failed at : Scan worker stopped before reporting a result");
}

TEST(ScanOptions, ForSubpathKeepsSerialAndRulesOnly) {
  ScanOptions base = folder_options(R"(C:\)");
  base.expected_volume_serial = 7;
  base.drive_scan = true;
  base.volume_usage = storage::VolumeUsage{100, storage::FileSystemKind::Ntfs};
  base.risk_rules.include_known_locations = true;
  // The serial and the risk rules carry over to a folder on the same volume. volume_usage and
  // drive_scan concern the drive as a whole and are dropped.
  auto sub = ScanOptions::for_subpath(base, R"(C:\x)");
  EXPECT_EQ(sub.root, R"(C:\x)");
  EXPECT_EQ(sub.expected_volume_serial, 7u);
  EXPECT_TRUE(sub.risk_rules.include_known_locations);
  EXPECT_FALSE(sub.volume_usage);
  EXPECT_FALSE(sub.drive_scan);
}

}  // namespace
}  // namespace tallowbee::scanner
