#include "tallowbee/scanner/live.h"

#include <gtest/gtest.h>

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

TEST(LiveScan, ReadersAnswerBusyWhileTheWriterHoldsTheLock) {
  LiveScan live;
  live.lock_for_update()->tree = builder_with_files(R"(C:\r)", {"a"});
  std::atomic<bool> held = false;
  std::thread writer([&] {
    auto guard = live.lock_for_update();
    held = true;
    std::this_thread::sleep_for(300ms);
  });
  while (!held) std::this_thread::yield();
  auto started = std::chrono::steady_clock::now();
  auto answer = live.node_with_children(0, 0, 1);
  auto waited = std::chrono::steady_clock::now() - started;
  writer.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ScanViewError::Busy);
  EXPECT_GE(waited, 10ms);
  EXPECT_LT(waited, 250ms);  // it gave up long before the writer let go
}

TEST(LiveScan, APoisonedLockSendsReadersOnAndStopsWriters) {
  LiveScan live;
  try {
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
  EXPECT_EQ(view->children.size(), 8u);
  EXPECT_TRUE(view->has_more);
  EXPECT_EQ(view->next_offset, 8u);
}

TEST(LiveScan, UnknownSpaceStaysHiddenUntilTheScanIsFinal) {
  auto builder = builder_with_files(R"(C:\)", {"a"}, NodeKind::drive());
  auto tree = storage::apply_volume_usage(std::move(builder), {},
                                          storage::VolumeUsage{10'000, storage::FileSystemKind::Ntfs});
  ASSERT_TRUE(tree && tree->unknown_space_id);
  LiveScan live;
  {
    auto guard = live.lock_for_update();
    guard->finished_tree = *tree;
    guard->status = ScanState::Cancelled;
  }
  auto hidden = live.node_with_children(0, 0, 128);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->node.child_count, 1u);
  EXPECT_EQ(hidden->node.size.size_on_disk_bytes, 4096u);
  EXPECT_EQ(hidden->children.size(), 1u);
  EXPECT_EQ(hidden->node_count, 2u);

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
