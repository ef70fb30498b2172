/*
 * Exercises LiveScan as readers and a writer share it: a test fills the guarded state through
 * lock_for_update, mostly with a tree built here, then asks for a slice of children or a sorted
 * page and checks the answer or its error. Node ids follow insertion, with the root at 0, so
 * modified times are given by position. The lock tests use a second thread that sets a flag once
 * it holds the lock, so that the question comes during the hold. The paging tests cover how small
 * or surplus children fold into one group row and how long paths shrink a page.
 */
#include "tallowbee/scanner/live.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tallowbee::scanner {
namespace {

using namespace std::chrono_literals;
using storage::NodeKind;

storage::StorageTreeBuilder builder_with_files(std::string root, std::vector<std::string> names,
                                               NodeKind kind = NodeKind::folder()) {
  auto builder = storage::enable_accounting(storage::new_storage_tree(root, kind), {});
  for (const auto& name : names) {
    storage::TreeEntry entry;
    entry.path = root + (root.ends_with('\\') ? "" : "\\") + name;
    entry.measured_size = storage::StorageSize{100, 4096};
    EXPECT_TRUE(storage::add_entry(builder, 0, std::move(entry)));
  }
  return builder;
}

// The times outlast the blocks they grow in: read back across a block's end, and flattened
// to the finished tree's node count, padded with zeros or cut.
TEST(ModifiedTimes, ReadBackAcrossBlocksAndFlattenedToTheNodeCount) {
  // 65,539 entries: index 65,535 is the last of the first 65,536 and index 65,538 the last of all,
  // so the two reads fall on either side of that count.
  constexpr std::size_t kMany = (std::size_t{1} << 16) + 3;
  ModifiedTimes times;
  for (std::size_t i = 0; i < kMany; ++i) times.push_back(i * 7);
  ASSERT_EQ(times.size(), kMany);
  EXPECT_EQ(times[(std::size_t{1} << 16) - 1], ((std::size_t{1} << 16) - 1) * 7);
  EXPECT_EQ(times[kMany - 1], (kMany - 1) * 7);

  struct Case { std::size_t count; };
  // The exact count, five more (padded with five zeros), a cut to the first ten, and nothing.
  // take_flat consumes its object, so each case fills a fresh one.
  for (Case c : {Case{kMany}, Case{kMany + 5}, Case{10}, Case{0}}) {
    ModifiedTimes copy;
    for (std::size_t i = 0; i < kMany; ++i) copy.push_back(i * 7);
    std::vector<std::uint64_t> flat = std::move(copy).take_flat(c.count);
    ASSERT_EQ(flat.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(flat[i], i < kMany ? i * 7 : 0) << "at " << i << " of " << c.count;
    }
  }
}

TEST(LiveScan, ReadersAnswerBusyWhileTheWriterHoldsTheLock) {
  LiveScan live;
  live.lock_for_update()->tree = builder_with_files(R"(C:\r)", {"a"});
  std::atomic<bool> held = false;
  std::atomic<bool> answered = false;
  // The writer lets go only once the reader has answered (or after half a minute, so a reader
  // that waits for it fails instead of hanging): an answer at all means the reader gave up.
  std::thread writer([&] {
    auto guard = live.lock_for_update();
    held = true;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!answered && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
  });
  while (!held) std::this_thread::yield();
  auto started = std::chrono::steady_clock::now();
  auto answer = live.node_with_children(0, 0, 1);
  auto waited = std::chrono::steady_clock::now() - started;
  answered = true;
  writer.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ScanViewError::Busy);
  // The lower bound shows that the reader waits a while for the lock rather than giving up at the
  // first refusal.
  EXPECT_GE(waited, 10ms);
}

TEST(LiveScan, ReadersAnswerWhileAnotherReaderHoldsTheLock) {
  LiveScan live;
  live.lock_for_update()->tree = builder_with_files(R"(C:\r)", {"a"});
  std::atomic<bool> held = false;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    auto guard = live.lock_for_reading();
    held = true;
    while (!done) std::this_thread::sleep_for(1ms);
  });
  while (!held) std::this_thread::yield();
  auto answer = live.node_with_children(0, 0, 1);
  done = true;
  reader.join();
  // The streamed text is evaluated only if the check fails, so error() is not called on an answer
  // that holds a value.
  EXPECT_TRUE(answer.has_value()) << scan_view_error_name(answer.error());
}

TEST(LiveScan, APoisonedLockSendsReadersOnAndStopsWriters) {
  LiveScan live;
  try {
    // The guard is destroyed while the exception unwinds, and that poisons the lock: a reader then
    // gets NotReady, not Busy, and the next writer gets a ScanFault.
    auto guard = live.lock_for_update();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(live.node_with_children(0, 0, 1).error(), ScanViewError::NotReady);
  try {
    live.lock_for_update();
    FAIL() << "a writer must stop";
  } catch (const ScanFault& fault) {
    EXPECT_STREQ(fault.what(), "live Scan poisoned");
  }
}

TEST(LiveScan, LimitsAndReadiness) {
  LiveScan live;
  // The limit is checked before the tree: 129 and 0 are refused even though nothing has been
  // stored, while a limit of 1 gets as far as NotReady. Accepted limits run from 1 to 128.
  EXPECT_EQ(live.node_with_children(0, 0, 129).error(), ScanViewError::InvalidLimit);
  EXPECT_EQ(live.node_with_children(0, 0, 0).error(), ScanViewError::InvalidLimit);
  EXPECT_EQ(live.node_with_children(0, 0, 1).error(), ScanViewError::NotReady);
  live.lock_for_update()->tree = builder_with_files(R"(C:\r)", {"a"});
  EXPECT_EQ(live.node_with_children(2, 0, 1).error(), ScanViewError::UnknownNode);
  EXPECT_TRUE(live.node_with_children(1, 0, 128));
}

TEST(LiveScan, ChildrenSliceWithCompletenessAndTimes) {
  LiveScan live;
  {
    auto guard = live.lock_for_update();
    // Ids become 0 for the root, 1 and 2 for the files and 3 for sub; the root alone is marked as
    // listed.
    auto builder = builder_with_files(R"(C:\r)", {"f1", "f2"});
    storage::TreeEntry folder;
    folder.path = R"(C:\r\sub)";
    folder.kind = NodeKind::folder();
    ASSERT_TRUE(storage::add_entry(builder, 0, std::move(folder)));
    guard->tree = std::move(builder);
    guard->modified_times = {10, 11};  // shorter than the tree: the rest reads 0
    guard->revision = 5;
    guard->status = ScanState::Running;
    guard->listed_directories.insert(0);
  }
  // Offset 1 skips f1 and the limit of 5 exceeds what is left, so f2 and sub come back and
  // next_offset is 1 + 2 = 3. child_count still covers the three children.
  auto view = live.node_with_children(0, 1, 5);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->node.modified_at, 10u);
  EXPECT_TRUE(view->node.complete);
  EXPECT_EQ(view->node.child_count, 3u);
  EXPECT_EQ(view->node.size, (storage::StorageSize{200, 8192}));
  ASSERT_EQ(view->children.size(), 2u);
  EXPECT_EQ(view->children[0].path, R"(C:\r\f2)");
  EXPECT_EQ(view->children[0].modified_at, 0u);
  EXPECT_TRUE(view->children[0].complete);   // a file
  EXPECT_FALSE(view->children[1].complete);  // a folder not listed yet
  EXPECT_FALSE(view->has_more);
  EXPECT_EQ(view->next_offset, 3u);
  EXPECT_EQ(view->revision, 5u);
  EXPECT_EQ(view->node_count, 4u);
  EXPECT_EQ(view->status, ScanState::Running);
}

TEST(LiveScan, PathBudgetStopsTheSlice) {
  std::string root = "C:\\" + std::string(19'997, 'r');  // 20,000 bytes
  std::vector<std::string> names;
  for (char c = 'a'; c < 'a' + 10; ++c) names.push_back(std::string(9'999, c));  // paths of 30,000
  LiveScan live;
  live.lock_for_update()->tree = builder_with_files(root, names);
  auto view = live.node_with_children(0, 0, 128);
  ASSERT_TRUE(view);
  // Eight paths of 30,000 bytes make 240,000, or 260,000 with the root's own. The byte budget
  // leaves out the ninth although the limit is 128, and next_offset 8 lets the caller go on from
  // there.
  EXPECT_EQ(view->children.size(), 8u);
  EXPECT_TRUE(view->has_more);
  EXPECT_EQ(view->next_offset, 8u);
}

TEST(LiveScan, UnknownSpaceStaysHiddenUntilTheScanIsFinal) {
  auto builder = builder_with_files(R"(C:\)", {"a"}, NodeKind::drive());
  // The volume uses 10,000 bytes and the file accounts for 4096, so the remaining 5904 become an
  // extra node below the root.
  auto tree = storage::apply_volume_usage(std::move(builder), {},
                                          storage::VolumeUsage{10'000, storage::FileSystemKind::Ntfs});
  ASSERT_TRUE(tree && tree->unknown_space_id);
  LiveScan live;
  {
    auto guard = live.lock_for_update();
    // A finished tree is present, yet the state is Cancelled, so the answer leaves the extra node
    // out of the child count, the root's size, the rows and the node count.
    guard->finished_tree = *tree;
    guard->status = ScanState::Cancelled;
  }
  auto hidden = live.node_with_children(0, 0, 128);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->node.child_count, 1u);
  EXPECT_EQ(hidden->node.size.size_on_disk_bytes, 4096u);
  EXPECT_EQ(hidden->children.size(), 1u);
  EXPECT_EQ(hidden->node_count, 2u);

  // Called on the tree itself, without a LiveScan or its lock. With Completed the same tree shows
  // its three nodes and the root's full 10,000 bytes.
  auto shown = LiveScan::node_summary(*tree, 0, 0, 128, 3, 3, ScanState::Completed);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->node.child_count, 2u);
  EXPECT_EQ(shown->node.size.size_on_disk_bytes, 10'000u);
  EXPECT_EQ(shown->children.size(), 2u);
  EXPECT_EQ(shown->node_count, 3u);
  EXPECT_TRUE(shown->node.complete);
  EXPECT_EQ(LiveScan::node_summary(*tree, 3, 0, 1, 0, 0, ScanState::Completed).error(),
            ScanViewError::UnknownNode);
}

}  // namespace
}  // namespace tallowbee::scanner

namespace tallowbee::scanner {
namespace {

storage::TreeEntry file_entry(std::string path, std::uint64_t on_disk) {
  storage::TreeEntry entry;
  entry.path = std::move(path);
  entry.measured_size = storage::StorageSize{on_disk, on_disk};
  return entry;
}

storage::ChildrenQuery page_query(std::uint64_t page_size) {
  storage::ChildrenQuery query;
  query.page_size = page_size;
  return query;
}

// SmallChildrenJoinTheGroup checks this count before it looks into the group inside a loop, which
// would pass unnoticed if no group were there.
std::size_t group_rows(const storage::ChildrenPage& page) {
  std::size_t n = 0;
  for (const auto& row : page.items) n += std::holds_alternative<storage::SmallerItemsGroup>(row);
  return n;
}

TEST(LivePageSize, ShrinksWithThePathAndNeverExceeds128) {
  struct Case { std::uint64_t path_bytes, page_size, rows; };
  // A 40-byte path leaves room for 120 rows, so a request for 100 stands and one for 1000 is cut.
  // At 43,008 bytes two rows fit and one byte more leaves one, which is the floor: even UINT64_MAX
  // yields 1, so the calculation must not wrap.
  const Case cases[] = {{40, 100, 100}, {40, 1000, 120}, {0, 1000, 128}, {1000, 100, 51},
                        {43'008, 100, 2}, {43'009, 100, 1}, {UINT64_MAX, 100, 1}, {0, 5, 5}};
  for (const auto& c : cases) EXPECT_EQ(live_page_size(c.path_bytes, c.page_size), c.rows) << c.path_bytes;
}

TEST(LiveChildrenPage, ReadinessAndLimits) {
  LiveScan live;
  // Here readiness comes before the limit: a page size of 0 still answers NotReady while there is
  // no tree, the reverse of node_with_children. Once there is one, 0 and 1001 are refused.
  EXPECT_EQ(live.children_page(0, page_query(0)).error(), ScanViewError::NotReady);
  live.lock_for_update()->tree = builder_with_files(R"(C:\r)", {"a"});
  EXPECT_EQ(live.children_page(0, page_query(0)).error(), ScanViewError::InvalidLimit);
  EXPECT_EQ(live.children_page(0, page_query(1001)).error(), ScanViewError::InvalidLimit);
  EXPECT_EQ(live.children_page(9, page_query(10)).error(), ScanViewError::UnknownNode);

  auto file = live.children_page(1, page_query(10));  // a file: an empty page and its item
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->page.items.empty());
  EXPECT_EQ(file->page.total_items, 0u);
  EXPECT_EQ(file->folder.name, "a");
  EXPECT_EQ(file->folder.kind, NodeKind::file());
}

TEST(LiveChildrenPage, SmallChildrenJoinTheGroup) {
  LiveScan live;
  {
    auto builder = storage::enable_accounting(storage::new_storage_tree(R"(C:\r)", NodeKind::folder()), {});
    ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\small)", 4096)));
    ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\kept)", 8192)));
    // The three files add up to 1,048,576 bytes. small is 1/256 of that and is folded, kept is
    // 1/128 and stays a row of its own, so the cut lies between the two shares.
    ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\big)", 1'048'576 - 4096 - 8192)));
    live.lock_for_update()->tree = std::move(builder);
  }
  auto view = live.children_page(0, page_query(100));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->page.total_items, 3u);  // big, kept, and the group
  EXPECT_EQ(group_rows(view->page), 1u);
  for (const auto& row : view->page.items) {
    if (auto* g = std::get_if<storage::SmallerItemsGroup>(&row)) {
      EXPECT_EQ(g->item_count, 1u);
      EXPECT_EQ(g->size_on_disk_bytes, 4096u);
      EXPECT_EQ(g->parent_id, 0u);
    }
  }
  auto page1 = live.children_page(0, [] { auto q = page_query(100); q.page = 1; return q; }());
  ASSERT_TRUE(page1);
  EXPECT_TRUE(page1->page.items.empty());  // the group counts on later pages, but shows on page 0
  EXPECT_EQ(page1->page.total_items, 3u);

  auto expanded = live.children_page(0, [] { auto q = page_query(100); q.expand_smaller_items = true; return q; }());
  ASSERT_TRUE(expanded);
  // Three again, but now the three files themselves.
  EXPECT_EQ(expanded->page.total_items, 3u);
  EXPECT_EQ(group_rows(expanded->page), 0u);
}

TEST(LiveChildrenPage, RowLimitFoldsTheSmallestLargeChildren) {
  LiveScan live;
  std::vector<std::string> names;
  {
    auto builder = storage::enable_accounting(storage::new_storage_tree(R"(C:\r)", NodeKind::folder()), {});
    // Sizes run from 100,000 to 100,069, each about 1/70 of the folder, so none is small by share
    // and it is the row limit that folds them.
    for (int i = 0; i < 70; ++i) {
      ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\f)" + std::to_string(i), 100'000 + i)));
    }
    live.lock_for_update()->tree = std::move(builder);
  }
  auto view = live.children_page(0, page_query(100));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->page.page_size, 100u);
  // The limit is 64 rows with the group counted: the 63 largest files stay and the seven smallest,
  // f0 to f6, are folded, 700,021 bytes together. page_size still reports the 100 asked for.
  EXPECT_EQ(view->page.total_items, 64u);
  EXPECT_EQ(view->page.items.size(), 64u);
  for (const auto& row : view->page.items) {
    if (auto* g = std::get_if<storage::SmallerItemsGroup>(&row)) {
      EXPECT_EQ(g->item_count, 7u);
      EXPECT_EQ(g->size_on_disk_bytes, 7u * 100'000 + 0 + 1 + 2 + 3 + 4 + 5 + 6);
    }
  }
}

TEST(LiveChildrenPage, RestrictedFoldersNeverJoinTheGroup) {
  LiveScan live;
  {
    auto builder = storage::enable_accounting(storage::new_storage_tree(R"(C:\r)", NodeKind::folder()), {});
    ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\big)", 1'048'576)));
    ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\small)", 4096)));
    storage::TreeEntry locked;
    locked.path = R"(C:\r\locked)";
    locked.kind = NodeKind::folder();
    auto id = storage::add_entry(builder, 0, std::move(locked));
    ASSERT_TRUE(id);
    storage::mark_restricted(builder, *id);
    live.lock_for_update()->tree = std::move(builder);
  }
  struct Case { std::uint64_t page_size; std::vector<std::string> rows; };
  // A group is written as its item count in brackets. At 100 rows small alone is folded, [1]. With
  // two rows the locked folder takes one although it has no bytes, and the group takes the other
  // with big and small in it, [2].
  const Case cases[] = {
      {100, {"big", "locked", "[1]"}},  // small by size; locked has 0 bytes but stays
      {2, {"locked", "[2]"}},           // the row limit folds big, never locked
  };
  for (const auto& c : cases) {
    auto view = live.children_page(0, page_query(c.page_size));
    ASSERT_TRUE(view);
    std::vector<std::string> rows;
    for (const auto& row : view->page.items) {
      if (auto* g = std::get_if<storage::SmallerItemsGroup>(&row)) {
        rows.push_back("[" + std::to_string(g->item_count) + "]");
      } else {
        rows.push_back(std::get<storage::SnapshotItem>(row).name);
      }
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> expected = c.rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected) << c.page_size;
  }
}

// Restricted rows are never folded, so a grouped listing can outgrow one page. The group then
// takes its place in the order of the whole listing, as a stored page's does, and every page
// holds at most a page of rows; it does not ride along on page 0.
TEST(LiveChildrenPage, TheGroupTakesItsPlaceInAListingPastOnePage) {
  LiveScan live;
  {
    auto builder = storage::enable_accounting(storage::new_storage_tree(R"(C:\r)", NodeKind::folder()), {});
    ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\big)", 1'048'576)));
    ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\small)", 4096)));
    for (const char* name : {"ra", "rb", "rc"}) {
      storage::TreeEntry locked;
      locked.path = std::string(R"(C:\r\)") + name;
      locked.kind = NodeKind::folder();
      auto id = storage::add_entry(builder, 0, std::move(locked));
      ASSERT_TRUE(id);
      storage::mark_restricted(builder, *id);
    }
    live.lock_for_update()->tree = std::move(builder);
  }
  struct Case { storage::ChildrenSort sort; storage::SortDirection direction; std::vector<std::string> rows; };
  using storage::ChildrenSort;
  using storage::SortDirection;
  // The group holds big and small while the restricted folders have no bytes, so by size it leads
  // when descending and trails when ascending. Equal sizes keep ra, rb, rc in both directions,
  // whereas descending by name reverses them and moves the group from last to first.
  const Case cases[] = {
      {ChildrenSort::Size, SortDirection::Descending, {"[2]", "ra", "rb", "rc"}},
      {ChildrenSort::Size, SortDirection::Ascending, {"ra", "rb", "rc", "[2]"}},
      {ChildrenSort::Name, SortDirection::Ascending, {"ra", "rb", "rc", "[2]"}},
      {ChildrenSort::Name, SortDirection::Descending, {"[2]", "rc", "rb", "ra"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows;
    // Four rows fill pages 0 and 1; page 2 is asked for as well to show that nothing is repeated
    // past the end.
    for (std::uint64_t page = 0; page < 3; ++page) {
      auto query = page_query(2);  // the row limit of 2 folds big as well
      query.sort = c.sort;
      query.direction = c.direction;
      query.page = page;
      auto view = live.children_page(0, query);
      ASSERT_TRUE(view);
      EXPECT_EQ(view->page.total_items, 4u);
      EXPECT_LE(view->page.items.size(), 2u) << "page " << page;
      for (const auto& row : view->page.items) {
        if (auto* g = std::get_if<storage::SmallerItemsGroup>(&row)) {
          rows.push_back("[" + std::to_string(g->item_count) + "]");
        } else {
          rows.push_back(std::get<storage::SnapshotItem>(row).name);
        }
      }
    }
    EXPECT_EQ(rows, c.rows) << static_cast<int>(c.sort) << "/" << static_cast<int>(c.direction);
  }
}

TEST(LiveChildrenPage, ALongPathLeavesOnlyTheGroupRow) {
  std::string root = "C:\\" + std::string(43'006, 'p');  // 43,009 bytes
  LiveScan live;
  live.lock_for_update()->tree = builder_with_files(root, {"a", "b"});
  // At 43,009 bytes live_page_size gives one row. Each file is half of the folder and so not
  // small, but with one row to fill both go into the group.
  auto view = live.children_page(0, page_query(100));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->page.page_size, 1u);
  ASSERT_EQ(view->page.items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<storage::SmallerItemsGroup>(view->page.items[0]));
}

TEST(LiveChildrenPage, SearchFilterAndOrder) {
  LiveScan live;
  {
    auto builder = storage::enable_accounting(storage::new_storage_tree(R"(C:\r)", NodeKind::folder()), {});
    ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\Report.pdf)", 4096)));
    ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\report.txt)", 8192)));
    ASSERT_TRUE(storage::add_entry(builder, 0, file_entry(R"(C:\r\photo.jpg)", 4096)));
    storage::TreeEntry folder;
    folder.path = R"(C:\r\reports)";
    folder.kind = NodeKind::folder();
    ASSERT_TRUE(storage::add_entry(builder, 0, std::move(folder)));
    auto guard = live.lock_for_update();
    guard->tree = std::move(builder);
    // By node id: root 0, Report.pdf 30, report.txt 10, photo.jpg 20, reports 0.
    guard->modified_times = {0, 30, 10, 20, 0};
  }
  auto names = [](const storage::ChildrenPage& page) {
    std::vector<std::string> out;
    for (const auto& row : page.items) out.push_back(std::get<storage::SnapshotItem>(row).name);
    return out;
  };
  auto query = page_query(10);
  // Keeps group rows out of the page; std::get in names would throw on one.
  query.expand_smaller_items = true;
  // Matches in spite of the spaces around it and the letter case, against files and folders alike.
  query.search = "  REPORT ";
  query.sort = storage::ChildrenSort::Name;
  query.direction = storage::SortDirection::Ascending;
  auto searched = live.children_page(0, query);
  ASSERT_TRUE(searched);
  EXPECT_EQ(names(searched->page), (std::vector<std::string>{"Report.pdf", "report.txt", "reports"}));

  query.search.reset();
  query.filter = storage::ChildrenFilter::Documents;
  // Newest first puts Report.pdf at 30 before report.txt at 10; photo.jpg and the folder do not
  // pass the Documents filter.
  query.sort = storage::ChildrenSort::Modified;
  query.direction = storage::SortDirection::Descending;
  auto documents = live.children_page(0, query);
  ASSERT_TRUE(documents);
  EXPECT_EQ(names(documents->page), (std::vector<std::string>{"Report.pdf", "report.txt"}));

  query.filter = storage::ChildrenFilter::All;
  query.sort = storage::ChildrenSort::Size;
  auto by_size = live.children_page(0, query);  // equal sizes: normalized path ascending
  // report.txt leads with 8192 bytes and the empty folder comes last. photo.jpg and Report.pdf tie
  // at 4096; their paths are compared without regard to case, since a byte comparison would put
  // the capital R before p. The tie order stays ascending although the direction is descending.
  EXPECT_EQ(names(by_size->page), (std::vector<std::string>{"report.txt", "photo.jpg", "Report.pdf", "reports"}));
}

TEST(DescribeNode, ItemOfARow) {
  NodeRow row;
  row.path = "C:\\d\\bad\xED\xB3\xBF";  // a host name byte that is no UTF-8
  row.kind = NodeKind::restricted();
  row.risk = storage::RiskLevel::Protected;
  row.flags = storage::EntryFlags(2 | 4);
  row.hard_link = storage::HardLinkInfo{3, 2};
  auto item = describe_node(row);
  // The three bytes that are no UTF-8 become a single replacement character in the name, while the
  // path is passed on byte for byte.
  EXPECT_EQ(item.name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(item.path, row.path);
  EXPECT_TRUE(item.restricted);
  EXPECT_TRUE(item.is_protected);
  EXPECT_TRUE(item.compressed && item.sparse && !item.cloud_only);
  EXPECT_TRUE(item.hard_linked);
  EXPECT_FALSE(item.stale);
  EXPECT_EQ(item.contains, storage::ContainedFlags{});
  row.path = R"(C:\)";
  // No component follows the separator in a drive root, so the whole path serves as the name.
  EXPECT_EQ(describe_node(row).name, R"(C:\)");
}

}  // namespace
}  // namespace tallowbee::scanner
