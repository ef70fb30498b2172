/*
 * Covers the two stages that turn a helper's stream into a stored scan. First an assembler is fed
 * one start, its nodes and an end for each target, or a skip, and finish hands over the collected
 * trees. Then the merge puts those trees into a copy of the stored scan, either branch by branch
 * for a top-up or as a whole for a full root. The merge tests build their trees straight from the
 * storage builder, so they do not depend on the assembler. Both stages are checked for their exact
 * refusal texts as well as for their results.
 */
#include "tallowbee/elevation/results.h"

#include <gtest/gtest.h>

#include <functional>

namespace tallowbee::elevation {
namespace {

using storage::NodeKind;

// Logical and on-disk sizes are set alike, so a test needs to name only one number.
WireNode wire(std::uint64_t id, std::optional<std::uint64_t> parent, std::string path,
              WireNodeKind kind, std::uint64_t size = 0) {
  WireNode node;
  node.id = id;
  node.parent_id = parent;
  node.path = std::move(path);
  node.kind = kind;
  node.logical_bytes = size;
  node.size_on_disk_bytes = size;
  // Ties the time to the wire id, so a time found later shows which node it came from: id 7 gives
  // 107.
  node.modified_at_epoch_seconds = 100 + id;
  return node;
}

// One step of a helper's stream, as the session hands it to the assembler.
using Step = std::function<std::expected<void, ElevationError>(ResultTreeAssembler&)>;

// Captures by value, because the step runs in the test's loop, after this function's arguments are
// gone. The tree is announced without a file system.
Step start(std::uint64_t target) {
  return [=](ResultTreeAssembler& a) { return a.start_tree(target, std::nullopt); };
}
Step node(std::uint64_t target, WireNode n) {
  return [=](ResultTreeAssembler& a) { return a.add_node(target, n); };
}
Step end(std::uint64_t target) {
  return [=](ResultTreeAssembler& a) { return a.end_tree(target); };
}
Step skip(std::uint64_t target) {
  return [=](ResultTreeAssembler& a) { return a.skip_target(target); };
}

// The shape the assembler accepts as the root of a tree: id 0, no parent, and a folder. The paths
// of later nodes must lie beneath this one.
const WireNode kRoot = wire(0, std::nullopt, R"(C:\Data\Locked)", WireNodeKind::Folder);

struct AssemblyCase {
  std::string name;
  ElevatedScanMode mode;
  // A count, not a list: the stream names targets by index, so with 2 targets the valid ones are 0
  // and 1.
  std::size_t targets;
  std::optional<ElevatedVolume> volume;
  std::vector<Step> steps;
  std::string refusal;  // of the last step, or of finish when every step passed
};

// The refusal is compared as exact text, so a row also shows that the steps before the offending
// one passed; had an earlier step failed, its own text would have been reported instead.
TEST(ResultTreeAssembler, EveryViolationEndsWithItsText) {
  using enum ElevatedScanMode;
  using enum WireNodeKind;
  const auto top_up = RestrictedTopUp;
  // Used by the top-up row with a drive root, which is refused all the same: volume facts do not
  // make a drive acceptable in a top-up.
  const std::optional<ElevatedVolume> volume = ElevatedVolume{100, WireFileSystem::Ntfs};
  const WireNode file = wire(1, 0, R"(C:\Data\Locked\f)", File, 5);
  // In the overflow row the children hold UINT64_MAX and 1, one more than 64 bits can carry, and
  // the refusal names their parent, node 0. A skip counts as an answer, so skip(0) followed by
  // start(0) returns target 0 twice. The climbing path starts with the root's text yet leads to
  // C:\Windows. The NUL row passes the length 18 (16 characters, the NUL and b), because a string
  // built from the bare literal would end before the NUL and the path would look ordinary.
  const std::vector<AssemblyCase> cases = {
      {"node before treeStart", top_up, 1, {}, {node(0, kRoot)}, "a node arrived outside a result tree"},
      {"two treeStarts", top_up, 2, {}, {start(0), start(1)},
       "a result tree started before the previous tree ended"},
      {"target beyond the request", top_up, 1, {}, {start(1)}, "result target 1 is outside the request"},
      {"target twice", top_up, 2, {}, {skip(0), start(0)}, "target 0 was returned more than once"},
      {"node of another target", top_up, 2, {}, {start(0), node(1, kRoot)},
       "a node arrived for a different target"},
      {"root with a parent", top_up, 1, {}, {start(0), node(0, wire(0, 0, R"(C:\Data\Locked)", Folder))},
       "result tree root has an invalid identifier"},
      {"root id not 0", top_up, 1, {}, {start(0), node(0, wire(1, std::nullopt, R"(C:\Data\Locked)", Folder))},
       "result tree root has an invalid identifier"},
      {"root is a file", top_up, 1, {}, {start(0), node(0, wire(0, std::nullopt, R"(C:\x)", File))},
       "result tree root is not a Drive or folder"},
      {"child before parent", top_up, 1, {}, {start(0), node(0, kRoot), node(0, wire(2, 1, R"(C:\Data\Locked\a\b)", File))},
       "node 2 has an unknown parent"},
      {"second id 0", top_up, 1, {}, {start(0), node(0, kRoot), node(0, wire(0, 0, R"(C:\Data\Locked\a)", File))},
       "result tree repeated node 0"},
      {"repeated id", top_up, 1, {}, {start(0), node(0, kRoot), node(0, file), node(0, file)},
       "result tree repeated node 1"},
      {"no parent", top_up, 1, {}, {start(0), node(0, kRoot), node(0, wire(3, std::nullopt, R"(C:\Data\Locked\a)", File))},
       "node 3 has no parent"},
      {"nested drive", top_up, 1, {}, {start(0), node(0, kRoot), node(0, wire(1, 0, R"(C:\Data\Locked\d)", Drive))},
       "a result tree contains a nested Drive"},
      {"child of a file", top_up, 1, {}, {start(0), node(0, kRoot), node(0, file), node(0, wire(2, 1, R"(C:\Data\Locked\f\x)", File))},
       "node 1 cannot have children"},
      {"size overflow", top_up, 1, {},
       {start(0), node(0, kRoot), node(0, wire(1, 0, R"(C:\Data\Locked\a)", File, UINT64_MAX)),
        node(0, wire(2, 0, R"(C:\Data\Locked\b)", File, 1)), end(0)},
       "size overflow at node 0"},
      {"end before start", top_up, 1, {}, {end(0)}, "a result tree ended before it started"},
      {"end of another target", top_up, 2, {}, {start(0), node(0, kRoot), end(1)},
       "a different target ended the result tree"},
      {"tree without root", top_up, 1, {}, {start(0), end(0)}, "result tree has no root"},
      {"drive in a top-up", top_up, 1, volume,
       {start(0), node(0, wire(0, std::nullopt, R"(C:\)", Drive)), end(0)},
       "a Drive result is missing volume usage"},
      {"drive without volume facts", FullRoot, 1, {},
       {start(0), node(0, wire(0, std::nullopt, R"(C:\)", Drive)), end(0)},
       "a Drive result is missing volume usage"},
      {"full root skips", FullRoot, 1, {}, {skip(0)}, "a full-root Scan cannot skip its root"},
      {"skip during a tree", top_up, 2, {}, {start(0), skip(1)}, "a target was skipped during a result tree"},
      {"skip beyond the request", top_up, 1, {}, {skip(3)}, "result target 3 is outside the request"},
      {"complete during a tree", top_up, 1, {}, {start(0), node(0, kRoot)},
       "the helper completed during a result tree"},
      {"complete with a target unanswered", top_up, 2, {}, {start(0), node(0, kRoot), end(0)},
       "the helper returned 1 of 2 result trees"},
      // Checks of our own: the paths that merged trees hand to the basket and to deletion.
      {"node outside the root", top_up, 1, {},
       {start(0), node(0, kRoot), node(0, wire(1, 0, R"(C:\Data\Other\f)", File))},
       R"(node 1 lies outside its result tree's root: C:\Data\Other\f)"},
      {"node climbing out of the root", top_up, 1, {},
       {start(0), node(0, kRoot), node(0, wire(1, 0, R"(C:\Data\Locked\..\..\Windows)", Folder))},
       R"(node 1 lies outside its result tree's root: C:\Data\Locked\..\..\Windows)"},
      {"prefix of a name is not within", top_up, 1, {},
       {start(0), node(0, kRoot), node(0, wire(1, 0, R"(C:\Data\LockedX)", Folder))},
       R"(node 1 lies outside its result tree's root: C:\Data\LockedX)"},
      {"NUL in a path", top_up, 1, {},
       {start(0), node(0, kRoot), node(0, wire(1, 0, std::string("C:\\Data\\Locked\\a\0b", 18), File))},
       "node 1 has a NUL character in its path"},
  };
  for (const auto& c : cases) {
    // Rows must not share an assembler, as it remembers the open tree and the targets already
    // answered.
    ResultTreeAssembler assembler(c.mode, c.targets, c.volume);
    std::optional<ElevationError> failure;
    for (const Step& step : c.steps) {
      // The first refusal ends the row; nothing more is fed to an assembler that has failed.
      if (auto done = step(assembler); !done) {
        failure = done.error();
        break;
      }
    }
    // Some violations show only once the stream is over, such as a tree left open or 1 of 2
    // targets answered; for those the refusal comes from finish.
    if (!failure) {
      // finish is called on an rvalue and uses the assembler up, so it has to be the last call.
      auto finished = std::move(assembler).finish();
      ASSERT_FALSE(finished) << c.name;
      failure = finished.error();
    }
    EXPECT_EQ(failure->kind(), ElevationError::Kind::Protocol) << c.name;
    // text() is the bare reason; message() puts the protocol prefix in front of it, as the check
    // after the loop shows.
    EXPECT_EQ(failure->text(), c.refusal) << c.name;
  }
  EXPECT_EQ(ElevationError::protocol("x").message(), "scan helper protocol failed: x");
}

// Target 1 is skipped, so three targets give two trees and trees[1] belongs to target 2: a
// position in the results is not a target index.
TEST(ResultTreeAssembler, BuildsTreesInTargetOrderAndLeavesOutUnavailableTargets) {
  ResultTreeAssembler assembler(ElevatedScanMode::RestrictedTopUp, 3, std::nullopt);
  ASSERT_TRUE(assembler.start_tree(0, WireFileSystem::Fat32));
  ASSERT_TRUE(assembler.add_node(0, kRoot));
  // Wire ids may have gaps. Stored nodes are numbered in order of arrival, so wire ids 7 and 8 are
  // looked up as nodes 1 and 2 below.
  WireNode file = wire(7, 0, R"(C:\Data\Locked\f)", WireNodeKind::File, 10);
  file.identity = WireIdentity{3, {9}};
  file.flags.compressed = true;
  ASSERT_TRUE(assembler.add_node(0, file));
  // The 99 bytes must not count: the root's total below stays at 10, not 109.
  WireNode link = wire(8, 0, R"(C:\Data\Locked\l)", WireNodeKind::Junction, 99);
  link.link_target = R"(C:\Elsewhere)";
  ASSERT_TRUE(assembler.add_node(0, link));
  ASSERT_TRUE(assembler.end_tree(0));
  ASSERT_TRUE(assembler.skip_target(1));
  ASSERT_TRUE(assembler.start_tree(2, std::nullopt));
  ASSERT_TRUE(assembler.add_node(2, wire(0, std::nullopt, R"(C:\Data\Two)", WireNodeKind::Folder)));
  ASSERT_TRUE(assembler.end_tree(2));
  auto results = std::move(assembler).finish();
  ASSERT_TRUE(results);
  ASSERT_EQ(results->trees.size(), 2u);

  const storage::StorageTree& first = results->trees[0].tree;
  EXPECT_EQ(first.file_system, std::nullopt);  // a folder records none, whatever it was sent
  ASSERT_EQ(first.nodes.size(), 3u);
  EXPECT_EQ(first.nodes.accounted_size(0), (storage::StorageSize{10, 10}));
  EXPECT_EQ(first.nodes.identity(1), (storage::FileIdentity{3, {9}}));
  EXPECT_TRUE(first.nodes.flags(1).compressed());
  EXPECT_EQ(first.nodes.kind(2), NodeKind::name_surrogate(storage::NameSurrogateKind::Junction));
  EXPECT_EQ(first.nodes.link_target(2), R"(C:\Elsewhere)");
  EXPECT_EQ(first.nodes.measured_size(2), std::nullopt);  // a link's sizes are not taken
  // The root and the link are listed too, so the file's entry sits at 1, the same index as its
  // node.
  ASSERT_EQ(results->trees[0].modified_times.size(), 3u);
  EXPECT_EQ(results->trees[0].modified_times[1].path, R"(C:\Data\Locked\f)");
  EXPECT_EQ(results->trees[0].modified_times[1].modified_at, 107u);
  EXPECT_EQ(results->trees[1].tree.nodes.path(0), R"(C:\Data\Two)");
}

// A file system sent along with a folder root is no error; it is dropped. Only the first row, a
// full root whose node is a Drive and whose volume facts are present, keeps what start_tree was
// given.
TEST(ResultTreeAssembler, OnlyAVolumeRootRecordsAFileSystem) {
  using enum ElevatedScanMode;
  const ElevatedVolume volume{1 << 20, WireFileSystem::ReFs};
  const struct {
    std::string name;
    ElevatedScanMode mode;
    std::optional<ElevatedVolume> volume;
    WireNode root;
    std::optional<WireFileSystem> sent;
    std::optional<storage::FileSystemKind> recorded;
  } cases[] = {
      {"volume root", FullRoot, volume, wire(0, std::nullopt, R"(C:\)", WireNodeKind::Drive),
       WireFileSystem::ReFs, storage::FileSystemKind::ReFs},
      {"full-root folder sent one", FullRoot, std::nullopt, kRoot, WireFileSystem::Ntfs, std::nullopt},
      {"top-up folder sent one", RestrictedTopUp, volume, kRoot, WireFileSystem::ExFat, std::nullopt},
      {"top-up folder sent none", RestrictedTopUp, std::nullopt, kRoot, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ResultTreeAssembler assembler(c.mode, 1, c.volume);
    ASSERT_TRUE(assembler.start_tree(0, c.sent)) << c.name;
    ASSERT_TRUE(assembler.add_node(0, c.root)) << c.name;
    ASSERT_TRUE(assembler.end_tree(0)) << c.name;
    auto results = std::move(assembler).finish();
    ASSERT_TRUE(results) << c.name;
    EXPECT_EQ(results->trees.at(0).tree.file_system, c.recorded) << c.name;
  }
}

// The stored scan as the user's own scan saw it: C:\Data with one readable folder and two
// it could not read.
storage::StorageTree stored_scan() {
  // The root is node 0, which is the parent id used for the folders directly below it.
  auto builder = storage::new_storage_tree(R"(C:\Data)", NodeKind::folder());
  // Only files get a measured size, so a folder's total comes from what lies below it. The whole
  // scan therefore adds up to the 5 bytes of Open\a, and the two restricted folders add nothing.
  const auto add = [&](storage::NodeId parent, std::string path, NodeKind kind, std::uint64_t size) {
    storage::TreeEntry entry;
    entry.path = std::move(path);
    entry.kind = kind;
    if (kind == NodeKind::file()) entry.measured_size = storage::StorageSize{size, size};
    return *storage::add_entry(builder, parent, entry);
  };
  const auto open = add(0, R"(C:\Data\Open)", NodeKind::folder(), 0);
  add(open, R"(C:\Data\Open\a)", NodeKind::file(), 5);
  add(0, R"(C:\Data\Locked)", NodeKind::restricted(), 0);
  add(0, R"(C:\Data\Other)", NodeKind::restricted(), 0);
  // Turns the builder into the finished tree, using it up; no volume facts are given.
  return *storage::apply_volume_usage(std::move(builder), {}, std::nullopt);
}

// Builds a root holding a single entry, so the root's total equals file_size and a merged total
// can be worked out by hand. The list of modified times is left empty.
ElevatedResultTree result_tree(std::string root, NodeKind kind, std::uint64_t file_size) {
  auto builder = storage::new_storage_tree(root, kind);
  storage::TreeEntry entry;
  entry.path = root + R"(\inside)";
  entry.measured_size = storage::StorageSize{file_size, file_size};
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(storage::add_entry(builder, 0, entry));
  return {*storage::apply_volume_usage(std::move(builder), {}, std::nullopt), {}};
}

TEST(ElevatedMerge, ATopUpGraftsOntoTheRestrictedFolderOfItsPath) {
  // The mode is left at its default, which the merge treats as a top-up; the full-root tests set
  // theirs.
  ElevatedResults results;
  // Differs from the stored C:\Data\Locked in case and by a trailing backslash, and must match it
  // all the same. This is looser than same_final_path, where only the drive letter ignores case.
  results.trees.push_back(result_tree(R"(c:\data\LOCKED\)", NodeKind::folder(), 40));
  auto merged = merge_elevated_results(std::move(results), stored_scan());
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_TRUE(merged->includes_administrator_measurements);
  // Of the two restricted folders only Other is left.
  EXPECT_EQ(merged->restricted_count, 1u);
  // The 5 bytes already known in Open plus the 40 grafted under Locked.
  EXPECT_EQ(merged->nodes.accounted_size(0).logical_bytes, 45u);

  // Every target unavailable: nothing grafted, the copy still marked.
  auto untouched = merge_elevated_results(ElevatedResults{}, stored_scan());
  ASSERT_TRUE(untouched);
  EXPECT_TRUE(untouched->includes_administrator_measurements);
  EXPECT_EQ(untouched->restricted_count, 2u);
}

TEST(ElevatedMerge, ARequestedFolderReplacesItsWholeBranch) {
  // Open (5 bytes as the user saw it) was asked for in place of what it holds.
  ElevatedResults results;
  results.trees.push_back(result_tree(R"(C:\Data\Locked)", NodeKind::folder(), 7));
  results.trees.push_back(result_tree(R"(c:\data\open)", NodeKind::folder(), 40));
  // This list is what allows Open to be replaced. Open was readable, and the same kind of result
  // without a request for it is refused in RefusalsName. The match ignores case here too.
  results.requested_targets = {R"(C:\Data\Locked)", R"(C:\Data\Open)"};
  auto merged = merge_elevated_results(std::move(results), stored_scan());
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_TRUE(merged->includes_administrator_measurements);
  EXPECT_EQ(merged->restricted_count, 1u);  // Other was not measured
  const storage::StorageNodes& nodes = merged->nodes;
  // 7 for Locked plus 40 for Open. The old 5 bytes of Open go with the branch they belonged to; if
  // they stayed, the total would be 52.
  EXPECT_EQ(nodes.accounted_size(0).logical_bytes, 47u);
  std::vector<std::string> paths;
  // Walking the ids in order checks the layout as well as the content. Open keeps its place ahead
  // of Locked although its result came second, its old child a is gone, and a replaced folder
  // takes the spelling of its result.
  for (storage::NodeId id = 0; id < nodes.size(); ++id) paths.push_back(nodes.path(id));
  EXPECT_EQ(paths, (std::vector<std::string>{R"(C:\Data)", R"(c:\data\open)", R"(c:\data\open\inside)",
                                             R"(C:\Data\Locked)", R"(C:\Data\Locked\inside)",
                                             R"(C:\Data\Other)"}));
}

TEST(ElevatedMerge, RefusalsName) {
  // An unexpected success comes back as the word merged, so the comparison fails with a readable
  // text and error() is not read from a result that has none.
  const auto refused = [](ElevatedResults results) {
    auto merged = merge_elevated_results(std::move(results), stored_scan());
    return merged ? std::string("merged") : merged.error().message();
  };
  // The two roots differ only in case and a trailing backslash, so they count as one folder. The
  // refusal quotes the second in its own spelling.
  ElevatedResults repeated;
  repeated.trees.push_back(result_tree(R"(C:\Data\Locked)", NodeKind::folder(), 1));
  repeated.trees.push_back(result_tree(R"(C:\data\locked\)", NodeKind::folder(), 1));
  EXPECT_EQ(refused(std::move(repeated)),
            R"(elevated Scan could not merge: elevated result repeated C:\data\locked\)");
  // Open exists in the stored scan but was readable, and requested_targets is empty, so nothing
  // permits replacing it.
  ElevatedResults not_restricted;
  not_restricted.trees.push_back(result_tree(R"(C:\Data\Open)", NodeKind::folder(), 1));
  EXPECT_EQ(refused(std::move(not_restricted)),
            R"(elevated Scan could not merge: elevated result does not match a Restricted path: C:\Data\Open)");
  // A folder the user could read is replaced only when it was asked for, and never the root.
  ElevatedResults the_root;
  the_root.trees.push_back(result_tree(R"(C:\Data)", NodeKind::folder(), 1));
  the_root.requested_targets = {R"(C:\Data)"};
  EXPECT_EQ(refused(std::move(the_root)),
            R"(elevated Scan could not merge: elevated result does not match a Restricted path: C:\Data)");
  // The path does match a restricted folder; it is the Drive kind of the root that is refused.
  ElevatedResults drive_top_up;
  drive_top_up.trees.push_back(result_tree(R"(C:\Data\Locked)", NodeKind::drive(), 1));
  EXPECT_EQ(refused(std::move(drive_top_up)),
            R"(elevated Scan could not merge: elevated top-up root must be a folder: C:\Data\Locked)");

  // A full root needs exactly one tree. None or two is reported as a protocol failure of the
  // helper, with another prefix than the merge refusals.
  ElevatedResults no_tree;
  no_tree.mode = ElevatedScanMode::FullRoot;
  EXPECT_EQ(refused(no_tree), "scan helper protocol failed: the full-root helper returned no tree");
  ElevatedResults two_trees;
  two_trees.mode = ElevatedScanMode::FullRoot;
  two_trees.trees.push_back(result_tree(R"(C:\Data)", NodeKind::folder(), 1));
  two_trees.trees.push_back(result_tree(R"(C:\Data)", NodeKind::folder(), 1));
  EXPECT_EQ(refused(std::move(two_trees)),
            "scan helper protocol failed: the full-root helper returned more than one tree");
  // The number of trees is right here, so the path decides: a full-root result has to be for the
  // same root as the stored scan.
  ElevatedResults elsewhere;
  elsewhere.mode = ElevatedScanMode::FullRoot;
  elsewhere.trees.push_back(result_tree(R"(C:\Else)", NodeKind::folder(), 1));
  EXPECT_EQ(refused(std::move(elsewhere)),
            R"(elevated Scan could not merge: elevated root C:\Else does not match C:\Data)");
}

// Nothing of the stored content survives. The 2 nodes are the new root and its one entry, the
// total is 70 rather than 75, and no restricted folder is left to count.
TEST(ElevatedMerge, AFullRootReplacesTheContent) {
  ElevatedResults results;
  results.mode = ElevatedScanMode::FullRoot;
  results.trees.push_back(result_tree(R"(C:\Data)", NodeKind::folder(), 70));
  auto merged = merge_elevated_results(std::move(results), stored_scan());
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_TRUE(merged->includes_administrator_measurements);
  EXPECT_EQ(merged->restricted_count, 0u);
  EXPECT_EQ(merged->nodes.size(), 2u);
  EXPECT_EQ(merged->nodes.accounted_size(0).logical_bytes, 70u);
}

}  // namespace
}  // namespace tallowbee::elevation
