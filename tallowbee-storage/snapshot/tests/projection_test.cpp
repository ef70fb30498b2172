/*
 * Checks how the children of a scanned folder become rows: they are filtered, searched, sorted,
 * partly merged into one group row and cut into pages. Later tests cover the views that span
 * several folders, namely the pages of the largest folders and the levels of the overview. Small
 * trees are built from entry lists and the results are compared by name or node id. The root is
 * node 0, entries are numbered from 1 in list order, and an Unknown Space node follows them when
 * the volume reports more used bytes than were measured.
 */
#include "tallowbee/storage/projection.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tree_test_support.h"

namespace tallowbee::storage {
namespace {

using testing::build;
using testing::Entry;
using testing::file;
using testing::finish;
using testing::folder;
using testing::kGiB;
using testing::node;

// Serves the cases in which a sum or a product would leave the 64-bit range.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const NodeKind kLink = NodeKind::name_surrogate(NameSurrogateKind::SymbolicLink);

// The times are indexed by node id, so the first one belongs to the root and not to the first
// entry. With a usage, finish adds the Unknown Space node for used bytes that the entries do not
// account for.
ScanSnapshot snapshot_of(const std::string& root, NodeKind kind, const std::vector<Entry>& entries,
                         std::vector<std::uint64_t> times = {},
                         std::optional<VolumeUsage> usage = std::nullopt) {
  return build_scan_snapshot(finish(build(root, kind, entries), {}, usage), std::move(times));
}

// A folder scan of C:\F whose children are files of the given sizes on disk.
ScanSnapshot folder_of_files(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  std::vector<Entry> entries;
  // The n-th pair becomes node n, which lets tests refer to a child by its position. Both sizes of
  // the file get the same value.
  for (const auto& [name, size] : files) entries.push_back(file(0, R"(C:\F\)" + name, size, size));
  return snapshot_of(R"(C:\F)", NodeKind::folder(), entries);
}

// An expanded query lists each child on a row of its own; otherwise small or surplus children
// share a group row. The page size of 100 exceeds the child counts used in these tests, so a page
// holds all rows unless a test sets a smaller one.
ChildrenQuery query(ChildrenSort sort = ChildrenSort::Size,
                    SortDirection direction = SortDirection::Descending, bool expanded = false) {
  ChildrenQuery q;
  q.sort = sort;
  q.direction = direction;
  q.page_size = 100;
  q.expand_smaller_items = expanded;
  return q;
}

// Item names, and "[group N]" for the group row.
std::vector<std::string> row_names(const std::vector<ChildRow>& rows) {
  std::vector<std::string> names;
  for (const ChildRow& row : rows) {
    if (const auto* item = std::get_if<SnapshotItem>(&row)) {
      names.push_back(item->name);
    } else {
      names.push_back("[group " + std::to_string(std::get<SmallerItemsGroup>(row).item_count) + "]");
    }
  }
  return names;
}

ChildrenPage page_of(const ScanSnapshot& snapshot, const ChildrenQuery& q, NodeId folder = 0,
                     std::uint64_t limit = 64) {
  auto page = folder_children_page(snapshot, folder, q, limit);
  // The streamed message is evaluated only if the expectation fails, so error() is not called on a
  // valid page. A failure here does not end the test; the caller goes on with an empty page.
  EXPECT_TRUE(page.has_value()) << page.error().message();
  return page.value_or(ChildrenPage{});
}

std::vector<std::string> names_of_page(const ScanSnapshot& snapshot, const ChildrenQuery& q,
                                       std::uint64_t limit = 64) {
  return row_names(page_of(snapshot, q, 0, limit).items);
}

using Names = std::vector<std::string>;

// ---- Filter and categories -----------------------------------------------------------------

TEST(FileCategoryOfName, ByLastExtension) {
  struct Case {
    std::string_view name;
    std::optional<FileCategory> expected;
  };
  // Only the text after the last dot counts, without regard to ASCII case, so backup.tar.gz is
  // judged by gz. A name that starts with its only dot or ends in a dot has no extension. A whole
  // path is accepted too, and then its last component decides: C:\pics.png\.. yields nothing
  // although the folder before it ends in .png.
  const Case cases[] = {
      {"photo.JPG", FileCategory::Image},
      {"clip.Mp4", FileCategory::Video},
      {"backup.tar.gz", FileCategory::Archive},
      {"report.DocX", FileCategory::Document},
      {"song.mka", FileCategory::Audio},
      {"movie.mkv", FileCategory::Video},
      {R"(C:\Music\a.FLAC)", FileCategory::Audio},
      {"a.jpeg2", std::nullopt},
      {"notes.htm", std::nullopt},
      {".mp3", std::nullopt},
      {"README", std::nullopt},
      {"notes.", std::nullopt},
      {"photo.\xEF\xBD\x8A\xEF\xBD\x90\xEF\xBD\x87", std::nullopt},  // full-width jpg
      {"photo.\xED\xA0\x80", std::nullopt},                          // a lone surrogate
      {R"(C:\)", std::nullopt},
      {R"(C:\pics.png\..)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(file_category_of_name(c.name), c.expected) << c.name;
}

TEST(ChildrenFilterMatches, KindsAndCategories) {
  const NodeKind junction = NodeKind::name_surrogate(NameSurrogateKind::Junction);
  struct Case {
    std::string_view path;
    NodeKind kind;
    std::vector<ChildrenFilter> passes;
  };
  using F = ChildrenFilter;
  // The kind is weighed before the extension. A folder called shots.png is no image, and a
  // restricted locked.zip passes only All. Links and junctions count as files, so a link named
  // movie.mkv is also a video. Other takes the files whose name gives no category, such as .mp3.
  const Case cases[] = {
      {"song.mp3", NodeKind::file(), {F::All, F::Files, F::Audio}},
      {".mp3", NodeKind::file(), {F::All, F::Files, F::Other}},
      {"shots.png", NodeKind::folder(), {F::All, F::Folders}},
      {"D:", NodeKind::drive(), {F::All, F::Folders}},
      {"movie.mkv", kLink, {F::All, F::Files, F::Videos}},
      {"Backup", junction, {F::All, F::Files, F::Other}},
      {"locked.zip", NodeKind::restricted(), {F::All}},
      {"Unknown Space", NodeKind::unknown_space(), {F::All}},
      {"a.pdf", NodeKind::file(), {F::All, F::Files, F::Documents}},
      {"a.7z", NodeKind::file(), {F::All, F::Files, F::Archives}},
      {"a.webp", NodeKind::file(), {F::All, F::Files, F::Images}},
  };
  for (const Case& c : cases) {
    // Going through all the values 0 to 8 also checks that each filter missing from passes rejects
    // the item. A filter with a value above 8 would not be reached by this loop.
    for (std::uint8_t value = 0; value <= 8; ++value) {
      const auto filter = static_cast<ChildrenFilter>(value);
      const bool expected = std::find(c.passes.begin(), c.passes.end(), filter) != c.passes.end();
      EXPECT_EQ(children_filter_matches({std::nullopt, std::nullopt, filter}, c.path, c.kind, 0, 1),
                expected)
          << c.path << " filter " << int(value);
    }
  }
}

TEST(ChildrenFilterMatches, SizeAndTimeBounds) {
  struct Case {
    std::optional<std::uint64_t> minimum, before;
    std::uint64_t size, modified;
    bool expected;
  };
  // Both bounds include their own value: 4096 passes a minimum of 4096, and a time of 100 passes a
  // bound of 100. A modified time of 0 fails as soon as there is a time bound, even one of 0, but
  // passes when there is none.
  const Case cases[] = {
      {4096, std::nullopt, 4096, 0, true},
      {4096, std::nullopt, 4095, 0, false},
      {std::nullopt, 100, 0, 100, true},
      {std::nullopt, 100, 0, 101, false},
      {std::nullopt, 100, 0, 0, false},
      {std::nullopt, 0, 0, 0, false},
      {std::nullopt, 0, 0, 1, false},
      {std::nullopt, std::nullopt, 0, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(children_filter_matches({c.minimum, c.before, ChildrenFilter::All}, "d", NodeKind::folder(),
                                      c.size, c.modified),
              c.expected)
        << c.size << " " << c.modified;
  }
}

// ---- Smaller Items projection --------------------------------------------------------------

struct ProjectionCase {
  const char* name;
  std::vector<std::pair<std::string, std::uint64_t>> files;
  std::uint64_t total;
  std::uint64_t limit;
  Names rows;  // child names, "[group a,b,...]" with the members' names
};

std::string name_of(const StorageTree& tree, NodeId id) {
  return std::string(file_name_of_path(tree.nodes.path(id)));
}

// Group members are written in the order the projection returns them, so a comparison checks their
// order as well as which children were grouped.
Names projected_names(const StorageTree& tree, const std::vector<ProjectedRow>& rows) {
  Names names;
  for (const ProjectedRow& row : rows) {
    if (const auto* child = std::get_if<ProjectedChild>(&row)) {
      names.push_back(name_of(tree, child->id));
      continue;
    }
    const auto& group = std::get<ProjectedSmallerItems>(row);
    std::string text = "[group ";
    for (std::size_t i = 0; i < group.members.size(); ++i) {
      text += (i ? "," : "") + name_of(tree, group.members[i]);
    }
    names.push_back(text + "]");
  }
  return names;
}

// The leading zero makes the order by name equal the numeric order for up to 100 files; f100 would
// sort before f11.
std::vector<std::pair<std::string, std::uint64_t>> numbered(std::size_t count, std::uint64_t size) {
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (std::size_t i = 0; i < count; ++i) {
    files.emplace_back("f" + std::string(i < 10 ? "0" : "") + std::to_string(i), size);
  }
  return files;
}

TEST(ProjectSmallerItems, VisibleGroupedAndFolded) {
  Names ten;
  for (int i = 0; i < 10; ++i) ten.push_back("f0" + std::to_string(i));
  // A child is grouped when it is below 0.5 % of the total. Of 1011 bytes that is 5.055, so the
  // 5-byte files are grouped; of 2000 it is 10, so x with exactly 10 stays visible. If more rows
  // remain than the limit allows, the smallest children fold into the group as well. Limits below
  // 2 act as 2, enough for one child and the group: with 30, 20 and 10 bytes, a stays and b and c
  // form a group of 30, which follows the equally large a.
  const ProjectionCase cases[] = {
      {"half a percent", {{"big", 1000}, {"b5", 5}, {"a5", 5}, {"one", 1}}, 1011, 64,
       {"big", "[group a5,b5,one]"}},
      {"ten of ten percent", numbered(10, 100), 1000, 64, ten},
      {"total 0 shows all", {{"b", 0}, {"a", 0}}, 0, 64, {"a", "b"}},
      {"total 0 still folds", {{"c", 0}, {"b", 0}, {"a", 0}}, 0, 2, {"a", "[group b,c]"}},
      {"limit 0 is 2", {{"c", 10}, {"b", 20}, {"a", 30}}, 60, 0, {"a", "[group b,c]"}},
      {"limit 1 without folding", {{"b", 20}, {"a", 30}}, 50, 1, {"a", "b"}},
      {"equal sizes by path", {{"B", 50}, {"a", 50}}, 100, 64, {"a", "B"}},
      {"group after an equal child", {{"x", 10}, {"s1", 4}, {"s2", 6}}, 2000, 64,
       {"x", "[group s2,s1]"}},
      {"a group of one", {{"big", 999}, {"tiny", 1}}, 1000, 64, {"big", "[group tiny]"}},
      {"group among children", {{"a", 100}, {"b", 1}, {"c", 1}, {"d", 50}}, 400, 3,
       {"a", "d", "[group b,c]"}},
  };
  for (const ProjectionCase& c : cases) {
    std::vector<Entry> entries;
    for (const auto& [name, size] : c.files) entries.push_back(file(0, R"(C:\F\)" + name, size, size));
    const StorageTree tree = finish(build(R"(C:\F)", NodeKind::folder(), entries));
    std::vector<NodeId> ids;
    for (NodeId child : tree.nodes.children(0)) ids.push_back(child);
    // The projection takes its children as entries and not from the tree's own list, which is how
    // callers can hand over a filtered selection.
    auto rows = project_smaller_items(tree, 0, c.total, child_entries(tree, ids), c.limit);
    ASSERT_TRUE(rows.has_value()) << c.name;
    EXPECT_EQ(projected_names(tree, *rows), c.rows) << c.name;
  }
}

TEST(ProjectSmallerItems, SeventyVisibleChildrenWithLimit64) {
  ScanSnapshot snapshot = folder_of_files(numbered(70, 100));
  const StorageTree& tree = snapshot.tree;
  std::vector<NodeId> ids;
  for (NodeId child : tree.nodes.children(0)) ids.push_back(child);
  // Each file has about 1.4 % of 7000 bytes, so none is grouped for its size. The limit of 64
  // leaves room for 63 children, f00 to f62, and the group takes the other seven, f63 to f69.
  auto rows = project_smaller_items(tree, 0, 7000, child_entries(tree, ids), 64);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 64u);
  // The group's 700 bytes put it before every 100-byte child.
  const auto& group = std::get<ProjectedSmallerItems>(rows->front());
  EXPECT_EQ(group.members.size(), 7u);
  EXPECT_EQ(name_of(tree, group.members.front()), "f63");
  EXPECT_EQ(group.size, (StorageSize{700, 700}));
}

TEST(ProjectSmallerItems, UnknownSpaceIsNeverFolded) {
  // 1000 bytes measured of 1001 used: Unknown Space holds 1 byte on disk.
  StorageTree tree = finish(build(R"(C:\)", NodeKind::drive(),
                                  {file(0, R"(C:\b)", 1000, 1000), file(0, R"(C:\a)", 0, 0)}),
                            {}, VolumeUsage{1001, FileSystemKind::Ntfs});
  ASSERT_TRUE(tree.unknown_space_id.has_value());
  std::vector<NodeId> ids;
  for (NodeId child : tree.nodes.children(0)) ids.push_back(child);
  // The threshold is about 5 bytes, so Unknown Space with 1 byte would be grouped if it were an
  // ordinary child. Only a, with 0 bytes, is.
  auto rows = project_smaller_items(tree, 0, 1001, child_entries(tree, ids), 64);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(projected_names(tree, *rows), (Names{"b", "Unknown Space", "[group a]"}));
  // Folding stops once only Unknown Space is left visible.
  rows = project_smaller_items(tree, 0, 1001, child_entries(tree, ids), 2);
  ASSERT_TRUE(rows.has_value());
  // Three rows exceed the limit of 2, so b joins the existing group. The group now holds 1000
  // bytes and moves ahead of Unknown Space, with its members still ordered from large to small.
  EXPECT_EQ(projected_names(tree, *rows), (Names{"[group b,a]", "Unknown Space"}));
}

TEST(ProjectSmallerItems, RestrictedIsNeverFolded) {
  // A restricted folder's size is unknown, so its 0 bytes must not fold it out of reach.
  const NodeKind locked = NodeKind::restricted();
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::uint64_t total;
    std::uint64_t limit;
    Names rows;
  };
  // Restricted children keep their rows even where that breaks the limit: q and r beside the group
  // of a make three rows with a limit of 2. When there is nothing else to fold, as in the last
  // case, no empty group appears.
  const Case cases[] = {
      {"beside small siblings",
       {file(0, R"(C:\F\big)", 1000, 1000), file(0, R"(C:\F\tiny)", 1, 1), node(0, R"(C:\F\r)", locked)},
       1001, 64, {"big", "[group tiny]", "r"}},
      {"the limit folds only the others",
       {file(0, R"(C:\F\a)", 30, 30), file(0, R"(C:\F\b)", 20, 20), node(0, R"(C:\F\r)", locked)},
       50, 2, {"[group a,b]", "r"}},
      {"more restricted than the limit",
       {file(0, R"(C:\F\a)", 30, 30), node(0, R"(C:\F\q)", locked), node(0, R"(C:\F\r)", locked)},
       30, 2, {"[group a]", "q", "r"}},
      {"alone in an empty folder", {node(0, R"(C:\F\r)", locked)}, 0, 64, {"r"}},
  };
  for (const Case& c : cases) {
    const StorageTree tree = finish(build(R"(C:\F)", NodeKind::folder(), c.entries));
    std::vector<NodeId> ids;
    for (NodeId child : tree.nodes.children(0)) ids.push_back(child);
    auto rows = project_smaller_items(tree, 0, c.total, child_entries(tree, ids), c.limit);
    ASSERT_TRUE(rows.has_value()) << c.name;
    EXPECT_EQ(projected_names(tree, *rows), c.rows) << c.name;
  }
}

TEST(ProjectSmallerItems, SumsPastTheRangeOverflow) {
  const StorageTree tree = finish(build(R"(C:\F)", NodeKind::folder(),
                                        {file(0, R"(C:\F\a)", 1, 1), file(0, R"(C:\F\b)", 1, 1),
                                         file(0, R"(C:\F\c)", 1, 1)}));
  // Three huge children with a limit of 2: two of them fold and their sum passes the range.
  const std::uint64_t half = kMax / 2 + 1;
  // The entries are written by hand because their sizes, not the 1-byte sizes in the tree, are
  // what gets added. Each half is 2^63, so the two folded children sum to 2^64, one more than the
  // type can hold. The result must be an error and not a group whose size wrapped to 0.
  auto rows = project_smaller_items(tree, 0, kMax, {{1, 1, half}, {2, 1, half}, {3, 1, half}}, 2);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().message(), "Smaller Items size overflow");
}

// ---- Children pages ------------------------------------------------------------------------

TEST(FolderChildrenPage, RequestErrors) {
  const NodeKind junction = NodeKind::name_surrogate(NameSurrogateKind::Junction);
  ScanSnapshot snapshot = snapshot_of(
      R"(C:\)", NodeKind::drive(),
      {file(0, R"(C:\f)", 1, 1), node(0, R"(C:\l)", junction), node(0, R"(C:\r)", NodeKind::restricted())},
      {}, VolumeUsage{100, FileSystemKind::Ntfs});
  struct Case {
    NodeId folder;
    std::uint64_t page_size;
    ScanQueryError expected;
  };
  // The page size is checked before the folder, so node 99 with a page size of 0 reports the page
  // size. Valid sizes run from 1 to 1000. Nodes 1 to 4 exist but cannot be listed: a file, a
  // junction, a restricted folder and the node added for the unmeasured bytes.
  const Case cases[] = {
      {0, 0, ScanQueryError::invalid_page_size(0)},
      {0, 1001, ScanQueryError::invalid_page_size(1001)},
      {99, 0, ScanQueryError::invalid_page_size(0)},
      {99, 10, ScanQueryError::unknown_node(99)},
      {1, 10, ScanQueryError::not_a_container(1)},
      {2, 10, ScanQueryError::not_a_container(2)},
      {3, 10, ScanQueryError::not_a_container(3)},
      {4, 10, ScanQueryError::not_a_container(4)},  // Unknown Space
  };
  for (const Case& c : cases) {
    ChildrenQuery q = query();
    q.page_size = c.page_size;
    auto page = folder_children_page(snapshot, c.folder, q, 64);
    ASSERT_FALSE(page.has_value()) << c.folder << " " << c.page_size;
    EXPECT_EQ(page.error(), c.expected);
  }
  ChildrenQuery q = query();
  // The largest accepted page size, next to the rejected 1001 above.
  q.page_size = 1000;
  EXPECT_TRUE(folder_children_page(snapshot, 0, q, 64).has_value());
}

TEST(FolderChildrenPage, PagesInBothModes) {
  // Twelve children of equal size: all visible with a generous limit, so both modes list 12.
  ScanSnapshot snapshot = folder_of_files(numbered(12, 100));
  struct Case {
    std::uint64_t page;
    std::size_t rows;
    const char* first;
  };
  // A page past the end is empty but is no error, and the requested page number comes back
  // unchanged. The last case guards the arithmetic: kMax / 5 times the page size of 10 wraps to
  // 2^64 - 2, and adding another 10 for the end of the page wraps to 8.
  const Case cases[] = {{0, 10, "f00"}, {1, 2, "f10"}, {2, 0, ""}, {kMax / 5, 0, ""}};
  for (bool expanded : {true, false}) {
    for (const Case& c : cases) {
      ChildrenQuery q = query(ChildrenSort::Name, SortDirection::Ascending, expanded);
      q.page = c.page;
      q.page_size = 10;
      const ChildrenPage page = page_of(snapshot, q, 0, 100);
      EXPECT_EQ(page.total_items, 12u) << expanded << " page " << c.page;
      EXPECT_EQ(page.page, c.page);
      EXPECT_EQ(page.page_size, 10u);
      ASSERT_EQ(page.items.size(), c.rows) << expanded << " page " << c.page;
      if (c.rows > 0) {
        EXPECT_EQ(row_names(page.items).front(), c.first);
      }
    }
  }
}

TEST(FolderChildrenPage, Search) {
  ScanSnapshot snapshot = snapshot_of(
      R"(C:\Reports)", NodeKind::folder(),
      {file(0, R"(C:\Reports\Annual Report.pdf)", 100, 100), file(0, R"(C:\Reports\notes.txt)", 100, 100),
       file(0, R"(C:\Reports\Reports 2023.xlsx)", 100, 100)});
  struct Case {
    std::optional<std::string> search;
    Names expanded;
  };
  // The text is trimmed, including Unicode spaces, and matched without regard to case; blank text
  // is the same as no search. Only the child's own name is searched: Reports does not find
  // notes.txt, although that file lies in C:\Reports.
  const Case cases[] = {
      {std::nullopt, {"Annual Report.pdf", "notes.txt", "Reports 2023.xlsx"}},
      {" \t ", {"Annual Report.pdf", "notes.txt", "Reports 2023.xlsx"}},
      {"PDF", {"Annual Report.pdf"}},
      {"\u3000report\u00a0", {"Annual Report.pdf", "Reports 2023.xlsx"}},
      {"Reports", {"Reports 2023.xlsx"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    for (bool expanded : {true, false}) {
      ChildrenQuery q = query(ChildrenSort::Name, SortDirection::Ascending, expanded);
      q.search = c.search;
      const ChildrenPage page = page_of(snapshot, q);
      // One expected list serves both modes, since each file holds a third of the folder and none
      // is grouped.
      EXPECT_EQ(row_names(page.items), c.expanded) << c.search.value_or("(none)") << expanded;
      EXPECT_EQ(page.total_items, c.expanded.size());
    }
  }
}

TEST(FolderChildrenPage, TieOrdersOfTheTwoModes) {
  ScanSnapshot snapshot = folder_of_files({{"a.txt", 4096}, {"B.txt", 4096}});
  struct Case {
    bool expanded;
    SortDirection direction;
    Names expected;
  };
  // With equal sizes the expanded list compares normalized paths, where a comes before B. The
  // grouped list compares the raw names, where the capital B has the smaller byte value. The
  // direction reverses neither tie order.
  const Case cases[] = {
      {true, SortDirection::Ascending, {"a.txt", "B.txt"}},
      {true, SortDirection::Descending, {"a.txt", "B.txt"}},
      {false, SortDirection::Ascending, {"B.txt", "a.txt"}},
      {false, SortDirection::Descending, {"B.txt", "a.txt"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_of_page(snapshot, query(ChildrenSort::Size, c.direction, c.expanded)), c.expected)
        << c.expanded << int(c.direction);
  }
}

TEST(FolderChildrenPage, GroupRowKeys) {
  struct Case {
    const char* name;
    ChildrenSort sort;
    SortDirection direction;
    Names expected;
  };
  // Every sort places the group by its own key: "smaller items", rank 5, time 0.
  ScanSnapshot by_name = folder_of_files({{"zeta", 500}, {"report.pdf", 499}, {"tiny", 1}});
  // The 1-byte file is below 0.5 % of 1000 bytes and becomes the group. Sorted by name, the group
  // stands between r and z because its own key starts with s; the name tiny plays no part.
  EXPECT_EQ(names_of_page(by_name, query(ChildrenSort::Name, SortDirection::Ascending)),
            (Names{"report.pdf", "[group 1]", "zeta"}));
  EXPECT_EQ(names_of_page(by_name, query(ChildrenSort::Size, SortDirection::Descending)),
            (Names{"zeta", "report.pdf", "[group 1]"}));

  ScanSnapshot by_time = snapshot_of(
      R"(C:\F)", NodeKind::folder(),
      {file(0, R"(C:\F\x)", 500, 500), file(0, R"(C:\F\y)", 499, 499), file(0, R"(C:\F\z)", 1, 1)},
      {0, 5, 0, 7});
  // Only z is grouped. Its time of 7 would put it last, but the group counts as time 0 and so
  // comes before x with its 5. It ties with y, whose time is also 0, and the name then puts it
  // first.
  EXPECT_EQ(names_of_page(by_time, query(ChildrenSort::Modified, SortDirection::Ascending)),
            (Names{"[group 1]", "y", "x"}));

  // Zero sizes in a folder of zero bytes: all visible until the limit folds the last two.
  ScanSnapshot by_type = snapshot_of(
      R"(C:\F)", NodeKind::folder(),
      {folder(0, R"(C:\F\a)"), file(0, R"(C:\F\b)", 0, 0), node(0, R"(C:\F\c)", NodeKind::restricted()),
       node(0, R"(C:\F\d)", kLink), file(0, R"(C:\F\y)", 0, 0), file(0, R"(C:\F\z)", 0, 0)});
  // Six children must fit into five rows, so the group takes the last two in path order, y and z.
  // The restricted c could not be folded in any case.
  EXPECT_EQ(names_of_page(by_type, query(ChildrenSort::ItemType, SortDirection::Ascending), 5),
            (Names{"a", "b", "c", "d", "[group 2]"}));
  EXPECT_EQ(names_of_page(by_type, query(ChildrenSort::ItemType, SortDirection::Descending), 5),
            (Names{"[group 2]", "d", "c", "b", "a"}));
}

TEST(FolderChildrenPage, ExpandedItemTypeOrderWithUnknownSpace) {
  ScanSnapshot snapshot = snapshot_of(
      R"(C:\)", NodeKind::drive(),
      {node(0, R"(C:\d)", kLink), file(0, R"(C:\b)", 1, 1), node(0, R"(C:\c)", NodeKind::restricted()),
       folder(0, R"(C:\a)")},
      {}, VolumeUsage{100, FileSystemKind::Ntfs});
  // The entries are listed out of order on purpose, so the expected rows cannot come from the
  // order in the tree. Unknown Space sorts after the link.
  EXPECT_EQ(names_of_page(snapshot, query(ChildrenSort::ItemType, SortDirection::Ascending, true)),
            (Names{"a", "b", "c", "d", "Unknown Space"}));
}

TEST(FolderChildrenPage, RowLimitAndFilterBeforeGrouping) {
  ScanSnapshot seventy = folder_of_files(numbered(70, 100));
  // The same 70 files give 64 rows when grouped, as 63 children and the group, but 70 when
  // expanded, where the row limit does not apply.
  EXPECT_EQ(page_of(seventy, query()).total_items, 64u);
  EXPECT_EQ(page_of(seventy, query(ChildrenSort::Size, SortDirection::Descending, true)).total_items, 70u);

  // Only the images are kept; both are below 0.5 % of the folder's whole size.
  ScanSnapshot mixed = folder_of_files({{"big.bin", 1000}, {"a.jpg", 5}, {"b.jpg", 5}, {"c.txt", 1}});
  ChildrenQuery q = query();
  q.filter = ChildrenFilter::Images;
  const ChildrenPage page = page_of(mixed, q);
  ASSERT_EQ(page.items.size(), 1u);
  // The threshold stays 0.5 % of all 1011 bytes, about 5.06, so both 5-byte images are grouped.
  // Measured against the 10 bytes that pass the filter, each would hold half and stay visible. The
  // expected group belongs to folder 0 and has two items of 10 bytes together.
  EXPECT_EQ(std::get<SmallerItemsGroup>(page.items[0]), (SmallerItemsGroup{0, 2, 10, 10}));
  EXPECT_EQ(page.total_items, 1u);
}

TEST(FolderChildrenPage, NamesOutsideAsciiSortByTheirLowerCase) {
  ScanSnapshot snapshot = folder_of_files({{"\xC3\x89t\xC3\xA9", 1}, {"\xC3\xA9ta", 1}, {"Zed", 1}, {"eta", 1}});
  // By raw bytes Zed would precede eta, and the name with the capital accented letter would
  // precede its lower-case neighbour. In lower case both accented names start alike, and the third
  // letter decides: a plain a sorts before an accented e.
  EXPECT_EQ(names_of_page(snapshot, query(ChildrenSort::Name, SortDirection::Ascending, true)),
            (Names{"eta", "Zed", "\xC3\xA9ta", "\xC3\x89t\xC3\xA9"}));
}

TEST(FolderChildrenPage, ExpandedOrderIsTheOrderOfCompareScanNodes) {
  // Equal sizes everywhere, so every order falls back on the normalized paths. Some children
  // follow their folder after a "/", which a verbatim path keeps inside the name.
  const char* const names[] = {"b", "B", "a", "\xC3\x84", "\xC3\xA4", "\xCE\xA3\xCE\xB1",
                               "\xCF\x83\xCE\xB1", "z.", "10", "9", "a b", "a\xED\xA0\x80"};
  for (const std::string root : {R"(C:\F)", R"(C:\)", R"(\\srv\share)", R"(\\?\C:\F)", R"(\\srv)"}) {
    std::vector<Entry> entries;
    for (const char* name : names) {
      // A drive root already ends in a backslash, and a second one would change the path. The
      // names with a slash get a trailing ~ so that each differs from its backslash twin even
      // where both separators mean the same.
      entries.push_back(file(0, root + (root.ends_with('\\') ? "" : "\\") + name, 7, 7));
      entries.push_back(file(0, root + "/" + name + "~", 7, 7));
    }
    const ScanSnapshot snapshot = snapshot_of(root, NodeKind::folder(), entries);
    for (ChildrenSort sort : {ChildrenSort::Size, ChildrenSort::Name}) {
      for (SortDirection direction : {SortDirection::Ascending, SortDirection::Descending}) {
        std::vector<NodeId> expected;
        for (NodeId child : snapshot.tree.nodes.children(0)) expected.push_back(child);
        // The public comparison serves as the reference: sorting the tree's children with it must
        // give the very order of the page. A stable sort keeps children that compare equal in tree
        // order.
        std::stable_sort(expected.begin(), expected.end(), [&](NodeId a, NodeId b) {
          return compare_scan_nodes(snapshot, sort, direction, a, b);
        });
        std::vector<NodeId> listed;
        // The loop refers to a member of the returned page, which keeps that temporary alive until
        // the loop ends. An expanded page has no group row, so each row can be read as an item.
        for (const ChildRow& row : page_of(snapshot, query(sort, direction, true)).items) {
          listed.push_back(std::get<SnapshotItem>(row).id);
        }
        EXPECT_EQ(listed, expected) << root << " sort " << int(sort) << " direction " << int(direction);
      }
    }
  }
}

TEST(CompareScanNodes, TiesByNormalizedPathWhateverTheDirection) {
  ScanSnapshot snapshot = folder_of_files({{"B.txt", 10}, {"a.txt", 10}, {"c.txt", 20}});
  // Nodes 1 and 2 both have 10 bytes, so a.txt precedes B.txt in either direction. Node 3 with 20
  // bytes comes first in descending size, and the direction does turn the order around when the
  // keys differ.
  EXPECT_TRUE(compare_scan_nodes(snapshot, ChildrenSort::Size, SortDirection::Descending, 2, 1));
  EXPECT_TRUE(compare_scan_nodes(snapshot, ChildrenSort::Size, SortDirection::Ascending, 2, 1));
  EXPECT_TRUE(compare_scan_nodes(snapshot, ChildrenSort::Size, SortDirection::Descending, 3, 2));
  EXPECT_TRUE(compare_scan_nodes(snapshot, ChildrenSort::Name, SortDirection::Descending, 3, 1));
}

TEST(SortLiveChildren, StableByKeyThenRawName) {
  auto item = [](std::string name, std::uint64_t size) {
    SnapshotItem result;
    result.name = std::move(name);
    result.kind = NodeKind::file();
    result.size = {size, size};
    return ChildRow(result);
  };
  // The rows are made by hand, without a snapshot, so the sort can rely only on what the rows
  // themselves carry.
  std::vector<ChildRow> rows{item("a.txt", 4096), item("B.txt", 4096),
                             ChildRow(SmallerItemsGroup{0, 3, 9000, 9000}), item("c", 1)};
  ChildrenQuery q = query(ChildrenSort::Size, SortDirection::Descending);
  sort_live_children(q, rows);
  // The group takes part with its 9000 bytes. The two files of 4096 bytes tie and fall back on
  // their raw names, which puts the capital B first.
  EXPECT_EQ(row_names(rows), (Names{"[group 3]", "B.txt", "a.txt", "c"}));
  q.sort = ChildrenSort::Name;
  q.direction = SortDirection::Ascending;
  sort_live_children(q, rows);
  // This sort starts from the previous result, where B.txt stood before a.txt, so the new order
  // shows that names are compared in lower case. The group again sorts under s, after c.
  EXPECT_EQ(row_names(rows), (Names{"a.txt", "B.txt", "c", "[group 3]"}));
}

TEST(ChildrenSearchText, TrimsUnicodeWhiteSpaceAndLowerCases) {
  EXPECT_EQ(children_search_text(std::nullopt), std::nullopt);
  EXPECT_EQ(children_search_text(std::string("\u2003 \t")), std::nullopt);
  // Inner characters are kept and lowered one by one: the sharp s stays as it is and does not
  // become ss. Text made up only of white space counts as no search, like the line before.
  EXPECT_EQ(children_search_text(std::string("\u2003 Stra\u00dfE \u3000")), "stra\u00dfe");
}

// ---- Overview ------------------------------------------------------------------------------

// C:\ - Data - Deep - x
//     - f
//     - Unknown Space (drive used bytes above the measured size)
ScanSnapshot overview_fixture() {
  // Deep names its parent by number, so inserting an entry before Data would break the tree. The
  // files hold 900 of the 1000 used bytes, which leaves 100 for Unknown Space as node 5.
  return snapshot_of(R"(C:\)", NodeKind::drive(),
                     {folder(0, R"(C:\Data)"), folder(1, R"(C:\Data\Deep)"),
                      file(2, R"(C:\Data\Deep\x)", 600, 600), file(0, R"(C:\f)", 300, 300)},
                     {}, VolumeUsage{1000, FileSystemKind::Ntfs});
}

// Reduces each level to its node and number of segments, in the order of the levels, so a test can
// check both the traversal and where it stops.
std::vector<std::pair<NodeId, std::size_t>> level_shape(const ScanOverview& overview) {
  std::vector<std::pair<NodeId, std::size_t>> shape;
  for (const HierarchyLevel& level : overview.levels) shape.emplace_back(level.item.id, level.children.size());
  return shape;
}

// ---- Pages of the largest folders ----------------------------------------------------------

TEST(LargestFolderPages, LargestFirstWithinDepthAndSize) {
  // C:\W: Big 600 (Mid 500 (m 500), f 100), Small 60 (g 50, Tiny 10 (h 10)), Zero 0 (z 0), f 5.
  const ScanSnapshot snapshot = snapshot_of(
      R"(C:\W)", NodeKind::folder(),
      {folder(0, R"(C:\W\Big)"), folder(1, R"(C:\W\Big\Mid)"), file(2, R"(C:\W\Big\Mid\m)", 500, 500),
       file(1, R"(C:\W\Big\f)", 100, 100), folder(0, R"(C:\W\Small)"), file(5, R"(C:\W\Small\g)", 50, 50),
       folder(5, R"(C:\W\Small\Tiny)"), file(7, R"(C:\W\Small\Tiny\h)", 10, 10), folder(0, R"(C:\W\Zero)"),
       file(9, R"(C:\W\Zero\z)", 0, 0), file(0, R"(C:\W\f)", 5, 5)});
  // This local function hides the helper of the same name and returns the raw result. That lets
  // largest_folder_pages fetch its pages through it, and the loop below compares them with freshly
  // made ones.
  const FolderPageOf page_of = [&](NodeId folder) { return folder_children_page(snapshot, folder, query(), 64); };
  constexpr std::uint64_t kAll = 1 << 20;
  // The focus is the folder where the search for pages begins. The limits are, in order, the depth
  // below it, the total rows, the bytes of paths and, optionally, a divisor that sets the smallest
  // share a folder may have. With a row limit of 7 the pages of 0, 1 and 2 fit exactly (4 + 2 +
  // 1); with 6 the third no longer does. A focus that is a file or does not exist gives no pages.
  struct Case {
    NodeId focus;
    FolderPagesLimits limits;
    std::vector<NodeId> folders;  // of the pages, in order
  };
  // The pages hold 4 (the root: Big, Small, f and the group of Zero), 2, 1, 2 and 1 rows.
  const Case cases[] = {
      {0, {9, kAll, kAll}, {0, 1, 2, 5, 7}},
      {0, {1, kAll, kAll}, {0, 1, 5}},
      {0, {0, kAll, kAll}, {0}},
      {0, {9, 7, kAll}, {0, 1, 2}},
      {0, {9, 6, kAll}, {0, 1}},
      {0, {9, kAll, 0}, {}},
      // Of the root's 665 bytes, Tiny (10) is below a 50th and a 66th but not a 67th; Small
      // (60) is below a tenth, Big (600) below the whole.
      {0, {9, kAll, kAll, 50}, {0, 1, 2, 5}},
      {0, {9, kAll, kAll, 66}, {0, 1, 2, 5}},
      {0, {9, kAll, kAll, 67}, {0, 1, 2, 5, 7}},
      {0, {9, kAll, kAll, 10}, {0, 1, 2}},
      {0, {9, kAll, kAll, 1}, {0}},
      {5, {9, kAll, kAll}, {5, 7}},
      {11, {9, kAll, kAll}, {}},
      {99, {9, kAll, kAll}, {}},
  };
  for (const Case& c : cases) {
    std::vector<NodeId> folders;
    // For the share limit, 665 / 66 is about 10.08, so Tiny with 10 bytes is left out, while 665 /
    // 67 is about 9.93 and lets it in. A divisor of 10 asks for 66.5 bytes, more than the 60 of
    // Small.
    for (const ChildrenPage& page : largest_folder_pages(snapshot, c.focus, c.limits, page_of)) {
      EXPECT_EQ(page, page_of(page.parent_id).value());
      folders.push_back(page.parent_id);
    }
    EXPECT_EQ(folders, c.folders) << c.focus << " " << c.limits.depth << " " << c.limits.rows << " "
                                  << c.limits.path_bytes << " " << c.limits.share_divisor;
  }
}

TEST(ScanOverview, LevelsByDepth) {
  const ScanSnapshot snapshot = overview_fixture();
  using Shape = std::vector<std::pair<NodeId, std::size_t>>;
  struct Case {
    std::uint64_t depth;
    Shape shape;  // (node, segment count) in breadth-first order
  };
  // Nodes at the deepest level get a level of their own but no segments. Data therefore has 0
  // segments at depth 1 and 1 at depth 2, where Deep is in turn cut short. A depth beyond the
  // tree, such as 9, simply ends at the leaves.
  const Case cases[] = {
      {0, {{0, 0}}},
      {1, {{0, 3}, {1, 0}, {4, 0}, {5, 0}}},
      {2, {{0, 3}, {1, 1}, {4, 0}, {5, 0}, {2, 0}}},
      {9, {{0, 3}, {1, 1}, {4, 0}, {5, 0}, {2, 1}, {3, 0}}},
  };
  for (const Case& c : cases) {
    auto overview = scan_overview(snapshot, c.depth);
    ASSERT_TRUE(overview.has_value());
    EXPECT_EQ(level_shape(*overview), c.shape) << c.depth;
    EXPECT_EQ(overview->root_id, 0u);
  }
  auto overview = scan_overview(snapshot, 1);
  // The segments run from large to small: Data with 600 bytes, f with 300 and Unknown Space with
  // 100.
  EXPECT_EQ(overview->levels[0].children,
            (std::vector<OverviewSegment>{OverviewItemSegment{1}, OverviewItemSegment{4},
                                          OverviewItemSegment{5}}));
}

TEST(ScanOverview, FolderRootsExpandAndRestrictedChildrenStayLeaves) {
  ScanSnapshot snapshot = snapshot_of(
      R"(C:\Work)", NodeKind::folder(),
      {node(0, R"(C:\Work\locked)", NodeKind::restricted()), file(0, R"(C:\Work\a)", 10, 10)});
  auto overview = scan_overview(snapshot, 3);
  ASSERT_TRUE(overview.has_value());
  // The zero-byte restricted folder keeps its own segment, a leaf level; a scan of a folder
  // makes no offer.
  EXPECT_EQ(level_shape(*overview),
            (std::vector<std::pair<NodeId, std::size_t>>{{0, 2}, {2, 0}, {1, 0}}));
  // The restricted folder is node 1 but comes second, because its 0 bytes sort after the 10 of the
  // file.
  EXPECT_EQ(overview->levels[0].children[1], OverviewSegment(OverviewItemSegment{1}));
  EXPECT_EQ(overview->elevated_rescan_offer, std::nullopt);

  // The same holds when the restricted folder is the only child and the whole scan has no measured
  // bytes to take shares of.
  snapshot = snapshot_of(R"(C:\Work)", NodeKind::folder(),
                         {node(0, R"(C:\Work\locked)", NodeKind::restricted())});
  overview = scan_overview(snapshot, 3);
  ASSERT_TRUE(overview.has_value());
  EXPECT_EQ(level_shape(*overview), (std::vector<std::pair<NodeId, std::size_t>>{{0, 1}, {1, 0}}));
}

TEST(ScanOverview, ElevatedRescanOffer) {
  struct Case {
    std::uint64_t restricted_count;
    std::uint64_t unknown;  // bytes left unmeasured
    std::uint64_t used;
    bool offered;
  };
  // An offer needs restricted folders and enough unmeasured space. Of 500 GiB used, 11 GiB
  // unmeasured is enough and exactly 10 GiB is not, but the same 10 GiB is enough on a volume with
  // 150 GiB used, where it weighs more. The two largest cases check the arithmetic: 5 times the
  // last used value is 2^66 + 1, and if that wrapped to 1, a single GiB would look like a large
  // share.
  const Case cases[] = {
      {3, 11 * kGiB, 500 * kGiB, true},
      {3, 10 * kGiB, 500 * kGiB, false},
      {3, 10 * kGiB, 150 * kGiB, true},
      {0, 400 * kGiB, 500 * kGiB, false},
      {3, 0, 500 * kGiB, false},  // no Unknown Space node
      {3, kMax / 2, kMax, true},
      {3, kGiB, 0xCCCCCCCCCCCCCCCDull, false},  // 5 × used would wrap to 1
  };
  for (const Case& c : cases) {
    // The file's size on disk is the used space minus the wanted gap, so exactly the case's
    // unknown bytes are left over for Unknown Space.
    ScanSnapshot snapshot = snapshot_of(R"(C:\)", NodeKind::drive(),
                                        {file(0, R"(C:\f)", 1, c.used - c.unknown)}, {},
                                        VolumeUsage{c.used, FileSystemKind::Ntfs});
    // The count is set directly, so no restricted folders need to be built; the offer reads this
    // number and not the nodes.
    snapshot.tree.restricted_count = c.restricted_count;
    // Depth 0 yields just the root's level, which shows that the offer does not depend on how deep
    // the overview goes.
    auto overview = scan_overview(snapshot, 0);
    ASSERT_TRUE(overview.has_value());
    ASSERT_EQ(overview->levels.size(), 1u);
    EXPECT_EQ(overview->elevated_rescan_offer.has_value(), c.offered) << c.unknown << " " << c.used;
    if (c.offered) {
      EXPECT_EQ(overview->elevated_rescan_offer,
                (ElevatedRescanOffer{c.restricted_count, c.unknown}));
    }
  }
}

}  // namespace
}  // namespace tallowbee::storage
