/*
 * Checks how a finished storage tree takes in newer or more privileged scan results. The replace
 * functions return a fresh, renumbered copy or an error and leave their input tree as it was, the
 * full merge keeps the elevated tree's nodes under the first tree's rules, and a top-up edits the
 * tree in place by appending nodes. After a top-up, sizes, hard links and restricted counts are
 * read once reaccount_tree has run. Trees come from the shared helpers, so the node ids in the
 * expectations follow from the order of the entry lists.
 */
#include <gtest/gtest.h>

#include "tree_test_support.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::storage {
namespace {

using testing::build;
using testing::children_of;
using testing::Entry;
using testing::file;
using testing::find_path;
using testing::finish;
using testing::folder;
using testing::node;
using testing::standard_rules;

// C:\ with C:\a (two files), C:\locked (restricted) and C:\z.txt, 1000 bytes used.
StorageTree scanned_drive() {
  return finish(
      build(R"(C:\)", NodeKind::drive(),
            {folder(0, R"(C:\a)"), file(1, R"(C:\a\one)", 10, 10), file(1, R"(C:\a\two)", 20, 20),
             node(0, R"(C:\locked)", NodeKind::restricted()), file(0, R"(C:\z.txt)", 5, 5)},
            standard_rules()),
      standard_rules(), VolumeUsage{1000, FileSystemKind::Ntfs});
}

// The root is always a folder and no volume usage is given, so these trees get no Unknown Space
// node of their own. With an empty list the result is the bare root, which empties the branch it
// replaces.
StorageTree folder_scan(std::string root, std::vector<Entry> entries) {
  return finish(build(std::move(root), NodeKind::folder(), entries));
}

// Each case breaks one condition, and the final comparison with a newly built drive shows that the
// refused calls changed nothing in the source tree.
TEST(ReplaceSubtree, RefusalsComeBeforeAnyCopy) {
  StorageTree tree = scanned_drive();
  StorageTree fresh_a = folder_scan(R"(C:\a)", {});
  // Has the path of node 1 but the kind Drive, so that the path matches and the kind alone causes
  // the refusal.
  StorageTree drive = finish(build(R"(C:\a)", NodeKind::drive(), {}));
  struct Case {
    NodeId target;
    const StorageTree* replacement;
    StorageTreeError expected;
  };
  // The first target is 7, one past the last id. Node 2 is a file and Unknown Space is no
  // container either, while node 4 is restricted and gets as far as the path check, so restricted
  // nodes are valid targets.
  const Case cases[] = {
      {tree.nodes.size(), &fresh_a, StorageTreeError::unknown_target(tree.nodes.size())},
      {2, &fresh_a, StorageTreeError::not_a_container(2)},
      {*tree.unknown_space_id, &fresh_a, StorageTreeError::not_a_container(*tree.unknown_space_id)},
      {4, &fresh_a, StorageTreeError::path_mismatch()},
      {1, &drive, StorageTreeError::root_kind_mismatch()},
      {0, &fresh_a, StorageTreeError::path_mismatch()},
  };
  for (const Case& c : cases) {
    auto replaced = replace_subtree(tree, c.target, *c.replacement);
    ASSERT_FALSE(replaced.has_value()) << c.target;
    EXPECT_EQ(replaced.error(), c.expected) << c.target;
  }
  EXPECT_EQ(tree, scanned_drive());
}

TEST(ReplaceSubtree, PathsMatchWhenNormalized) {
  StorageTree tree = scanned_drive();
  for (std::string root : {R"(C:\A)", R"(\\?\C:\a)", R"(c:/a/)"}) {
    auto replaced = replace_subtree(tree, 1, folder_scan(root, {}));
    ASSERT_TRUE(replaced.has_value()) << root;
    EXPECT_EQ(replaced->nodes.path(1), root);
  }
}

TEST(ReplaceSubtree, ABranchIsRenumberedDepthFirst) {
  StorageTree tree = scanned_drive();
  // The list gives C:\a\sub and its child before C:\a\one, and the result keeps that sibling
  // order.
  StorageTree fresh =
      folder_scan(R"(C:\a)", {folder(0, R"(C:\a\sub)"), file(1, R"(C:\a\sub\deep)", 100, 100),
                              file(0, R"(C:\a\one)", 1, 1)});
  auto replaced = replace_subtree(tree, 1, fresh);
  ASSERT_TRUE(replaced.has_value());
  const StorageNodes& nodes = replaced->nodes;
  // The new branch has three nodes below C:\a where the old one had two, so everything after it
  // moves up by one: C:\locked goes from 4 to 5 and Unknown Space from 6 to 7. Ids taken from the
  // old tree must not be used on the copy.
  const char* order[] = {R"(C:\)",      R"(C:\a)",      R"(C:\a\sub)", R"(C:\a\sub\deep)",
                         R"(C:\a\one)", R"(C:\locked)", R"(C:\z.txt)", R"(C:\Unknown Space)"};
  ASSERT_EQ(nodes.size(), std::size(order));
  for (NodeId id = 0; id < nodes.size(); ++id) EXPECT_EQ(nodes.path(id), order[id]);
  EXPECT_EQ(children_of(nodes, 0), (std::vector<NodeId>{1, 5, 6, 7}));
  // 100 from the deep file plus 1 from C:\a\one. With the 5 bytes of C:\z.txt the measured total
  // is 106, which leaves 894 of the 1000 used bytes unknown.
  EXPECT_EQ(nodes.accounted_size(1), (StorageSize{101, 101}));
  EXPECT_EQ(replaced->unknown_space_id, 7u);
  EXPECT_EQ(nodes.accounted_size(7), (StorageSize{0, 1000 - 106}));
  // Unknown Space adds to the size on disk only, so the root's logical size stays at 106 while its
  // size on disk reaches the full 1000.
  EXPECT_EQ(nodes.accounted_size(0), (StorageSize{106, 1000}));
  EXPECT_EQ(replaced->restricted_count, 1u);
  EXPECT_EQ(replaced->risk_rules, standard_rules());
}

TEST(ReplaceSubtree, TheRootOfADriveTakesTheReplacementUnderTheTreesRules) {
  StorageTree tree = scanned_drive();
  // Differs from the tree in rules, used bytes and file system, so each expectation below can tell
  // which side a value came from. Its own Unknown Space node of 4950 bytes must not be carried
  // over.
  StorageTree fresh =
      finish(build(R"(C:\)", NodeKind::drive(),
                   {folder(0, R"(C:\Windows)"), file(1, R"(C:\Windows\w)", 50, 50)}, std::nullopt),
             RiskRules{}, VolumeUsage{5000, FileSystemKind::ReFs});
  auto replaced = replace_subtree(tree, 0, fresh);
  ASSERT_TRUE(replaced.has_value());
  const StorageNodes& nodes = replaced->nodes;
  // Root, C:\Windows, its file and a single Unknown Space node, computed again from the tree's
  // usage as 1000 - 50 = 950.
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes.path(2), R"(C:\Windows\w)");
  EXPECT_EQ(nodes.own_risk(2), RiskLevel::Protected);  // the tree's rules, not the fresh one's
  EXPECT_EQ(replaced->volume_used_bytes, 1000u);
  EXPECT_EQ(replaced->file_system, FileSystemKind::Ntfs);
  EXPECT_EQ(nodes.accounted_size(3), (StorageSize{0, 950}));
  EXPECT_EQ(replaced->approximation_reasons, std::vector<ApproximationReason>{});
}

// The kind comes from the replacement's root: a folder root lifts the restriction and lowers the
// count from 1 to 0, while a restricted root keeps it at 1.
TEST(ReplaceSubtree, ARestrictedTargetBecomesAFolder) {
  StorageTree tree = scanned_drive();
  auto replaced =
      replace_subtree(tree, 4, folder_scan(R"(C:\locked)", {file(0, R"(C:\locked\x)", 7, 7)}));
  ASSERT_TRUE(replaced.has_value());
  NodeId locked = *find_path(replaced->nodes, R"(C:\locked)");
  EXPECT_EQ(replaced->nodes.kind(locked), NodeKind::folder());
  EXPECT_EQ(replaced->restricted_count, 0u);
  EXPECT_EQ(replaced->nodes.accounted_size(locked), (StorageSize{7, 7}));

  StorageTree restricted_root = folder_scan(R"(C:\locked)", {});
  // Node 4 is still the restricted folder here, because the first call returned a copy and did not
  // touch the tree.
  auto still = replace_subtree(tree, 4, finish(build(R"(C:\locked)", NodeKind::restricted(), {})));
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->restricted_count, 1u);
}

TEST(ReplaceSubtree, UnknownSpaceEndsUpLast) {
  // A graft leaves Unknown Space in the middle; a replacement puts it back at the end.
  StorageTree tree = scanned_drive();
  // The graft appends its file as node 7, behind Unknown Space, which stays at 6 of now 8 nodes.
  merge_elevated_top_ups(tree, 4, folder_scan(R"(C:\locked)", {file(0, R"(C:\locked\x)", 7, 7)}));
  ASSERT_TRUE(reaccount_tree(tree));
  ASSERT_NE(*tree.unknown_space_id + 1, tree.nodes.size());
  // Emptying C:\a drops two files, so the copy has 6 nodes and Unknown Space becomes node 5, both
  // the highest id and the root's last child.
  auto replaced = replace_subtree(tree, 1, folder_scan(R"(C:\a)", {}));
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->unknown_space_id, replaced->nodes.size() - 1);
  EXPECT_EQ(replaced->nodes.last_child(0), replaced->unknown_space_id);
}

// All replacements go into one copy, so hard links are counted across the new branches and the
// untouched rest together.
TEST(ReplaceSubtrees, SeveralBranchesInOneCopyCountAHardLinkOnce) {
  // C:\a's fresh scan holds a hard link of C:\z.txt: the file keeps one owner.
  StorageTree tree = finish(
      build(R"(C:\)", NodeKind::drive(),
            {folder(0, R"(C:\a)"), file(1, R"(C:\a\one)", 10, 10),
             node(0, R"(C:\locked)", NodeKind::restricted()), file(0, R"(C:\z.txt)", 5, 5, 9)},
            standard_rules()),
      standard_rules(), VolumeUsage{1000, FileSystemKind::Ntfs});
  StorageTree fresh_a = folder_scan(R"(C:\a)", {file(0, R"(C:\a\link)", 5, 5, 9)});
  StorageTree fresh_locked = folder_scan(R"(C:\locked)", {file(0, R"(C:\locked\x)", 7, 7)});
  // Targets are ids of the source tree and are given here in descending order. The result still
  // follows the tree's own order, with C:\a before C:\locked.
  const SubtreeReplacement both[] = {{3, &fresh_locked}, {1, &fresh_a}};
  auto replaced = replace_subtrees(tree, both);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  const StorageNodes& nodes = replaced->nodes;
  const char* order[] = {R"(C:\)",         R"(C:\a)",     R"(C:\a\link)", R"(C:\locked)",
                         R"(C:\locked\x)", R"(C:\z.txt)", R"(C:\Unknown Space)"};
  ASSERT_EQ(nodes.size(), std::size(order));
  for (NodeId id = 0; id < nodes.size(); ++id) EXPECT_EQ(nodes.path(id), order[id]);
  EXPECT_EQ(replaced->restricted_count, 0u);
  EXPECT_EQ(nodes.accounted_size(0).logical_bytes, 12u);  // 5 once, 7
  // Nodes 1 and 5 are C:\a and C:\z.txt, the two places that hold a path of the linked file.
  // Testing their sum proves that its 5 bytes are charged once without fixing which path owns
  // them.
  EXPECT_EQ(nodes.accounted_size(1).logical_bytes + nodes.accounted_size(5).logical_bytes, 5u);

  // Every target is checked before anything is copied.
  const SubtreeReplacement one_wrong[] = {{1, &fresh_a}, {3, &fresh_a}};
  ASSERT_FALSE(replace_subtrees(tree, one_wrong).has_value());
  EXPECT_EQ(replace_subtrees(tree, one_wrong).error(), StorageTreeError::path_mismatch());
}

// Linux trees can be far deeper than any call stack allows.
TEST(ReplaceSubtree, DeepChainsAreCopiedWithoutRecursion) {
  constexpr int kDepth = 200000;
  StorageTreeBuilder builder = new_storage_tree("r", NodeKind::folder());
  // One node is added per level, so a node's id equals its level and level - 1 is its parent. The
  // last level is the only file, and its size of 3 and 4 bytes has to travel up through all 200000
  // levels to reach the root.
  for (int level = 1; level <= kDepth; ++level) {
    TreeEntry entry;
    entry.path = "x" + std::to_string(level) + "y";  // never continues its parent's path
    entry.kind = level == kDepth ? NodeKind::file() : NodeKind::folder();
    if (level == kDepth) entry.measured_size = StorageSize{3, 4};
    ASSERT_TRUE(add_entry(builder, level - 1, std::move(entry)));
  }
  StorageTree tree = finish(std::move(builder));
  EXPECT_EQ(tree.nodes.accounted_size(0), (StorageSize{3, 4}));
  // The tree is both the target and the replacement, so the copy must only read from its sources.
  // Replacing the root sends the whole chain through the copy.
  auto replaced = replace_subtree(tree, 0, tree);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->nodes.size(), tree.nodes.size());
  EXPECT_EQ(replaced->nodes.accounted_size(0), (StorageSize{3, 4}));
}

// The first elevated tree is a drive like the target, so its path decides. The second spells the
// root as c: without a slash and is refused for its kind, not for its path.
TEST(MergeElevatedFullTree, RootsMustMatch) {
  StorageTree tree = scanned_drive();
  auto other = merge_elevated_full_tree(tree, finish(build(R"(D:\)", NodeKind::drive(), {})));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), R"(elevated root D:\ does not match C:\)");
  auto kind = merge_elevated_full_tree(tree, folder_scan(R"(c:)", {}));
  ASSERT_FALSE(kind.has_value());
  EXPECT_EQ(kind.error().message(), "elevated root kind Folder does not match Drive");
}

TEST(MergeElevatedFullTree, UnknownSpaceMustBeLast) {
  // The top-up puts a node behind Unknown Space, so the elevated tree no longer ends with it. The
  // full merge refuses such a tree, whereas replace_subtree accepts one and moves the node to the
  // end.
  StorageTree elevated = scanned_drive();
  merge_elevated_top_ups(elevated, 4,
                         folder_scan(R"(C:\locked)", {file(0, R"(C:\locked\x)", 1, 1)}));
  auto merged = merge_elevated_full_tree(scanned_drive(), std::move(elevated));
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error(), ElevatedMergeError::unknown_space_not_final());
}

TEST(MergeElevatedFullTree, KeepsTheElevatedNodesUnderTheTreesRules) {
  StorageTree tree = scanned_drive();
  // The prefix in the root path does not prevent the match with C:\, and the merged nodes keep it
  // in their paths.
  StorageTree elevated =
      finish(build(R"(\\?\C:\)", NodeKind::drive(),
                   {folder(0, R"(\\?\C:\Windows)"), file(1, R"(\\?\C:\Windows\w)", 300, 300)},
                   std::nullopt),
             RiskRules{}, VolumeUsage{2000, FileSystemKind::Ntfs});
  auto merged = merge_elevated_full_tree(tree, std::move(elevated));
  ASSERT_TRUE(merged.has_value());
  EXPECT_TRUE(merged->includes_administrator_measurements);
  // Rules come from the first tree, which is why the file under Windows is Protected although the
  // elevated tree was finished with empty rules.
  EXPECT_EQ(merged->risk_rules, tree.risk_rules);
  const StorageNodes& nodes = merged->nodes;
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes.path(2), R"(\\?\C:\Windows\w)");
  EXPECT_EQ(nodes.own_risk(2), RiskLevel::Protected);
  EXPECT_EQ(merged->unknown_space_id, 3u);
  // The used bytes come from the elevated tree, 2000 - 300 = 1700. This is the opposite of
  // replacing the root with replace_subtree, where the tree's own usage of 1000 stays in force.
  EXPECT_EQ(nodes.accounted_size(3), (StorageSize{0, 1700}));
  EXPECT_EQ(children_of(nodes, 0), (std::vector<NodeId>{1, 3}));
}

// A top-up keeps existing ids: node 4 changes from restricted to folder where it stands, and its
// new descendants go to the end of the list.
TEST(MergeElevatedTopUps, TheGraftKeepsItsPlace) {
  StorageTree tree = scanned_drive();
  NodeId unknown = *tree.unknown_space_id;
  // Equals 7, the id the first appended node will get. The graft becomes inner at 7, its file at 8
  // and g at 9, so the children of node 4 are 7 and 9.
  std::size_t before = tree.nodes.size();
  StorageTree elevated = folder_scan(
      R"(C:\locked)", {folder(0, R"(C:\locked\inner)"), file(1, R"(C:\locked\inner\f)", 40, 40),
                       file(0, R"(C:\locked\g)", 2, 2)});
  merge_elevated_top_ups(tree, 4, elevated);
  const StorageNodes& nodes = tree.nodes;
  EXPECT_EQ(nodes.kind(4), NodeKind::folder());
  EXPECT_EQ(nodes.path(4), R"(C:\locked)");
  // The root's children keep their order and Unknown Space keeps id 6, even though it is no longer
  // the highest.
  EXPECT_EQ(children_of(nodes, 0), (std::vector<NodeId>{1, 4, 5, unknown}));
  EXPECT_EQ(children_of(nodes, 4), (std::vector<NodeId>{before, before + 2}));
  EXPECT_EQ(nodes.path(before + 1), R"(C:\locked\inner\f)");
  EXPECT_EQ(nodes.parent(before + 1), before);
  EXPECT_EQ(tree.unknown_space_id, unknown);
  // Sizes and the restricted count are brought up to date here. The measured total is 10 + 20 + 42
  // + 5 = 77, so Unknown Space shrinks from 965 to 923.
  ASSERT_TRUE(reaccount_tree(tree));
  EXPECT_EQ(nodes.accounted_size(4), (StorageSize{42, 42}));
  EXPECT_EQ(nodes.accounted_size(unknown), (StorageSize{0, 1000 - 77}));
  EXPECT_EQ(tree.restricted_count, 0u);
}

TEST(MergeElevatedTopUps, CopiesCarryNoHardLinkUntilReaccounted) {
  StorageTree tree = finish(
      build(R"(C:\)", NodeKind::drive(),
            {file(0, R"(C:\b.txt)", 8, 8, 1), node(0, R"(C:\locked)", NodeKind::restricted())}));
  StorageTree elevated = finish(
      build(R"(C:\locked)", NodeKind::folder(),
            {file(0, R"(C:\locked\a.txt)", 8, 8, 1), file(0, R"(C:\locked\c.txt)", 8, 8, 1)}));
  // Precondition: both elevated files share one identity, so they are linked before the graft.
  // That makes the missing links on nodes 3 and 4 afterwards meaningful.
  ASSERT_TRUE(elevated.nodes.hard_link(1).has_value());
  merge_elevated_top_ups(tree, 2, elevated);
  EXPECT_FALSE(tree.nodes.hard_link(3).has_value());
  EXPECT_FALSE(tree.nodes.hard_link(4).has_value());
  EXPECT_EQ(tree.nodes.accounted_size(4), StorageSize{});  // copied as the elevated tree had it
  ASSERT_TRUE(reaccount_tree(tree));
  // Three paths of one file now; c:\b.txt sorts first and owns it.
  for (NodeId id : {1, 3, 4}) EXPECT_EQ(tree.nodes.hard_link(id), (HardLinkInfo{1, 3})) << id;
  EXPECT_EQ(tree.nodes.accounted_size(0), (StorageSize{8, 8}));
  EXPECT_EQ(tree.nodes.accounted_size(2), StorageSize{});
}

// A list keeps the volume serial its identities share once and any other one beside the
// records. Identities, the stamp in the file id's high half included, must come through both
// merges exactly, whichever serial either list shares, and only equal ones meet as hard links.
TEST(MergeElevatedTopUps, IdentitiesOfAnyVolumeCarryOverExactly) {
  // The helper writes the inode to the first eight bytes of the file id, so a stamp at index 12
  // leaves it intact and sits in the high half.
  auto stamped = [](std::uint64_t inode, std::uint64_t volume, std::uint8_t stamp) {
    FileIdentity id = testing::identity(inode, volume);
    id.file_id[12] = stamp;
    return id;
  };
  const FileIdentity drive = stamped(1, 7, 0x10);
  const FileIdentity z = stamped(2, 7, 0xAB);
  const FileIdentity z_on_nine = stamped(2, 9, 0xAB);
  const FileIdentity z_reused = stamped(2, 7, 0xCD);  // the same inode given to another file
  const FileIdentity locked = stamped(3, 7, 0x20);
  const FileIdentity inner = stamped(4, 9, 0x30);
  struct Added {
    std::string path;
    NodeKind kind;
    std::optional<FileIdentity> identity;
  };
  auto tree_of = [](std::string root, NodeKind kind, const FileIdentity& root_identity,
                    const std::vector<Added>& entries) {
    StorageTreeBuilder builder =
        enable_accounting(new_storage_tree(std::move(root), kind), RiskRules{});
    set_root_identity(builder, root_identity);
    for (const Added& added : entries) {
      TreeEntry entry;
      entry.path = added.path;
      entry.kind = added.kind;
      if (added.kind == NodeKind::file()) entry.measured_size = StorageSize{8, 8};
      entry.identity = added.identity;
      // EXPECT_ is required here, because ASSERT_ returns without a value and cannot be used in a
      // lambda that returns a tree.
      EXPECT_TRUE(add_entry(builder, 0, std::move(entry)));
    }
    return finish(std::move(builder));
  };
  // Hides the file() helper within this test, since the entries here need full identities rather
  // than a file number on volume 7.
  const NodeKind file = NodeKind::file();
  StorageTree tree =
      tree_of(R"(C:\)", NodeKind::drive(), drive,
              {{R"(C:\z.txt)", file, z}, {R"(C:\locked)", NodeKind::restricted(), std::nullopt}});
  // The elevated list's first identity is on volume 9, so that is the serial it shares.
  StorageTree elevated = tree_of(R"(C:\locked)", NodeKind::folder(), locked,
                                 {{R"(C:\locked\nine)", file, z_on_nine},
                                  {R"(C:\locked\reused)", file, z_reused},
                                  {R"(C:\locked\seven)", file, z},
                                  {R"(C:\locked\inner)", NodeKind::folder(), inner}});
  merge_elevated_top_ups(tree, 2, elevated);
  ASSERT_TRUE(reaccount_tree(tree));
  // Node 2 already holds the graft, and the same branch now replaces it. The two results should
  // therefore agree, and one table can check both.
  auto replaced = replace_subtree(tree, 2, elevated);
  ASSERT_TRUE(replaced.has_value());

  for (const StorageTree* merged : {&tree, &*replaced}) {
    const StorageNodes& nodes = merged->nodes;
    struct Case {
      const char* path;
      FileIdentity identity;
      bool hard_linked;
    };
    // C:\locked started without an identity and takes the one of the elevated root. nine differs
    // from z.txt in volume only and reused in stamp only, so neither may link to it; seven matches
    // in full.
    const Case cases[] = {
        {R"(C:\)", drive, false},
        {R"(C:\z.txt)", z, true},
        {R"(C:\locked)", locked, false},
        {R"(C:\locked\nine)", z_on_nine, false},
        {R"(C:\locked\reused)", z_reused, false},
        {R"(C:\locked\seven)", z, true},
        {R"(C:\locked\inner)", inner, false},
    };
    for (const Case& c : cases) {
      auto id = find_path(nodes, c.path);
      ASSERT_TRUE(id.has_value()) << c.path;
      EXPECT_EQ(nodes.identity(*id), c.identity) << c.path;
      EXPECT_EQ(nodes.hard_link(*id).has_value(), c.hard_linked) << c.path;
    }
    // z.txt and seven together count 8, nine and reused 8 each, which makes 24 instead of 32.
    EXPECT_EQ(nodes.accounted_size(0), (StorageSize{24, 24}));  // four files, one link
  }
}

// A top-up detaches the old children of its target without removing them from the list. Nodes 2
// and 3 stay as unlinked entries, and the new path of node 1 must not leak into theirs.
TEST(MergeElevatedTopUps, FormerChildrenKeepTheirPaths) {
  StorageTree tree = scanned_drive();
  merge_elevated_top_ups(tree, 1, folder_scan(R"(C:\b)", {}));
  EXPECT_EQ(tree.nodes.path(1), R"(C:\b)");
  EXPECT_EQ(tree.nodes.path(2), R"(C:\a\one)");
  EXPECT_EQ(tree.nodes.child_count(1), 0u);
}

}  // namespace
}  // namespace tallowbee::storage
