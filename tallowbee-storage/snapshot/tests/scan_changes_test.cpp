/*
 * Checks how a stored scan absorbs changes made on the drive after it was taken. Path notices
 * become pending changes whose byte counts climb from the nearest scanned folder to the root, and
 * those counters decide which branch is worth measuring again. A fresh measurement is then merged
 * by grafting one subtree or by refreshing a list of paths, and both must drop the bookings they
 * replace and keep times and bookings elsewhere. Node ids tie these parts together: counters and
 * modified times are indexed by id, and ids follow the order in which the fixtures list their
 * nodes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <vector>

#include "tree_test_support.h"
#include "tallowbee/storage/scan.h"

namespace tallowbee::storage {
namespace {

using testing::build;
using testing::file;
using testing::finish;
using testing::folder;
using testing::kGiB;

// Lets the saturation test fill a counter to within one byte of its limit, so that a small second
// booking would wrap around if the sum were not clamped.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// C:\ (0) - Data (1) - old.bin (2, 4 GiB)
//                    - Sub (3) - s.bin (4, 1 GiB)
//         - top.txt (5, 100 bytes)
ScanSnapshot data_drive() {
  // The last argument gives node n the time n + 1, so a time found at the wrong node after a merge
  // shows at once. The first argument of folder and file is the id of the parent, which must
  // already be listed.
  return build_scan_snapshot(
      finish(build(R"(C:\)", NodeKind::drive(),
                   {folder(0, R"(C:\Data)"), file(1, R"(C:\Data\old.bin)", 4 * kGiB, 4 * kGiB),
                    folder(1, R"(C:\Data\Sub)"), file(3, R"(C:\Data\Sub\s.bin)", kGiB, kGiB),
                    file(0, R"(C:\top.txt)", 100, 100)})),
      {1, 2, 3, 4, 5, 6});
}

// One call of record_path_change. The accounted field is the expected return value: true when the
// change was booked, including one of 0 bytes, and false for the root itself or a path outside it.
struct Notice {
  std::string path;
  std::optional<std::uint64_t> size;  // none when the item is gone
  bool accounted;
};

// Notices are applied in order to one snapshot, and only the end state is compared. The pending
// field counts records, not bytes, so it can be 1 while the counters are all zero.
struct BookingCase {
  const char* name;
  std::vector<Notice> notices;
  // Bytes are expected on the folder that holds the path and on each of its ancestors, while the
  // entries of the file nodes 2, 4 and 5 stay 0 even when that very file changed.
  std::vector<std::uint64_t> counters;  // nodes 0 to 5 afterwards
  std::size_t pending;
};

// A path that the scan does not know is booked at its nearest scanned ancestor. For example,
// New\a.bin below C:\Data has no node for New, so its 2 GiB go to nodes 1 and 0.
TEST(RecordPathChange, Bookings) {
  const std::uint64_t five = 5 * kGiB;
  // For the deleted folder, x first puts 3 GiB on nodes 3, 1 and 0. Removing Sub takes these back
  // and books the scanned 1 GiB at nodes 1 and 0, and the later notice for s.bin must not count
  // that 1 GiB twice. If y with 3 GiB then appears in a removed Sub, nodes 0 and 1 reach 1 + 3 = 4
  // GiB while node 3 holds only the 3 GiB. Removing the unscanned folder New leaves one record
  // worth 0 bytes, so a later c.bin makes two.
  const BookingCase cases[] = {
      {"a new file is booked at its folder",
       {{R"(C:\Data\new.iso)", five, true}},
       {five, five, 0, 0, 0, 0},
       1},
      {"a second notice replaces the first",
       {{R"(C:\Data\new.iso)", five, true}, {R"(c:\data\NEW.iso)", 6 * kGiB, true}},
       {6 * kGiB, 6 * kGiB, 0, 0, 0, 0},
       1},
      {"a file of the scan books the difference from its size in the tree",
       {{R"(C:\Data\old.bin)", 5 * kGiB, true}},
       {kGiB, kGiB, 0, 0, 0, 0},
       1},
      {"a deleted file books its size",
       {{R"(C:\Data\Sub\s.bin)", std::nullopt, true}},
       {kGiB, kGiB, 0, kGiB, 0, 0},
       1},
      {"a deleted folder withdraws what lies below and books its size at its parent",
       {{R"(C:\Data\Sub\x)", 3 * kGiB, true},
        {R"(C:\Data\Sub)", std::nullopt, true},
        {R"(C:\Data\Sub\s.bin)", std::nullopt, true}},
       {kGiB, kGiB, 0, 0, 0, 0},
       1},
      // A file that exists below a removed folder means the folder is back: what it holds
      // now is a change on top of the removal.
      {"a deleted folder made again books what it holds anew",
       {{R"(C:\Data\Sub)", std::nullopt, true}, {R"(C:\Data\Sub\y)", 3 * kGiB, true}},
       {4 * kGiB, 4 * kGiB, 0, 3 * kGiB, 0, 0},
       2},
      {"a file made and removed again in a remade folder leaves only the removal",
       {{R"(C:\Data\Sub)", std::nullopt, true},
        {R"(C:\Data\Sub\y)", 3 * kGiB, true},
        {R"(C:\Data\Sub\y)", std::nullopt, true}},
       {kGiB, kGiB, 0, 0, 0, 0},
       1},
      {"a folder made, removed and made again after the scan books what it holds",
       {{R"(C:\Data\New\a.bin)", 2 * kGiB, true},
        {R"(C:\Data\New)", std::nullopt, true},
        {R"(C:\Data\New\c.bin)", 4 * kGiB, true}},
       {4 * kGiB, 4 * kGiB, 0, 0, 0, 0},
       2},
      {"directly below the root",
       {{R"(C:\new.txt)", 10, true}},
       {10, 0, 0, 0, 0, 0},
       1},
      {"outside the root and the root itself",
       {{R"(D:\x)", 10, false}, {R"(C:\)", 10, false}},
       {0, 0, 0, 0, 0, 0},
       0},
      {"a change of 0 bytes is booked",
       {{R"(C:\top.txt)", 100, true}},
       {0, 0, 0, 0, 0, 0},
       1},
      {"a folder made and removed after the scan leaves nothing behind",
       {{R"(C:\Data\New\a.bin)", 2 * kGiB, true},
        {R"(C:\Data\New\b.bin)", 3 * kGiB, true},
        {R"(C:\Data\New)", std::nullopt, true}},
       {0, 0, 0, 0, 0, 0},
       1},
  };
  for (const BookingCase& c : cases) {
    // Each case needs its own snapshot, because bookings accumulate in it and would leak into the
    // next case.
    ScanSnapshot snapshot = data_drive();
    for (const Notice& notice : c.notices) {
      EXPECT_EQ(record_path_change(snapshot, notice.path, notice.size), notice.accounted)
          << c.name << ": " << notice.path;
    }
    EXPECT_EQ(snapshot.change_counters.values(), c.counters) << c.name;
    EXPECT_EQ(snapshot.pending_changes.size(), c.pending) << c.name;
  }
}

// Withdrawing bytes must also undo the staleness they caused: 2 GiB under New mark C:\Data, and
// with New gone the counter is back at 0, so neither the query nor the item reports the folder as
// stale.
TEST(RecordPathChange, TheRemovedFolderNoLongerMarksItsBranch) {
  ScanSnapshot snapshot = data_drive();
  record_path_change(snapshot, R"(C:\Data\New\a.bin)", 2 * kGiB);
  EXPECT_EQ(stale_branch_to_refresh(snapshot), R"(C:\Data)");
  record_path_change(snapshot, R"(C:\Data\New)", std::nullopt);
  EXPECT_EQ(stale_branch_to_refresh(snapshot), std::nullopt);
  auto data = storage_item_of_node(snapshot, 1);
  ASSERT_TRUE(data.has_value());
  EXPECT_FALSE(data->stale);
}

TEST(AddPendingChange, CountersSaturateAndWithdrawalStopsAtZero) {
  ScanSnapshot snapshot = data_drive();
  // Unlike record_path_change, which is given raw paths in these tests, add_pending_change is
  // handed a normalized path and the byte count to book rather than the file's new size.
  EXPECT_TRUE(add_pending_change(snapshot, normalize_windows_path(R"(C:\Data\a)"), kMax - 1));
  EXPECT_TRUE(add_pending_change(snapshot, normalize_windows_path(R"(C:\Data\b)"), 5));
  // kMax - 1 + 5 would wrap to 3, and a nearly full counter would then look almost unused.
  EXPECT_EQ(snapshot.change_counters.at(0), kMax);
  EXPECT_EQ(snapshot.change_counters.at(1), kMax);
  // Withdrawing the large one takes more than the saturated counter held above the small one.
  EXPECT_TRUE(record_path_change(snapshot, R"(C:\Data\a)", 0));
  // Size 0 for a file the scan does not know replaces its booking with 0 bytes, so the counter
  // becomes kMax - (kMax - 1) = 1. The clamp had already lost 4 of the 5 bytes of b, and they do
  // not come back.
  EXPECT_EQ(snapshot.change_counters.at(1), 1u);
  // The root has no parent folder to book at, so it is refused here just as in record_path_change.
  EXPECT_FALSE(add_pending_change(snapshot, normalize_windows_path(R"(C:\)"), 5));
}

// C:\ (0) - A (1) - B (2) - C (3) - big (4, 40 GiB)
//         - P (5) - X (6) - x (7)
//                 - Y (8) - y (9)
ScanSnapshot branch_drive() {
  // No modified times are passed, since the test on this tree looks only at counters and
  // staleness.
  return build_scan_snapshot(
      finish(build(R"(C:\)", NodeKind::drive(),
                   {folder(0, R"(C:\A)"), folder(1, R"(C:\A\B)"), folder(2, R"(C:\A\B\C)"),
                    file(3, R"(C:\A\B\C\big)", 40 * kGiB, 40 * kGiB), folder(0, R"(C:\P)"),
                    folder(5, R"(C:\P\X)"), file(6, R"(C:\P\X\x)", 1, 1), folder(5, R"(C:\P\Y)"),
                    file(8, R"(C:\P\Y\y)", 1, 1)})),
      {});
}

// Every ancestor of a change carries its bytes too, so size alone cannot single out a folder. The
// expected answer is the deepest folder that still accounts for the whole change.
TEST(StaleBranchToRefresh, PicksTheFolderThatExplainsTheChanges) {
  const std::uint64_t one_and_a_half = 3 * kGiB / 2;
  struct Case {
    const char* name;
    std::vector<Notice> notices;
    bool whole_scan_stale;
    std::optional<std::string> expected;
  };
  // In the deep case A, B and C each hold the same 2 GiB, and C is picked as the lowest. With 1.5
  // GiB in X and 1.5 GiB in Y, neither explains the 3 GiB, but their parent P does, and the root
  // above it adds nothing. A stale whole scan yields the root even with no pending change.
  const Case cases[] = {
      {"nothing pending", {}, false, std::nullopt},
      {"whole scan stale", {}, true, R"(C:\)"},
      {"below every threshold", {{R"(C:\P\X\n)", kGiB / 2, true}}, false, std::nullopt},
      {"one change deep down", {{R"(C:\A\B\C\new)", 2 * kGiB, true}}, false, R"(C:\A\B\C)"},
      {"two siblings share the change",
       {{R"(C:\P\X\n)", one_and_a_half, true}, {R"(C:\P\Y\n)", one_and_a_half, true}},
       false,
       R"(C:\P)"},
  };
  for (const Case& c : cases) {
    ScanSnapshot snapshot = branch_drive();
    snapshot.whole_scan_stale = c.whole_scan_stale;
    for (const Notice& notice : c.notices) record_path_change(snapshot, notice.path, notice.size);
    EXPECT_EQ(stale_branch_to_refresh(snapshot), c.expected) << c.name;
  }
}

// A fresh folder scan of C:\Data with new times.
ScanSnapshot fresh_data(std::string root = R"(C:\Data)") {
  return build_scan_snapshot(
      finish(build(root, NodeKind::folder(),
                   {file(0, root + R"(\fresh.bin)", 7, 7), folder(0, root + R"(\Sub)")})),
      {100, 101, 102});
}

TEST(GraftSubtree, CarriesTimesAndBookingsOutsideTheBranch) {
  ScanSnapshot current = data_drive();
  record_path_change(current, R"(C:\Data\Sub\x)", 3 * kGiB);  // inside: dropped
  record_path_change(current, R"(C:\other.bin)", 2 * kGiB);   // outside: booked again
  current.whole_scan_stale = true;

  // Node 1 is C:\Data. Its four nodes give way to the three fresh ones, so 6 - 4 + 3 = 5 remain
  // and top.txt moves from id 5 to id 4, yet must keep its time 6.
  auto grafted = graft_subtree(current, 1, fresh_data());
  ASSERT_TRUE(grafted.has_value()) << grafted.error().message();
  const StorageNodes& nodes = grafted->tree.nodes;
  ASSERT_EQ(nodes.size(), 5u);
  std::vector<std::pair<std::string, std::uint64_t>> times;
  for (NodeId id = 0; id < nodes.size(); ++id) times.emplace_back(nodes.path(id), grafted->modified_times[id]);
  EXPECT_EQ(times, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {R"(C:\)", 1}, {R"(C:\Data)", 100}, {R"(C:\Data\fresh.bin)", 101},
                       {R"(C:\Data\Sub)", 102}, {R"(C:\top.txt)", 6}}));
  EXPECT_EQ(grafted->pending_changes.size(), 1u);
  // Before the graft the root held 3 + 2 = 5 GiB. Only the 2 GiB of other.bin are left, and since
  // that file lies directly in the root, no other node carries them.
  EXPECT_EQ(grafted->change_counters.values(), (std::vector<std::uint64_t>{2 * kGiB, 0, 0, 0, 0}));
  // Measuring one branch again says nothing about the rest of the drive, so the mark for the whole
  // scan has to survive.
  EXPECT_TRUE(grafted->whole_scan_stale);
  EXPECT_EQ(current.tree.nodes.size(), 6u);  // the current snapshot is unchanged
}

// Paths are matched without regard to case elsewhere, so looking up old times by normalized path
// would mix C:\Data with C:\data. The sibling must keep 4 and 5, the times of its own nodes 3 and
// 4.
TEST(GraftSubtree, ASiblingWhoseNameDiffersOnlyInCaseKeepsItsTimes) {
  const ScanSnapshot current =
      build_scan_snapshot(finish(build(R"(C:\)", NodeKind::drive(),
                                       {folder(0, R"(C:\Data)"), file(1, R"(C:\Data\x)", 1, 1),
                                        folder(0, R"(C:\data)"), file(3, R"(C:\data\x)", 2, 2)})),
                          {1, 2, 3, 4, 5});
  auto grafted = graft_subtree(current, 1, fresh_data());
  ASSERT_TRUE(grafted.has_value()) << grafted.error().message();
  const StorageNodes& nodes = grafted->tree.nodes;
  // Keyed by the exact spelling, which keeps the two folders apart and makes the check independent
  // of node order.
  std::map<std::string, std::uint64_t> times;
  for (NodeId id = 0; id < nodes.size(); ++id)
    times.emplace(nodes.path(id), grafted->modified_times[id]);
  EXPECT_EQ(times, (std::map<std::string, std::uint64_t>{{R"(C:\)", 1},
                                                         {R"(C:\Data)", 100},
                                                         {R"(C:\Data\fresh.bin)", 101},
                                                         {R"(C:\Data\Sub)", 102},
                                                         {R"(C:\data)", 4},
                                                         {R"(C:\data\x)", 5}}));
}

// The drive's Unknown Space has the path of a real folder beside it: the folder keeps its own
// time, and the Unknown Space added again has none.
TEST(GraftSubtree, AFolderNamedLikeUnknownSpaceKeepsItsTime) {
  // Four times are given for five nodes: the volume usage makes finish append the Unknown Space as
  // node 4, after the listed ones.
  const ScanSnapshot current = build_scan_snapshot(
      finish(build(R"(C:\)", NodeKind::drive(),
                   {folder(0, R"(C:\Unknown Space)"), folder(0, R"(C:\Data)"),
                    file(2, R"(C:\Data\x)", 1, 1)}),
             {}, VolumeUsage{100 * kGiB, FileSystemKind::Ntfs}),
      {1, 7, 2, 3});
  ASSERT_EQ(current.tree.unknown_space_id, std::optional<NodeId>(4));
  auto grafted = graft_subtree(current, 2, fresh_data());
  ASSERT_TRUE(grafted.has_value()) << grafted.error().message();
  const StorageNodes& nodes = grafted->tree.nodes;
  // A list of pairs is needed here, because the same path occurs twice and a map would drop the
  // second entry.
  std::vector<std::pair<std::string, std::uint64_t>> times;
  for (NodeId id = 0; id < nodes.size(); ++id) times.emplace_back(nodes.path(id), grafted->modified_times[id]);
  EXPECT_EQ(times, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {R"(C:\)", 1}, {R"(C:\Unknown Space)", 7}, {R"(C:\Data)", 100},
                       {R"(C:\Data\fresh.bin)", 101}, {R"(C:\Data\Sub)", 102},
                       {R"(C:\Unknown Space)", 0}}));
  // The branch grows from two nodes to three, which shifts the Unknown Space from id 4 to id 5, so
  // the stored id has to follow.
  EXPECT_EQ(grafted->tree.unknown_space_id, std::optional<NodeId>(5));
}

// Replacing node 0 leaves nothing outside the branch to carry over, so the result has only the
// fresh times, no pending change and no stale mark.
TEST(GraftSubtree, AtTheRootClearsEverything) {
  ScanSnapshot current = data_drive();
  record_path_change(current, R"(C:\Data\x)", 3 * kGiB);
  current.whole_scan_stale = true;
  ScanSnapshot fresh = build_scan_snapshot(
      finish(build(R"(C:\)", NodeKind::drive(), {file(0, R"(C:\only)", 1, 1)})), {9, 8});
  auto grafted = graft_subtree(current, 0, fresh);
  ASSERT_TRUE(grafted.has_value()) << grafted.error().message();
  EXPECT_FALSE(grafted->whole_scan_stale);
  EXPECT_TRUE(grafted->pending_changes.empty());
  EXPECT_EQ(grafted->modified_times, (std::vector<std::uint64_t>{9, 8}));
}

TEST(GraftSubtree, Errors) {
  const ScanSnapshot current = data_drive();
  // Ids run from 0 to 5, so 6 is the first one past the end.
  auto unknown = graft_subtree(current, 6, fresh_data());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), ScanQueryError::unknown_node(6));
  auto mismatch = graft_subtree(current, 1, fresh_data(R"(C:\Elsewhere)"));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), "replacement root path does not match target");
}

// The tree passed in is the current one, so any difference in the result comes from the list of
// refreshed paths alone.
TEST(RefreshSnapshotForPaths, CarriesWhatWasNotMeasuredAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> refreshed;
    bool whole_scan_stale_after;
    std::vector<std::uint64_t> times;  // of the same tree, nodes 0 to 5
    std::size_t pending;
  };
  // Refreshing Sub takes 40 and 50 for nodes 3 and 4 and drops the booking of x inside it, while y
  // outside stays pending. The odd spelling of that path shows that case is ignored. Only a
  // refresh of the root clears the stale mark.
  const Case cases[] = {
      {"nothing refreshed", {}, true, {1, 2, 3, 4, 5, 6}, 2},
      {"a branch", {R"(c:\DATA\sub)"}, true, {1, 2, 3, 40, 50, 6}, 1},
      {"the root", {R"(C:\)"}, false, {10, 20, 30, 40, 50, 60}, 0},
  };
  for (const Case& c : cases) {
    ScanSnapshot current = data_drive();
    current.whole_scan_stale = true;
    record_path_change(current, R"(C:\Data\Sub\x)", 3 * kGiB);
    record_path_change(current, R"(C:\y)", kGiB);
    // Times are offered for every node in each case, so a carried single digit proves that a time
    // outside the refreshed paths was ignored.
    const std::vector<KnownModifiedTime> times = {
        {R"(C:\)", 10},          {R"(C:\Data)", 20},         {R"(C:\Data\old.bin)", 30},
        {R"(C:\Data\Sub)", 40}, {R"(C:\Data\Sub\s.bin)", 50}, {R"(C:\top.txt)", 60}};
    ScanSnapshot refreshed = refresh_snapshot_for_paths(current, current.tree, c.refreshed, times);
    EXPECT_EQ(refreshed.modified_times, c.times) << c.name;
    EXPECT_EQ(refreshed.pending_changes.size(), c.pending) << c.name;
    EXPECT_EQ(refreshed.whole_scan_stale, c.whole_scan_stale_after) << c.name;
  }
}

// A merged tree whose nodes moved, changed case or are new: each still gets the time of the
// node at its normalized path, as the times are carried from the scan by node where they can be.
TEST(RefreshSnapshotForPaths, CarriesTimesByPathIntoAReorderedTree) {
  const StorageTree merged =
      finish(build(R"(C:\)", NodeKind::drive(),
                   {file(0, R"(C:\top.txt)", 100, 100), folder(0, R"(C:\DATA)"),
                    file(2, R"(C:\DATA\new.bin)", 1, 1), folder(2, R"(C:\DATA\Sub)"),
                    file(4, R"(C:\DATA\Sub\s.bin)", kGiB, kGiB)}));
  struct Case {
    const char* name;
    std::vector<std::string> refreshed;
    std::vector<std::uint64_t> times;  // of the merged tree, nodes 0 to 5
  };
  // The old times of C:\, top.txt, Data, Sub and s.bin are 1, 6, 2, 4 and 5, here in the merged
  // order. The file new.bin has no counterpart in the scan and gets 0, and old.bin is gone, so its
  // 3 appears nowhere.
  const Case cases[] = {
      {"nothing refreshed", {}, {1, 6, 2, 0, 4, 5}},
      {"a branch", {R"(C:\Data\Sub)"}, {1, 6, 2, 0, 40, 50}},
  };
  const std::vector<KnownModifiedTime> times = {{R"(C:\Data\Sub)", 40},
                                                {R"(C:\Data\Sub\s.bin)", 50}};
  for (const Case& c : cases) {
    ScanSnapshot refreshed = refresh_snapshot_for_paths(data_drive(), merged, c.refreshed, times);
    EXPECT_EQ(refreshed.modified_times, c.times) << c.name;
  }
}

}  // namespace
}  // namespace tallowbee::storage
