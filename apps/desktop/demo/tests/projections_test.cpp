/*
 * Checks how a scan's tree is turned into what the user sees: pages of a folder's children, a
 * hierarchy cut off at a fixed depth, and single items. Small hand-made scans pin down paging,
 * folding, sorting and depth, where exact numbers matter; the full demo world serves for search,
 * restricted folders, deletion and flags. Node ids follow the order of creation, with 0 as the
 * root, and the tests rely on that. Small children fold into one group row unless a query asks for
 * them to be expanded.
 */
#include "tallowbee/demo/projections.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "demo_fixture.h"
#include "tallowbee/demo/basket.h"
#include "tallowbee/demo/scans.h"

namespace tallowbee::demo {
namespace {

using storage::ChildrenQuery;
using storage::ChildrenSort;
using storage::SortDirection;
using testing::fixture_scan;
using testing::world_with;

// Sorts by size, largest first, unless told otherwise. Grouping stays on, so tests that count or
// order single files must set expand_smaller_items.
ChildrenQuery query(ChildrenSort sort = ChildrenSort::Size,
                    SortDirection direction = SortDirection::Descending) {
  ChildrenQuery q;
  q.sort = sort;
  q.direction = direction;
  q.page_size = 100;
  return q;
}

// Flattens a page into strings so that one comparison covers both order and folding. A group
// appears as its item count in brackets, so 100 folded files give "[100]".
std::vector<std::string> row_names(const storage::ChildrenPage& page) {
  std::vector<std::string> names;
  for (const auto& row : page.items) {
    if (const auto* item = std::get_if<storage::SnapshotItem>(&row)) {
      names.push_back(item->name);
    } else {
      names.push_back("[" + std::to_string(std::get<storage::SmallerItemsGroup>(row).item_count) + "]");
    }
  }
  return names;
}

TEST(DemoProjections, PageSizeIsCheckedFirst) {
  const DemoWorld world;
  // The two values just outside the range of 1 to 1000. The scan does not exist either, so getting
  // the size message proves which check runs first.
  for (std::uint64_t size : {0u, 1001u}) {
    ChildrenQuery q = query();
    q.page_size = size;
    EXPECT_EQ(demo_children_page(world, "no-such-scan", 0, q).error().message(),
              "page size must be between 1 and 1000, got " + std::to_string(size));
  }
  EXPECT_EQ(demo_children_page(world, "no-such-scan", 0, query()).error().message(),
            "Scan `no-such-scan` does not exist");
}

TEST(DemoProjections, PagesBeyondTheEndAreEmptyAndKeepTheTotal) {
  DemoWorld world = world_with(fixture_scan({{0, R"(X:\a)", false, 10}, {0, R"(X:\b)", false, 20},
                                             {0, R"(X:\c)", false, 30}}));
  ChildrenQuery q = query();
  q.page_size = 2;
  q.page = 1;
  auto second = demo_children_page(world, "fixture-scan", 0, q);
  ASSERT_TRUE(second);
  // Pages count from 0. By size the order is c, b, a, so page 0 takes c and b and page 1 is left
  // with a.
  EXPECT_EQ(row_names(*second), (std::vector<std::string>{"a"}));
  // Page 5 would start at row 10 of 3. For the largest page number the product with the page size
  // no longer fits 64 bits, and the answer must still be an empty page.
  for (std::uint64_t page : {std::uint64_t{5}, UINT64_MAX}) {
    q.page = page;
    auto beyond = demo_children_page(world, "fixture-scan", 0, q);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->items.empty());
    EXPECT_EQ(beyond->total_items, 3u);
  }
}

TEST(DemoProjections, SmallChildrenFoldIntoOneGroupUnlessExpanded) {
  std::vector<testing::FixtureEntry> entries{{0, R"(X:\large.bin)", false, 1'000'000}};
  for (int i = 0; i < 100; ++i) entries.push_back({0, R"(X:\small-)" + std::to_string(i), false, 10});
  DemoWorld world = world_with(fixture_scan(entries));
  auto grouped = demo_children_page(world, "fixture-scan", 0, query());
  ASSERT_TRUE(grouped);
  // The total counts rows, not files: one large file plus one group.
  EXPECT_EQ(grouped->total_items, 2u);
  EXPECT_EQ(row_names(*grouped), (std::vector<std::string>{"large.bin", "[100]"}));
  const auto& group = std::get<storage::SmallerItemsGroup>(grouped->items[1]);
  EXPECT_EQ(group.size_on_disk_bytes, 1000u);
  EXPECT_EQ(group.parent_id, 0u);

  // The group keeps its place by name among the lower-cased names.
  auto by_name = demo_children_page(world, "fixture-scan", 0, query(ChildrenSort::Name));
  ASSERT_TRUE(by_name);
  // The default direction is descending, so the group sorts above "large.bin" by its own name. The
  // "[100]" is only the label made by row_names and plays no part in the order.
  EXPECT_EQ(row_names(*by_name), (std::vector<std::string>{"[100]", "large.bin"}));

  ChildrenQuery expanded = query();
  expanded.expand_smaller_items = true;
  // All 101 files are counted although the page holds at most 100 rows.
  EXPECT_EQ(demo_children_page(world, "fixture-scan", 0, expanded)->total_items, 101u);

  auto hierarchy = demo_scan_hierarchy(world, "fixture-scan", kDemoHierarchyDepth);
  ASSERT_TRUE(hierarchy);
  ASSERT_EQ(hierarchy->entries.size(), 2u);  // the root and the large file; the group stays shut
  // The group is still a row of the root; it just gets no entry of its own.
  EXPECT_EQ(hierarchy->entries[0].rows.size(), 2u);
}

TEST(DemoProjections, SortKeysAndTies) {
  // Entries get ids from 1 in this order, so parent 3 is Folder, whose size of 40 comes from the
  // file inside it. Modified times are 1000 plus the id, so README, with id 6, is the newest.
  DemoWorld world = world_with(fixture_scan({
      {0, R"(X:\b.iso)", false, 50},
      {0, R"(X:\a.zip)", false, 50},
      {0, R"(X:\Folder)", true},
      {3, R"(X:\Folder\inside.bin)", false, 40},
      {0, R"(X:\.hidden)", false, 45},
      {0, R"(X:\README)", false, 45},
  }));
  struct Case {
    ChildrenSort sort;
    SortDirection direction;
    std::vector<std::string> names;
  };
  // Equal sizes fall back to ascending name in both directions, so a.zip stays before b.iso. Names
  // compare without case, otherwise README and Folder would sort below b.iso. By type, folders
  // come first, and .hidden counts as having no extension, so it ties with README.
  const Case cases[] = {
      {ChildrenSort::Size, SortDirection::Descending, {"a.zip", "b.iso", ".hidden", "README", "Folder"}},
      {ChildrenSort::Size, SortDirection::Ascending, {"Folder", ".hidden", "README", "a.zip", "b.iso"}},
      {ChildrenSort::Name, SortDirection::Descending, {"README", "Folder", "b.iso", "a.zip", ".hidden"}},
      {ChildrenSort::ItemType, SortDirection::Ascending, {"Folder", ".hidden", "README", "b.iso", "a.zip"}},
      {ChildrenSort::Modified, SortDirection::Descending, {"README", ".hidden", "Folder", "a.zip", "b.iso"}},
  };
  for (const Case& c : cases) {
    ChildrenQuery q = query(c.sort, c.direction);
    q.expand_smaller_items = true;
    auto page = demo_children_page(world, "fixture-scan", 0, q);
    ASSERT_TRUE(page);
    EXPECT_EQ(row_names(*page), c.names) << static_cast<int>(c.sort) << static_cast<int>(c.direction);
  }
}

TEST(DemoProjections, SearchMatchesDirectChildrenOnly) {
  DemoWorld world = *build_demo_world(kDemoSeed);
  const std::string scan = start_demo_drive_scan(world, "demo-system")->scan_id;
  struct Case {
    NodeId folder;
    std::optional<std::string> search;
    std::uint64_t total;
  };
  // Search ignores case and surrounding white space, as the second row shows. The 82 children are
  // the 80 traces and two more files.
  const Case cases[] = {
      {18, "LOG", 80},           // the trace files of Small files
      {18, " trace-001.LOG ", 1},
      {18, "   ", 82},           // white space only is no search
      {15, "trace", 0},          // grandchildren are not searched
  };
  for (const Case& c : cases) {
    ChildrenQuery q = query();
    q.search = c.search;
    // Without this the small files would fold into a group and the totals would count rows instead
    // of matches.
    q.expand_smaller_items = true;
    auto page = demo_children_page(world, scan, c.folder, q);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->total_items, c.total) << c.search.value_or("");
  }
  // A file and an unknown id fail with different messages, so callers can tell them apart.
  EXPECT_EQ(demo_children_page(world, scan, 16, query()).error().message(), "node 16 is not a folder");
  EXPECT_EQ(demo_children_page(world, scan, 500, query()).error().message(), "node 500 does not exist");
}

TEST(DemoProjections, SystemVolumeInformationStaysARowAndASegment) {
  // Restricted and 0 bytes on both drives, among siblings that do fold.
  for (const char* drive : {"demo-system", "demo-workspace"}) {
    // Built anew for each drive, so neither pass sees the other's scan.
    DemoWorld world = *build_demo_world(kDemoSeed);
    const std::string scan = start_demo_drive_scan(world, drive)->scan_id;
    // Grouping is left on deliberately: an empty folder would be the first to fold, and the
    // restricted one must not.
    auto page = demo_children_page(world, scan, 0, query());
    ASSERT_TRUE(page) << drive;
    const auto names = row_names(*page);
    EXPECT_NE(std::ranges::find(names, "System Volume Information"), names.end()) << drive;

    auto hierarchy = demo_scan_hierarchy(world, scan, kDemoHierarchyDepth);
    ASSERT_TRUE(hierarchy) << drive;
    const auto& root_rows = hierarchy->entries[0].rows;
    // Hierarchy rows carry a node id, so the kind is looked up in the scan's tree. A group row
    // does not count as a match.
    EXPECT_TRUE(std::ranges::any_of(root_rows, [&](const storage::ProjectedRow& row) {
      const auto* child = std::get_if<storage::ProjectedChild>(&row);
      return child && world.scans.at(scan).tree.nodes.kind(child->id) == storage::NodeKind::restricted();
    })) << drive;
  }
}

TEST(DemoProjections, TheHierarchyStopsAtItsDepth) {
  // Eight nested levels, each the parent of the next, with a file at the bottom. The path starts
  // without a backslash because each step adds its own.
  std::vector<testing::FixtureEntry> chain;
  std::string path = R"(X:)";
  for (NodeId id = 1; id <= 8; ++id) {
    path += R"(\level)" + std::to_string(id);
    chain.push_back({id - 1, path, id < 8, 100});
  }
  DemoWorld world = world_with(fixture_scan(chain));
  auto hierarchy = demo_scan_hierarchy(world, "fixture-scan", kDemoHierarchyDepth);
  ASSERT_TRUE(hierarchy);
  ASSERT_EQ(hierarchy->entries.size(), 7u);  // depths 0 to 6
  EXPECT_EQ(hierarchy->entries.back().item.id, 6u);
  // Level 6 does have a child, but at the last depth its rows are left out; level 5 still lists
  // it.
  EXPECT_TRUE(hierarchy->entries.back().rows.empty());
  EXPECT_EQ(hierarchy->entries[5].rows.size(), 1u);
}

TEST(DemoProjections, DeletedNodesLeaveSizesCountsAndStatuses) {
  DemoWorld world = *build_demo_world(kDemoSeed);
  const std::string scan = start_demo_drive_scan(world, "demo-workspace")->scan_id;
  // Both items are copied before the deletion, as the final check compares sizes from before and
  // after.
  const auto root_before = *demo_item(world, scan, 0);
  const auto before = *demo_item(world, scan, 12);  // D:\Diagnostics
  EXPECT_TRUE(before.contains.stale);
  const auto child = *demo_item(world, scan, 13);
  EXPECT_TRUE(child.stale);
  // The contains flags describe what lies below a node, not the node itself: the child is stale,
  // and only its parent reports containing something stale.
  EXPECT_EQ(child.contains, storage::ContainedFlags{});

  world.scans.at(scan).basket = {13};
  ASSERT_TRUE(delete_demo_basket(world, scan));
  const auto after = *demo_item(world, scan, 12);
  EXPECT_EQ(after.size, storage::StorageSize{});
  EXPECT_EQ(after.child_count, 0u);
  EXPECT_EQ(after.contains, storage::ContainedFlags{});
  EXPECT_EQ(demo_item(world, scan, 13).error().message(), "node 13 does not exist");
  auto hierarchy = demo_scan_hierarchy(world, scan, kDemoHierarchyDepth);
  for (const auto& entry : hierarchy->entries) EXPECT_NE(entry.item.id, 13u);
  // Node 13 was all that node 12 held, so the root must shrink by the full former size of node 12.
  EXPECT_EQ(demo_item(world, scan, 0)->size.size_on_disk_bytes,
            root_before.size.size_on_disk_bytes - before.size.size_on_disk_bytes);
}

TEST(DemoProjections, ItemsCarryNamesFlagsAndRisks) {
  DemoWorld world = *build_demo_world(kDemoSeed);
  const std::string scan = start_demo_drive_scan(world, "demo-workspace")->scan_id;
  const auto root = *demo_item(world, scan, 0);
  EXPECT_EQ(root.name, R"(D:\)");
  EXPECT_TRUE(root.contains.cloud_only);
  EXPECT_TRUE(root.contains.restricted);
  EXPECT_TRUE(root.contains.managed);
  const auto footage = *demo_item(world, scan, 3);
  EXPECT_EQ(footage.name, "conference-footage.mp4");
  EXPECT_TRUE(footage.cloud_only);
  // A cloud-only file keeps its logical size of 60 GiB while taking 64 KiB on disk. The ull suffix
  // matters, since 60 shifted by 30 does not fit 32 bits.
  EXPECT_EQ(footage.size, (storage::StorageSize{60ull << 30, 64 * 1024}));
  EXPECT_EQ(footage.parent, 1u);
  // Only the part after the last dot counts, so "archive.tar.gz" gives "gz" and a trailing dot
  // gives nothing. A folder ignores its name and has rank 0, which places it before files.
  EXPECT_EQ(type_sort_key(storage::NodeKind::file(), "archive.tar.gz"), (DemoTypeKey{1, "gz"}));
  EXPECT_EQ(type_sort_key(storage::NodeKind::file(), "trailing."), (DemoTypeKey{1, ""}));
  EXPECT_EQ(type_sort_key(storage::NodeKind::folder(), "a.zip"), (DemoTypeKey{0, ""}));
}

}  // namespace
}  // namespace tallowbee::demo
