/*
 * Tests the snapshot built over a finished storage tree: times per node, the path index, flags for
 * what lies below a node, staleness from change counters, and small text helpers. A tree is given
 * as a root and a list of entries that start with their parent's id; ids follow list order after
 * root 0, so the tables address nodes by position. Items are read through item_of, which turns a
 * missing node into a test failure. Staleness is worked out when an item is read, so tests may
 * change the counters or whole_scan_stale after the build.
 */
#include "tallowbee/storage/scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tree_test_support.h"

namespace tallowbee::storage {
namespace {

using testing::build;
using testing::file;
using testing::finish;
using testing::folder;
using testing::kGiB;
using testing::node;

ScanSnapshot snapshot_of(StorageTree tree, std::vector<std::uint64_t> times = {}) {
  return build_scan_snapshot(std::move(tree), std::move(times));
}

// ASSERT cannot be used in a function that returns a value, so a missing item is reported with
// EXPECT, and the empty fallback lets the calling test go on.
SnapshotItem item_of(const ScanSnapshot& snapshot, NodeId id) {
  auto item = storage_item_of_node(snapshot, id);
  EXPECT_TRUE(item.has_value()) << id;
  return item.value_or(SnapshotItem{});
}

TEST(BuildScanSnapshot, RootOnlyTree) {
  ScanSnapshot snapshot = snapshot_of(finish(build(R"(C:\)", NodeKind::drive(), {})));
  EXPECT_EQ(snapshot.contained.size(), 1u);
  EXPECT_EQ(snapshot.contained.at(0), ContainedFlags{});
  EXPECT_EQ(snapshot.change_counters.values(), std::vector<std::uint64_t>{0});
  const SnapshotItem root = item_of(snapshot, 0);
  EXPECT_EQ(root.child_count, 0u);
  EXPECT_FALSE(root.stale);
  EXPECT_EQ(root.name, R"(C:\)");
  snapshot.whole_scan_stale = true;
  EXPECT_TRUE(item_of(snapshot, 0).stale);
}

TEST(BuildScanSnapshot, ModifiedTimesArePaddedOrCut) {
  const StorageTree tree =
      finish(build(R"(C:\)", NodeKind::drive(), {file(0, R"(C:\a)", 1, 1), file(0, R"(C:\b)", 1, 1)}));
  struct Case {
    std::vector<std::uint64_t> given, expected;
  };
  // The root and two files need three entries: one given time is filled up with zeros, and of five
  // the last two are dropped.
  const Case cases[] = {
      {{}, {0, 0, 0}},
      {{5}, {5, 0, 0}},
      {{5, 6, 7, 8, 9}, {5, 6, 7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snapshot_of(tree, c.given).modified_times, c.expected) << c.given.size();
  }
}

// Data is node 1 and DATA node 2. They share one normalized path, so with the drive the index has
// two entries and the lookup gives the later id. The file, the restricted node and the junction
// take no entry.
TEST(BuildScanSnapshot, ContainerIndexHoldsDrivesAndFoldersAndTheLaterOfTwoEqualPaths) {
  ScanSnapshot snapshot = snapshot_of(finish(build(
      R"(C:\)", NodeKind::drive(),
      {folder(0, R"(C:\Data)"), folder(0, R"(C:\DATA)"), file(0, R"(C:\f)", 1, 1),
       node(0, R"(C:\r)", NodeKind::restricted()),
       node(0, R"(C:\l)", NodeKind::name_surrogate(NameSurrogateKind::Junction))})));
  const ContainerIndex& index = snapshot.container_index;
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.find(normalize_windows_path("c:"), snapshot.tree.nodes), 0u);
  EXPECT_EQ(index.find(normalize_windows_path(R"(c:\data)"), snapshot.tree.nodes), 2u);
  EXPECT_EQ(index.find(normalize_windows_path(R"(c:\f)"), snapshot.tree.nodes), std::nullopt);
}

TEST(BuildScanSnapshot, ContainedFlagsLookStrictlyBelow) {
  // C:\ - Users - Docs - cloud.txt (cloud-only)
  //     - Windows (protected) - x.dll
  //     - ProgramData (protected) - cache.bin (managed)
  //     - Locked (restricted)
  const RiskRules rules = testing::standard_rules();
  ScanSnapshot snapshot = snapshot_of(finish(
      build(R"(C:\)", NodeKind::drive(),
            {folder(0, R"(C:\Users)"), folder(1, R"(C:\Users\Docs)"),
             file(2, R"(C:\Users\Docs\cloud.txt)", 10, 0, std::nullopt, EntryFlags::kCloudOnly),
             folder(0, R"(C:\Windows)"), file(4, R"(C:\Windows\x.dll)", 1, 1),
             folder(0, R"(C:\ProgramData)"), file(6, R"(C:\ProgramData\cache.bin)", 1, 1),
             node(0, R"(C:\Locked)", NodeKind::restricted())},
            rules),
      rules));
  struct Case {
    NodeId id;
    ContainedFlags expected;
  };
  // A node's own flags do not count as contained: cloud.txt is cloud-only and Locked is
  // restricted, yet nodes 3 and 8 contain nothing. ProgramData is protected itself but reports
  // just the managed file below it.
  const Case cases[] = {
      {0, {.cloud_only = true, .restricted = true, .managed = true, .is_protected = true}},
      {1, {.cloud_only = true}},
      {2, {.cloud_only = true}},
      {3, {}},
      {4, {.is_protected = true}},
      {6, {.managed = true}},
      {7, {}},
      {8, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(item_of(snapshot, c.id).contains, c.expected) << c.id;

  const SnapshotItem cloud = item_of(snapshot, 3);
  EXPECT_TRUE(cloud.cloud_only);
  EXPECT_EQ(cloud.name, "cloud.txt");
  const SnapshotItem locked = item_of(snapshot, 8);
  EXPECT_TRUE(locked.restricted);
  EXPECT_FALSE(
      snapshot.container_index.find(normalize_windows_path(R"(C:\Locked)"), snapshot.tree.nodes));
  EXPECT_TRUE(item_of(snapshot, 5).is_protected);
  EXPECT_TRUE(item_of(snapshot, 0).is_protected);
  EXPECT_FALSE(item_of(snapshot, 1).is_protected);
}

TEST(StorageItemOfNode, UnknownNode) {
  // Ids 0 and 1 exist, so 2 is the first id past the end.
  ScanSnapshot snapshot = snapshot_of(finish(build(R"(C:\)", NodeKind::drive(), {file(0, R"(C:\a)", 1, 1)})));
  auto item = storage_item_of_node(snapshot, 2);
  ASSERT_FALSE(item.has_value());
  EXPECT_EQ(item.error(), ScanQueryError::unknown_node(2));
  EXPECT_EQ(item.error().message(), "node 2 does not exist");
}

TEST(StorageItemOfNode, TheNameIsTextAndThePathAsStored) {
  // The three bytes after the a encode a lone UTF-16 surrogate, which is not valid UTF-8. The name
  // shows one U+FFFD in their place, while the path keeps the stored bytes.
  ScanSnapshot snapshot =
      snapshot_of(finish(build(R"(C:\)", NodeKind::drive(), {file(0, "C:\\a\xED\xA0\x80", 1, 1)})));
  const SnapshotItem item = item_of(snapshot, 1);
  EXPECT_EQ(item.name, "a\xEF\xBF\xBD");
  EXPECT_EQ(item.path, "C:\\a\xED\xA0\x80");
}

TEST(BuildScanSnapshotCancellable, StopsAtOnceAndReturnsTheTree) {
  // The flag is set before the build starts, so the call must fail and hand back an equal tree in
  // its error. The same arguments succeed once the flag is cleared.
  const StorageTree tree = finish(build(R"(C:\)", NodeKind::drive(), {folder(0, R"(C:\a)")}));
  std::atomic<bool> stop{true};
  auto built = build_scan_snapshot_cancellable(tree, {}, &stop);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().tree, tree);
  stop = false;
  EXPECT_TRUE(build_scan_snapshot_cancellable(tree, {}, &stop).has_value());
}

// Case, a closing backslash and the long-path prefix make no difference to the match. The first
// two pairs both name node 1, so 20 replaces 10; the root has no pair and stays 0, and a path
// outside the tree is ignored.
TEST(NewScanSnapshot, TimesFollowNormalizedPathsAndTheLaterPairWins) {
  ScanSnapshot snapshot = new_scan_snapshot(
      finish(build(R"(C:\)", NodeKind::drive(), {folder(0, R"(C:\Data)"), file(1, R"(C:\Data\a)", 1, 1)})),
      {{R"(c:\data)", 10}, {R"(C:\DATA\)", 20}, {R"(\\?\C:\Data\a)", 30}, {R"(C:\elsewhere)", 40}});
  EXPECT_EQ(snapshot.modified_times, (std::vector<std::uint64_t>{0, 20, 30}));
}

TEST(StalenessThreshold, TwoPercentWithAOneGibFloor) {
  struct Case {
    std::uint64_t logical, expected;
  };
  // Two percent of 150 GiB is 3 GiB, or 3221225472 bytes. Two percent of 10 GiB is 0.2 GiB, which
  // the floor lifts to 1 GiB.
  const Case cases[] = {
      {10 * kGiB, kGiB},
      {150 * kGiB, 3221225472},
      {199, kGiB},
      {0, kGiB},
  };
  for (const Case& c : cases) {
    ScanSnapshot snapshot =
        snapshot_of(finish(build(R"(C:\)", NodeKind::drive(), {file(0, R"(C:\f)", c.logical, 0)})));
    EXPECT_EQ(staleness_threshold(snapshot, 0), c.expected) << c.logical;
  }
}

// C:\ (root) - A - B - f (8 GiB), counters set by hand.
class Staleness : public ::testing::Test {
 protected:
  Staleness()
      : snapshot_(snapshot_of(finish(build(
            R"(C:\)", NodeKind::drive(),
            {folder(0, R"(C:\A)"), folder(1, R"(C:\A\B)"), file(2, R"(C:\A\B\f)", 8 * kGiB, 8 * kGiB),
             file(0, R"(C:\g)", 1, 1)})))) {}

  void set_counters(std::vector<std::uint64_t> counters) {
    snapshot_.change_counters = ChangeCounters(std::move(counters));
  }

  ScanSnapshot snapshot_;
};

TEST_F(Staleness, OnlyTheDeepestQualifyingFolderIsStale) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> counters;
    std::vector<bool> stale;           // per node 0..4
    std::vector<bool> contains_stale;  // per node 0..4
  };
  // The tree holds little more than 8 GiB, so the thresholds are the 1 GiB floor, and a counter
  // equal to it qualifies, as the last case shows. In the second case B takes the mark from A and
  // the root, which report it through contains instead. In the third B has just half a GiB, so A
  // is the deepest to qualify.
  const Case cases[] = {
      {"no changes", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"A and B qualify", {2 * kGiB, 2 * kGiB, 2 * kGiB, 0, 0}, {0, 0, 1, 0, 0}, {1, 1, 0, 0, 0}},
      {"B below its threshold", {2 * kGiB, 2 * kGiB, kGiB / 2, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 0, 0, 0}},
      {"only the root", {kGiB, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    set_counters(c.counters);
    for (NodeId id = 0; id < 5; ++id) {
      const SnapshotItem item = item_of(snapshot_, id);
      EXPECT_EQ(item.stale, c.stale[id]) << c.name << " node " << id;
      EXPECT_EQ(item.contains.stale, c.contains_stale[id]) << c.name << " node " << id;
    }
  }
}

TEST_F(Staleness, WholeScanStaleMarksEveryItemAndLeavesContainsToTheCounters) {
  snapshot_.whole_scan_stale = true;
  // By the counters node 1 is the deepest to qualify. Its branch counts as stale because a branch
  // includes its own top node, while contains looks strictly below and stays false. Node 2 shows
  // that the whole-scan flag does not reach the branch query.
  set_counters({2 * kGiB, 2 * kGiB, 0, 0, 0});
  for (NodeId id = 0; id < 5; ++id) EXPECT_TRUE(item_of(snapshot_, id).stale) << id;
  EXPECT_TRUE(item_of(snapshot_, 0).contains.stale);
  EXPECT_FALSE(item_of(snapshot_, 1).contains.stale);
  EXPECT_TRUE(branch_has_stale_node(snapshot_, 1));
  EXPECT_FALSE(branch_has_stale_node(snapshot_, 2));
}

TEST(FileNameOfPath, EdgeCases) {
  struct Case {
    std::string_view path, expected;
  };
  // A bare drive, share or device root has no last name and comes back whole, as does a path
  // ending in two dots. A closing separator or single dot is skipped before the name is taken.
  constexpr Case kCases[] = {
      {R"(C:\)", R"(C:\)"},
      {R"(C:)", R"(C:)"},
      {R"(C:\Users\)", "Users"},
      {R"(C:\Users\a.txt)", "a.txt"},
      {R"(C:\a\..)", R"(C:\a\..)"},
      {R"(C:\a\.)", "a"},
      {R"(C:/a/b)", "b"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      {R"(\\server\share\dir)", "dir"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\?\C:\x)", "x"},
      {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)"},
      {R"(\\?\UNC\server\share\x)", "x"},
      {"", ""},
      {"name", "name"},
  };
  for (const Case& c : kCases) EXPECT_EQ(file_name_of_path(c.path), c.expected) << c.path;
}

TEST(AppendHexBytes, TwoLowerCaseDigitsPerByte) {
  std::string out = "id:";
  const std::uint8_t bytes[] = {0x0a, 0xff, 0x00};
  append_hex_bytes(bytes, out);
  EXPECT_EQ(out, "id:0aff00");
}

TEST(ScanQueryError, Texts) {
  EXPECT_EQ(ScanQueryError::not_a_container(4).message(), "node 4 is not a container");
  EXPECT_EQ(ScanQueryError::invalid_page_size(1001).message(),
            "page size must be between 1 and 1000, got 1001");
  EXPECT_EQ(ScanQueryError::projection(ProjectionError::size_overflow()).message(),
            "Smaller Items size overflow");
  EXPECT_EQ(ScanQueryError::tree(StorageTreeError::path_mismatch()).message(),
            "replacement root path does not match target");
}

TEST(SnapshotRootPath, DiesWithoutItsRoot) {
  ScanSnapshot snapshot = snapshot_of(finish(build(R"(C:\)", NodeKind::drive(), {})));
  EXPECT_EQ(snapshot_root_path(snapshot), R"(C:\)");
  snapshot.tree.root_id = 5;
  // The death test runs the call in a child process, so the abort does not end this test program.
  EXPECT_DEATH(snapshot_root_path(snapshot), "root belongs to tree");
}

}  // namespace
}  // namespace tallowbee::storage
