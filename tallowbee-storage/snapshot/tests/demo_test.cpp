/*
 * Checks how ids and per-node metadata survive when a tree is replaced by a rebuilt one whose
 * nodes are numbered differently: ids are translated through a map or resolved by path, and
 * metadata is copied the same two ways. A separate test covers removing scans from a table. In the
 * trees built here the root is node 0 and the entries are numbered from 1 in list order, so the
 * expected ids can be read off those lists.
 */
#include "tallowbee/storage/demo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tree_test_support.h"

namespace tallowbee::storage {
namespace {

using testing::build;
using testing::file;
using testing::finish;
using testing::folder;

// forget_demo_scans accepts a table of this local type, so it needs these two fields and not one
// particular scan class.
struct DemoScan {
  std::string drive_id;
  std::string root_path;
};

TEST(ForgetDemoScans, ExactDriveAndNormalizedRoot) {
  struct Case {
    std::string drive_id;
    std::string path;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"demo-c", R"(C:\)", {"folder", "other-drive"}},
      {"demo-c", "c:", {"folder", "other-drive"}},
      {"demo-c", R"(\\?\C:\)", {"folder", "other-drive"}},
      {"demo-c", R"(c:\users)", {"other-drive", "root"}},
      {"DEMO-C", R"(C:\)", {"folder", "other-drive", "root"}},
  };
  for (const Case& c : cases) {
    std::unordered_map<std::string, DemoScan> table = {
        {"root", {"demo-c", R"(C:\)"}},
        {"folder", {"demo-c", R"(C:\Users)"}},
        {"other-drive", {"demo-d", R"(C:\)"}},
    };
    forget_demo_scans(table, c.drive_id, normalize_windows_path(c.path));
    std::vector<std::string> left;
    for (const auto& entry : table) left.push_back(entry.first);
    // An unordered_map has no fixed iteration order, so the keys are sorted, and each expected
    // list above must be in sorted order too.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left) << c.drive_id << " " << c.path;
  }
}

TEST(MapNodeIds, KeepsOrderAndRepetitions) {
  const std::vector<NodeId> ids{5, 9, 5};
  // Node 9 has no translation and drops out, while both 5s become 1.
  EXPECT_EQ(map_node_ids(ids, {{5, 1}}), (std::vector<NodeId>{1, 1}));
  EXPECT_TRUE(map_node_ids(ids, {}).empty());
}

TEST(CopyDemoMetadataById, CarriesIndependentCopiesOfTranslatedNodes) {
  const DemoMetadataMap old_metadata = {{2, {"Access is denied.", 10, true}}, {3, {std::nullopt, 20, false}}};
  DemoMetadataMap new_metadata = {{7, {std::nullopt, 1, false}}};
  // Node 2 becomes 7 and replaces the entry already there; node 3 has no translation, so the size
  // stays 1.
  copy_demo_metadata_by_id(old_metadata, {{2, 7}}, new_metadata);
  ASSERT_EQ(new_metadata.size(), 1u);
  new_metadata.at(7).deletion_failure->append("!");
  EXPECT_EQ(new_metadata.at(7).deletion_failure, "Access is denied.!");
  EXPECT_EQ(old_metadata.at(2).deletion_failure, "Access is denied.");
}

TEST(PathHelpers, MatchNormalizedPaths) {
  // The old tree has two folders that normalize alike; the new one is numbered differently.
  const StorageTree old_tree = finish(build(
      R"(C:\)", NodeKind::drive(),
      {folder(0, R"(C:\Data)"), folder(0, R"(C:\DATA)"), file(1, R"(C:\Data\gone.txt)", 1, 1)}));
  const StorageTree new_tree =
      finish(build(R"(C:\)", NodeKind::drive(), {file(0, R"(C:\new.txt)", 1, 1), folder(0, R"(c:\data)")}));

  const std::vector<NodeId> basket{2, 1, 3, 4, 0};
  // Old folders 1 and 2 both resolve to new node 2. Node 3 is gone, 4 was never in the old tree,
  // and the root stays 0.
  EXPECT_EQ(resolve_paths_to_nodes(basket, old_tree, new_tree), (std::vector<NodeId>{2, 2, 0}));

  const DemoMetadataMap old_metadata = {{1, {"failed", 5, false}}, {3, {std::nullopt, 6, true}}};
  DemoMetadataMap new_metadata;
  copy_demo_metadata_by_path(new_tree.nodes, old_tree, old_metadata, new_metadata);
  EXPECT_EQ(new_metadata, (DemoMetadataMap{{2, {"failed", 5, false}}}));
}

// A rescan keeps the basket's items, never a sibling whose name differs only in letter case:
// the exact spelling first, else only the same item renamed in case (its identity kept).
TEST(PathHelpers, ACaseVariantSiblingNeverTakesAnItemsPlace) {
  const StorageTree old_tree =
      finish(build(R"(C:\)", NodeKind::drive(),
                   {folder(0, R"(C:\Data)"), folder(0, R"(C:\DATA)"),
                    file(0, R"(C:\a.txt)", 1, 1, 5), file(0, R"(C:\b.txt)", 1, 1, 6)}));
  const StorageTree new_tree =
      finish(build(R"(C:\)", NodeKind::drive(),
                   {folder(0, R"(C:\DATA)"), folder(0, R"(C:\Data)"),
                    file(0, R"(C:\A.txt)", 1, 1, 9), file(0, R"(C:\B.TXT)", 1, 1, 6)}));
  const std::vector<NodeId> basket{2, 1, 3, 4};
  // Old 3 (a.txt) finds only A.txt, whose last argument is 9 and not 5, so it drops out. Old 4
  // (b.txt) finds B.TXT with the same 6 and resolves.
  EXPECT_EQ(resolve_paths_to_nodes(basket, old_tree, new_tree), (std::vector<NodeId>{1, 2, 4}));
}

// Each node of a rebuilt tree keeps its own metadata, a simulated failure above all, and
// never takes that of a sibling whose name differs only in letter case.
TEST(PathHelpers, MetadataGoesToTheExactSpellingFirst) {
  const auto tree = [] {
    return finish(build(R"(C:\)", NodeKind::drive(),
                        {file(0, R"(C:\report.txt)", 1, 1), file(0, R"(C:\Report.txt)", 1, 1)}));
  };
  const StorageTree old_tree = tree();
  const DemoMetadataMap old_metadata = {{1, {"The file is in use", 5, false}},
                                        {2, {std::nullopt, 6, true}}};
  DemoMetadataMap new_metadata;
  // The temporary tree lives until the end of this statement, so its nodes stay valid during the
  // copy.
  copy_demo_metadata_by_path(tree().nodes, old_tree, old_metadata, new_metadata);
  EXPECT_EQ(new_metadata, old_metadata);
}

}  // namespace
}  // namespace tallowbee::storage
