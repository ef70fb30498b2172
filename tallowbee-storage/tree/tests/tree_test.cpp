/*
 * Pins down the basic model: what a new tree contains, when volume usage is present, how kinds,
 * flags and errors print, and how paths are stored. Trees are built through the shared helpers or
 * directly with new_storage_tree, then read back by node id. The death tests at the end break a
 * precondition on purpose and expect the process to stop with a given text, in contrast to the
 * errors that are returned as values and whose messages are checked here too.
 */
#include "tallowbee/storage/tree.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tree_test_support.h"

namespace tallowbee::storage {
namespace {

using testing::build;
using testing::file;
using testing::finish;
using testing::folder;

// Prints through the type's stream operator, so the tests check the same text that a failed
// expectation would show.
template <typename T>
std::string debug(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(NewStorageTree, HoldsOnlyItsRoot) {
  for (NodeKind kind : {NodeKind::drive(), NodeKind::folder()}) {
    StorageTreeBuilder builder = new_storage_tree(R"(C:\)", kind);
    const StorageNodes& nodes = builder.nodes();
    ASSERT_EQ(nodes.size(), 1u);
    StorageNode root = nodes.node(0);
    // Only path and kind are set. Comparing whole nodes therefore also checks that every other
    // field of a new root has its default value.
    StorageNode expected;
    expected.path = R"(C:\)";
    expected.kind = kind;
    EXPECT_EQ(root, expected) << root;
    EXPECT_FALSE(builder.accounting().has_value());
    EXPECT_FALSE(builder.file_system().has_value());
  }
}

// Being a drive is not enough: the second tree has a drive root but was finished without usage and
// still reports none.
TEST(StorageTreeVolumeUsage, OnlyForTreesFinishedWithUsage) {
  StorageTree folder_scan = finish(build(R"(C:\Data)", NodeKind::folder(), {}));
  EXPECT_EQ(storage_tree_volume_usage(folder_scan), std::nullopt);
  StorageTree drive_without = finish(build(R"(C:\)", NodeKind::drive(), {}));
  EXPECT_EQ(storage_tree_volume_usage(drive_without), std::nullopt);
  StorageTree drive =
      finish(build(R"(C:\)", NodeKind::drive(), {}), {}, VolumeUsage{500, FileSystemKind::ReFs});
  EXPECT_EQ(storage_tree_volume_usage(drive), (VolumeUsage{500, FileSystemKind::ReFs}));
}

// The surrogate kind takes part in equality, so a junction and a symbolic link differ although
// both are name surrogates.
TEST(NodeKind, EqualityAndDebugForm) {
  EXPECT_EQ(debug(NodeKind::name_surrogate(NameSurrogateKind::VolumeMountPoint)),
            "NameSurrogate(VolumeMountPoint)");
  EXPECT_EQ(debug(NodeKind::unknown_space()), "UnknownSpace");
  EXPECT_EQ(NodeKind::name_surrogate(NameSurrogateKind::Junction),
            NodeKind::name_surrogate(NameSurrogateKind::Junction));
  EXPECT_NE(NodeKind::name_surrogate(NameSurrogateKind::Junction),
            NodeKind::name_surrogate(NameSurrogateKind::SymbolicLink));
  EXPECT_NE(NodeKind::drive(), NodeKind::folder());
}

TEST(EntryFlags, EightIsDeduplicatedContent) {
  // Only bit 3 is set, so the other three flags must read as false.
  EntryFlags flags(8);
  EXPECT_TRUE(flags.deduplicated());
  EXPECT_FALSE(flags.cloud_only() || flags.compressed() || flags.sparse());
  // Bits above the lowest four are dropped on construction: 0xFF becomes 0x0F.
  EXPECT_EQ(EntryFlags(0xFF).bits(), 0x0F);
  EXPECT_EQ(debug(EntryFlags(5)), "EntryFlags(5)");
}

// The texts are compared exactly, so any change of wording fails here. Errors that wrap a build
// error pass its message through without adding to it.
TEST(ModelErrors, MessagesAreTheSystemsTexts) {
  struct Case {
    // Each message is held as a string of its own because message() is called on a temporary
    // error. The expected texts are literals and can be plain views.
    std::string message;
    std::string_view expected;
  };
  const Case cases[] = {
      {StorageTreeBuildError::unknown_parent(4).message(), "node 4 does not exist"},
      {StorageTreeBuildError::parent_cannot_have_children(12).message(),
       "node 12 cannot have children"},
      {StorageTreeBuildError::volume_usage_requires_drive().message(),
       "volume usage can only be applied to a Drive scan"},
      {StorageTreeBuildError::size_overflow(3).message(), "size overflow at node 3"},
      {StorageTreeError::unknown_target(9).message(), "node 9 does not exist"},
      {StorageTreeError::not_a_container(2).message(), "node 2 is not a container"},
      {StorageTreeError::path_mismatch().message(), "replacement root path does not match target"},
      {StorageTreeError::root_kind_mismatch().message(),
       "replacement root kind does not match target"},
      {StorageTreeError::build(StorageTreeBuildError::size_overflow(0)).message(),
       "size overflow at node 0"},
      {ElevatedMergeError::result_repeated(R"(C:\X)").message(),
       R"(elevated result repeated C:\X)"},
      {ElevatedMergeError::result_not_restricted(R"(C:\X)").message(),
       R"(elevated result does not match a Restricted path: C:\X)"},
      {ElevatedMergeError::elevated_root_mismatch(R"(C:\)", R"(D:\)").message(),
       R"(elevated root D:\ does not match C:\)"},
      {ElevatedMergeError::elevated_root_kind_mismatch(NodeKind::drive(), NodeKind::folder())
           .message(),
       "elevated root kind Folder does not match Drive"},
      {ElevatedMergeError::top_up_root_not_folder(R"(C:\X)").message(),
       R"(elevated top-up root must be a folder: C:\X)"},
      {ElevatedMergeError::unknown_space_not_final().message(),
       "Unknown Space is not the final node in the Scan"},
      {ElevatedMergeError::build(StorageTreeBuildError::size_overflow(7)).message(),
       "size overflow at node 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected);
}

// Each node keeps the path text it was given, whether or not it continues its parent's path.
TEST(StorageNodes, PathsAreKeptExactly) {
  // Children are added in list order after the root, so entry n becomes node n and a parent id can
  // only point to an earlier line. Users is 1 and Ann is 2.
  StorageTreeBuilder builder = build(R"(C:\)", NodeKind::drive(),
                                     {
                                         folder(0, R"(C:\Users)"),
                                         folder(1, R"(C:\Users\Ann)"),
                                         file(2, R"(C:\Users\Ann\notes.txt)", 1, 1),
                                         file(2, R"(\\?\C:\Users\Ann\long.txt)", 1, 1),
                                         file(1, R"(C:\UsersX)", 1, 1),
                                         file(1, R"(C:\Users)", 1, 1),
                                         file(0, "", 1, 1),
                                         file(1, "relative\\name", 1, 1),
                                     });
  const StorageNodes& nodes = builder.nodes();
  // The hard cases are paths that look related to their parent but are not below it: C:\UsersX
  // shares the parent's letters without a separator, the second C:\Users equals its parent, and
  // one path is empty. Storage that shares text between parent and child must still return each
  // one unchanged.
  const char* expected[] = {R"(C:\)",
                            R"(C:\Users)",
                            R"(C:\Users\Ann)",
                            R"(C:\Users\Ann\notes.txt)",
                            R"(\\?\C:\Users\Ann\long.txt)",
                            R"(C:\UsersX)",
                            R"(C:\Users)",
                            "",
                            "relative\\name"};
  ASSERT_EQ(nodes.size(), std::size(expected));
  for (NodeId id = 0; id < nodes.size(); ++id) {
    EXPECT_EQ(nodes.path(id), expected[id]) << id;
    // The length is available separately and has to agree with the text, including 0 for the empty
    // path.
    EXPECT_EQ(nodes.path_size(id), std::string_view(expected[id]).size()) << id;
  }
}

// The top-up edits the copy in place, renaming node 1 and adding node 2. If the two trees shared
// storage, the original would show C:\B or a third node.
TEST(StorageTree, CopiesAreDeep) {
  StorageTree tree = finish(build(R"(C:\)", NodeKind::drive(), {folder(0, R"(C:\A)")}));
  StorageTree copy = tree;
  StorageTree graft = finish(build(R"(C:\B)", NodeKind::folder(), {file(0, R"(C:\B\f)", 5, 5)}));
  merge_elevated_top_ups(copy, 1, graft);
  EXPECT_EQ(tree.nodes.size(), 2u);
  EXPECT_EQ(tree.nodes.path(1), R"(C:\A)");
  EXPECT_EQ(copy.nodes.path(1), R"(C:\B)");
  EXPECT_EQ(copy.nodes.path(2), R"(C:\B\f)");
}

using ModelDeathTest = ::testing::Test;

// EXPECT_DEATH runs each block in a child process and matches the text against its error output,
// so no block affects the next. Commas in a block must stand inside parentheses, or the
// preprocessor would take them as macro argument separators.
TEST(ModelDeathTest, BrokenInvariantsStopWithTheirTexts) {
  EXPECT_DEATH(
      {
        StorageTreeBuilder builder =
            build(R"(C:\)", NodeKind::drive(), {folder(0, R"(C:\A)")}, std::nullopt);
        builder = enable_accounting(std::move(builder), {});
      },
      "enable accounting before adding entries");
  EXPECT_DEATH(
      {
        StorageTree tree = finish(build(R"(C:\)", NodeKind::drive(), {}));
        tree.root_id = 5;
        (void)reaccount_tree(tree);
      },
      "a StorageTree always has its root");
  EXPECT_DEATH(
      {
        StorageTree tree = finish(build(R"(C:\)", NodeKind::drive(), {}));
        StorageTree replacement = tree;
        replacement.root_id = 3;
        (void)replace_subtree(tree, 0, replacement);
      },
      "a StorageTree always has its root");
  EXPECT_DEATH(
      {
        StorageTree tree = finish(build(R"(C:\)", NodeKind::drive(), {}));
        StorageTree elevated = tree;
        elevated.root_id = 1;
        (void)merge_elevated_full_tree(tree, elevated);
      },
      "a StorageTree always has its root");
}

// Marking and grafting take bare node ids and return no error for a bad one, so a wrong id stops
// the process.
TEST(ModelDeathTest, MarkingAndGraftingCheckTheirNodes) {
  EXPECT_DEATH(
      {
        StorageTreeBuilder builder = build(R"(C:\)", NodeKind::drive(), {folder(0, R"(C:\A)")});
        mark_restricted(builder, 0);
      },
      "a marked node has no children");
  EXPECT_DEATH(
      {
        StorageTreeBuilder builder = build(R"(C:\)", NodeKind::drive(), {});
        mark_volume_mount_point(builder, 1);
      },
      "a marked node belongs to its tree");
  EXPECT_DEATH(
      {
        StorageTree tree = finish(build(R"(C:\)", NodeKind::drive(), {}));
        StorageTree graft = finish(build(R"(C:\A)", NodeKind::folder(), {}));
        merge_elevated_top_ups(tree, 1, graft);
      },
      "a top-up target belongs to its tree");
}

}  // namespace
}  // namespace tallowbee::storage
