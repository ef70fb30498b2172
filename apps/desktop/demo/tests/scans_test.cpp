/*
 * Exercises demo scans from start to forgetting. Each test works on a world of its own: it starts
 * drive or folder scans, then checks the returned record, the progress snapshots, the summary and
 * the scan stored in the world. Scan ids come from a counter inside the world, so the order of
 * starts in a test decides ids such as demo-scan-4. The last two tests cover the optional delay:
 * how its text is parsed, and how the timer delivers progress and completion with and without it.
 */
#include "tallowbee/demo/scans.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>

#include "tallowbee/demo/basket.h"

namespace tallowbee::demo {
namespace {

using commands::ScanProgress;
using commands::ScanStatus;

// Returned by value, so a test may start, delete and forget scans without moving another test's
// scan counter or baskets.
DemoWorld fresh_world() { return *build_demo_world(kDemoSeed); }

// Node ids index one scan's own tree. Comparing paths keeps an expectation valid when a folder
// scan or rescan builds a different tree.
std::vector<std::string> basket_paths(const DemoScan& scan) {
  std::vector<std::string> paths;
  for (NodeId id : scan.basket) paths.push_back(scan.tree.nodes.path(id));
  return paths;
}

TEST(DemoScans, DriveScansReportTheirFixedFigures) {
  struct Case {
    std::string_view drive;
    std::uint64_t files, folders, bytes, inaccessible, unknown;
  };
  // The rows follow the order of the world's drives, because the loop finds each root by position.
  // Files, folders, inaccessible items and one unknown-space node add up to the tree: 94 + 25 + 1
  // + 1 = 121 nodes for the system drive.
  constexpr Case kCases[] = {
      {"demo-system", 94, 25, 492'159'631'360, 1, 44'711'280'640},
      {"demo-workspace", 8, 9, 136'432'386'048, 1, 5'301'534'720},
      {"demo-removable", 2, 3, 73'014'444'032, 0, 8ull << 30},
  };
  DemoWorld world = fresh_world();
  int n = 0;
  for (const Case& c : kCases) {
    auto started = start_demo_drive_scan(world, c.drive);
    ASSERT_TRUE(started) << started.error().message();
    // The increment here also sets the drive index used below, so n is 1 while the first case is
    // checked against drives[0].
    EXPECT_EQ(started->scan_id, "demo-scan-" + std::to_string(++n));
    const auto snapshots = demo_scan_snapshots(*started, false);
    const ScanProgress& done = snapshots.completed;
    EXPECT_EQ(done.status, ScanStatus::Completed);
    EXPECT_EQ(done.current_path, world.drives[n - 1].root);
    EXPECT_EQ((std::array{done.files_discovered, done.folders_discovered, done.bytes_measured,
                          done.inaccessible_item_count, done.elapsed_millis}),
              (std::array<std::uint64_t, 5>{c.files, c.folders, c.bytes, c.inaccessible, 1250}))
        << c.drive;
    const ScanProgress& halfway = snapshots.scanning;
    EXPECT_EQ(halfway.status, ScanStatus::Scanning);
    // Halves are integer divisions: 25 folders show as 12 and 3 as 1, and 1250 ms becomes 625. The
    // inaccessible count is not halved.
    EXPECT_EQ((std::array{halfway.files_discovered, halfway.folders_discovered, halfway.bytes_measured,
                          halfway.inaccessible_item_count, halfway.elapsed_millis}),
              (std::array<std::uint64_t, 5>{c.files / 2, c.folders / 2, c.bytes / 2, c.inaccessible, 625}))
        << c.drive;
    EXPECT_EQ(snapshots.queued, (ScanProgress{started->scan_id, done.current_path, 0, 0, 0, 0, 0,
                                              ScanStatus::Queued}));
    EXPECT_EQ(demo_scan_summary(world, started->scan_id)->unknown_bytes, c.unknown) << c.drive;
    EXPECT_EQ(demo_scan_record(world, c.drive)->measured_bytes, c.bytes);
  }
  // With the flag set to true the scanning snapshot already carries the final figures, 94 files
  // and 1250 ms instead of 47 and 625.
  const auto rescanned = demo_scan_snapshots(*rescan_demo_node(world, "demo-scan-1", 0), true);
  EXPECT_EQ(rescanned.completed.scan_id, "demo-scan-4");
  EXPECT_EQ(rescanned.scanning.files_discovered, 94u);
  EXPECT_EQ(rescanned.scanning.elapsed_millis, 1250u);
  EXPECT_EQ(start_demo_drive_scan(world, "demo-nothing").error().message(),
            "Drive `demo-nothing` does not exist");
  // Three drive scans and one rescan took the numbers 1 to 4. The refused start in between used
  // none, so the next is 5.
  EXPECT_EQ(world.next_scan_number, 5u);
}

TEST(DemoScans, AFolderScanKeepsThePresetItemsInsideIt) {
  DemoWorld world = fresh_world();
  auto started = start_demo_folder_scan(world, "demo-system", R"(C:\Users\Jory\Downloads)");
  ASSERT_TRUE(started) << started.error().message();
  const DemoScan& scan = world.scans.at(started->scan_id);
  EXPECT_EQ(scan.root_path, R"(C:\Users\Jory\Downloads)");
  EXPECT_EQ(scan.tree.nodes.kind(0), storage::NodeKind::folder());
  // Unknown space belongs to a whole drive, so a folder scan has no node for it and its summary
  // reports zero unknown bytes.
  EXPECT_FALSE(scan.tree.unknown_space_id);
  // The system drive presets four nodes, 16, 112, 9 and 119. Only the one below Downloads is kept;
  // node 119, for example, lies in AppData\Local\Temp and drops out.
  EXPECT_EQ(basket_paths(scan), (std::vector<std::string>{R"(C:\Users\Jory\Downloads\Windows-11-24H2.iso)"}));
  EXPECT_EQ(scan.metadata.size(), scan.tree.nodes.size());
  EXPECT_EQ(demo_scan_summary(world, started->scan_id)->unknown_bytes, 0u);
  EXPECT_EQ(start_demo_folder_scan(world, "demo-system", R"(C:\Nowhere)").error().message(),
            R"(C:\Nowhere is not a folder in the Demo Mode data)");
}

TEST(DemoScans, FoldersAreLocatedByTheirNormalizedPath) {
  const DemoWorld world = fresh_world();
  // Slashes, letter case and the trailing separator are all normalized for the lookup, while the
  // answer gives the path in the world's own spelling.
  auto found = locate_demo_folder(world, "c:/users/jory/downloads/");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->drive_id, "demo-system");
  EXPECT_EQ(found->path, R"(C:\Users\Jory\Downloads)");
  EXPECT_EQ(locate_demo_folder(world, R"(d:\exports)")->drive_id, "demo-workspace");
  // A drive root and a file are refused with the same error kind as a folder that does not exist,
  // so a caller cannot tell these cases apart by kind.
  for (std::string_view path : {R"(C:\)", R"(C:\Users\Jory\Downloads\Windows-11-24H2.iso)",
                                R"(C:\System Volume Information)"}) {
    EXPECT_EQ(locate_demo_folder(world, path).error().kind(), DemoError::Kind::UnknownFolder) << path;
  }
}

TEST(DemoScans, ARootRescanStartsAfreshAndAFolderRescanCarriesBasketAndMetadata) {
  DemoWorld world = fresh_world();
  const std::string system = start_demo_drive_scan(world, "demo-system")->scan_id;
  ASSERT_TRUE(delete_demo_basket(world, system));
  // Emptying the basket first proves that the four ids found after the root rescan come from the
  // drive's preset selection and were not carried over.
  world.scans.at(system).basket.clear();
  const std::string again = rescan_demo_node(world, system, 0)->scan_id;
  EXPECT_TRUE(world.scans.at(again).deleted.empty());
  EXPECT_EQ(world.scans.at(again).basket, (std::vector<NodeId>{16, 112, 9, 119}));
  EXPECT_EQ(demo_scan_summary(world, again)->measured_bytes, 492'159'631'360u);

  const std::string workspace = start_demo_drive_scan(world, "demo-workspace")->scan_id;
  ASSERT_TRUE(delete_demo_basket(world, workspace));  // old-installer.exe goes, the render fails
  const std::string folder = rescan_demo_node(world, workspace, 14)->scan_id;  // D:\Exports
  const DemoScan& rescanned = world.scans.at(folder);
  // Rescanning node 14 still yields a scan rooted at the drive, not at the Exports folder, so the
  // new tree also holds paths outside it, such as the Diagnostics file checked below.
  EXPECT_EQ(rescanned.root_path, R"(D:\)");
  EXPECT_TRUE(rescanned.deleted.empty());
  // The deleted installer left the basket, but the render stayed because its deletion failed. That
  // remaining entry must be carried to the matching node of the new scan.
  EXPECT_EQ(basket_paths(rescanned), (std::vector<std::string>{R"(D:\Exports\client-render.mov)"}));
  auto node_of = [&](std::string_view path) { return *storage::find_node_by_path(rescanned.tree, path); };
  EXPECT_EQ(rescanned.metadata.at(node_of(R"(D:\Exports\client-render.mov)")).deletion_failure,
            "The file is in use");
  EXPECT_TRUE(rescanned.metadata.at(node_of(R"(D:\Diagnostics\old-profile.json)")).stale);
  EXPECT_EQ(rescanned.metadata.size(), rescanned.tree.nodes.size());
  EXPECT_EQ(demo_scan_summary(world, folder)->file_count, 8u);  // the deleted installer is back

  // Three separate refusals: node 2 exists but has the wrong kind, 99 lies beyond the workspace's
  // 19 nodes, and the last scan id was never given out.
  EXPECT_EQ(rescan_demo_node(world, workspace, 2).error().message(), "node 2 is not a folder");
  EXPECT_EQ(rescan_demo_node(world, workspace, 99).error().message(), "node 99 does not exist");
  EXPECT_EQ(rescan_demo_node(world, "demo-scan-99", 0).error().message(),
            "Scan `demo-scan-99` does not exist");
}

TEST(DemoScans, ForgettingADriveLeavesItsFolderScans) {
  DemoWorld world = fresh_world();
  start_demo_drive_scan(world, "demo-system");
  start_demo_drive_scan(world, "demo-system");
  start_demo_folder_scan(world, "demo-system", R"(C:\Users\Jory\Downloads)");
  start_demo_drive_scan(world, "demo-workspace");
  // Without a path only the whole-drive scans of that drive go, here numbers 1 and 2. The folder
  // scan, number 3, needs its path, which again matches in any case and with a trailing separator.
  EXPECT_EQ(forget_demo_location(world, "demo-system", std::nullopt), 2u);
  EXPECT_EQ(forget_demo_location(world, "demo-nothing", std::nullopt), 0u);
  EXPECT_EQ(forget_demo_location(world, "demo-system", R"(c:\users\jory\downloads\)"), 1u);
  EXPECT_EQ(world.scans.size(), 1u);
  EXPECT_TRUE(world.scans.contains("demo-scan-4"));
}

TEST(DemoScans, TheDelayIsAPositiveDecimalNumberOfMilliseconds) {
  using std::chrono::milliseconds;
  struct Case {
    std::optional<std::string_view> value;
    std::optional<milliseconds> delay;
  };
  // One leading plus and leading zeros are accepted. Zero, a lone or doubled sign, blanks and
  // fractions give no delay, and so does 2^64, which no longer fits 64 bits although the value one
  // below it does.
  const Case cases[] = {
      {"2500", milliseconds(2500)},
      {"+7", milliseconds(7)},
      {"0042", milliseconds(42)},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"2.5", std::nullopt},
      {"abc", std::nullopt},
      {" 5", std::nullopt},
      {"++5", std::nullopt},
      {"18446744073709551616", std::nullopt},
      // The largest value waits the longest delay instead of overflowing the clock.
      {"18446744073709551615", kLongestDemoScanDelay},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(demo_scan_delay(c.value), c.delay) << c.value.value_or("(unset)");
  }
}

// Shared by the test and the delay thread; the mutex guards the events, and each addition wakes
// the waiter.
struct Recorded {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;

  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  // The predicate makes this return at once when the events are already there and ignore spurious
  // wake-ups. False after 30 seconds turns a lost completion into a failed test instead of a hang.
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= count; });
  }
};

TEST(DemoScans, CompletionComesAtOnceOrFromTheDelayThread) {
  DemoWorld world = fresh_world();
  const DemoStartRecord record = *start_demo_drive_scan(world, "demo-removable");
  const backend::ScanTotals summary = *demo_scan_summary(world, record.scan_id);
  for (const bool delayed : {false, true}) {
    // The callbacks hold shared ownership, so the record stays alive for a delay thread that is
    // still running if a failed assertion leaves the test early.
    auto recorded = std::make_shared<Recorded>();
    backend::ProgressSink sink = [recorded](const ScanProgress& progress) {
      recorded->add(std::string(commands::wire_name(progress.status)));
    };
    backend::CompletionRecorder completion = [recorded](std::string_view id, const backend::ScanTotals& totals) {
      recorded->add("recorded " + std::string(id) + " " + std::to_string(totals.file_count));
    };
    demo_scan_timer(demo_scan_snapshots(record, false), summary, sink, completion,
                    delayed ? std::optional(std::chrono::milliseconds(20)) : std::nullopt);
    // Without a delay all four events must exist when the timer call returns, with no waiting. No
    // second thread adds events in this case, so the size is read without the lock.
    if (!delayed) {
      EXPECT_EQ(recorded->events.size(), 4u);
    }
    ASSERT_TRUE(recorded->wait_for_count(4));
    std::lock_guard lock(recorded->mutex);
    // Recording comes before the completed progress, so whoever reacts to "completed" can rely on
    // the totals having been handed over. The trailing 2 is the removable drive's file count.
    EXPECT_EQ(recorded->events,
              (std::vector<std::string>{"queued", "scanning", "recorded demo-scan-1 2", "completed"}));
  }
}

}  // namespace
}  // namespace tallowbee::demo
