// Review and deletion through the dispatcher, as the page sends them: a pinned folder on the
// real disk is scanned, one of its files collected, reviewed and sent to the test's own Trash.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "eventually.h"
#include "harness.h"
#include "tallowbee/commands/decode.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/shell/assets.h"

namespace tallowbee::shell::testing {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

template <class T>
std::string argument(std::string_view key, const T& value) {
  return "{\"" + std::string(key) + "\":" + *commands::encode(value) + "}";
}

template <class T>
T answer_of(const commands::Reply& reply) {
  EXPECT_TRUE(reply.success) << reply.json;
  auto parsed = json::parse(reply.json);
  if (!parsed) return T{};
  auto decoded = commands::decode_value<T>(*parsed);
  EXPECT_TRUE(decoded.has_value()) << reply.json;
  return decoded ? std::move(*decoded) : T{};
}

// A scratch folder outside the build tree (the running program's folder is protected), with
// its own data home so that the Trash written is the test's.
class CleanupCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tallowbee-shell-cleanup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work_ = fs::canonical(pattern);
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_home_ = old;
    ::setenv("XDG_DATA_HOME", (work_ / "xdg").c_str(), 1);
    fs::create_directories(work_ / "xdg");
    fs::create_directories(work_ / "pinned" / "kept");
    std::ofstream(work_ / "pinned" / "drop.txt") << "reviewed and dropped";
    std::ofstream(work_ / "pinned" / "keep.txt") << "never collected";
    std::ofstream(work_ / "pinned" / "kept" / "inner.txt") << "inside a kept folder";
  }
  void TearDown() override {
    if (saved_home_) {
      ::setenv("XDG_DATA_HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  std::string windows(const fs::path& path) const {
    return *platform::host_path_to_windows(path.native());
  }

  // Pins and scans the folder "pinned" as scan-1, and waits for its completion.
  void scan_pinned(Harness& h) {
    ASSERT_TRUE(h.app.states().manage(std::shared_ptr<backend::BackendState>(
        backend::BackendState::create({false, windows(work_ / "data")}, std::nullopt))));
    const auto pin = h.call(
        "pin_folder", argument("request", commands::PinFolderRequest{windows(work_ / "pinned")}));
    ASSERT_TRUE(pin.success) << pin.json;
    ASSERT_NO_FATAL_FAILURE(scan_pin_again(h, 4));
  }

  // Scans the pinned folder once more, its progress on `channel`; the helpers below then work
  // on the new scan.
  void scan_pin_again(Harness& h, std::uint32_t channel) {
    const auto started = h.call(
        "start_scan",
        R"({"request":{"target":{"kind":"pinnedFolder","pinId":1}},"onProgress":"__CHANNEL__:)" +
            std::to_string(channel) + "\"}");
    ASSERT_TRUE(started.success) << started.json;
    scan_id_ = answer_of<commands::StartScanResponse>(started).scan_id;
    ASSERT_TRUE(scanner::testing::eventually(
        [&] {
          for (const auto& message : h.page->messages()) {
            if (message.channel == channel &&
                message.text.find(R"("status":"completed")") != std::string::npos) {
              return true;
            }
          }
          return false;
        },
        std::chrono::milliseconds(10000)));
  }

  // The items the children list shows in a folder of the scan, by name.
  std::map<std::string, commands::StorageItem> children_of(Harness& h, std::uint64_t folder) {
    commands::FolderChildrenRequest children;
    children.scan_id = scan_id_;
    children.node_id = folder;
    children.page_size = 100;
    children.expand_smaller_items = true;
    commands::Reply listed;
    scanner::testing::eventually([&] {
      listed = h.call("get_folder_children", argument("request", children));
      return listed.success || listed.json.find("not ready") == std::string::npos;
    });
    std::map<std::string, commands::StorageItem> items;
    for (const auto& child : answer_of<commands::FolderChildrenPage>(listed).items) {
      if (const auto* item = std::get_if<commands::FolderChild::Item>(&child.value)) {
        items.emplace(item->item.name, item->item);
      }
    }
    return items;
  }

  commands::Reply add(Harness& h, std::uint64_t node) {
    return h.call("add_to_cleanup_basket",
                  argument("request", commands::BasketAddRequest{
                                          commands::BasketAddRequest::Item{scan_id_, node}}));
  }

  commands::CleanupBasket basket(Harness& h) {
    return answer_of<commands::CleanupBasket>(
        h.call("get_cleanup_basket", "{\"scanId\":\"" + scan_id_ + "\"}"));
  }

  commands::CleanupPlan review(Harness& h) {
    return answer_of<commands::CleanupPlan>(
        h.call("validate_cleanup_plan",
               "{\"scanId\":\"" + scan_id_ + R"(","onProgress":"__CHANNEL__:5"})"));
  }

  // Approves every item of the plan that has a fingerprint, as the page's Delete does, and with
  // `every_item` the others too, as no page would; the outcomes' paths and statuses.
  std::vector<std::pair<std::string, std::string>> delete_reviewed(
      Harness& h, const commands::CleanupPlan& plan, bool permanent, bool every_item = false) {
    commands::DeletionRequest request;
    request.scan_id = scan_id_;
    for (const auto& item : plan.items) {
      if (item.review_fingerprint || every_item)
        request.approvals.push_back({item.item.path, item.review_fingerprint.value_or(
                                                         commands::CleanupReviewFingerprint{})});
    }
    const auto reply =
        h.call(permanent ? "permanently_delete" : "move_to_recycle_bin",
               "{\"request\":" + *commands::encode(request) + R"(,"onProgress":"__CHANNEL__:6"})");
    EXPECT_TRUE(reply.success) << reply.json;
    std::vector<std::pair<std::string, std::string>> outcomes;
    const auto report = json::parse(reply.json);
    if (!report || report->find_last("outcomes") == nullptr) return outcomes;
    for (const auto& outcome : report->find_last("outcomes")->elements()) {
      outcomes.emplace_back(outcome.find_last("path")->as_string(),
                            outcome.find_last("status")->as_string());
    }
    return outcomes;
  }

  fs::path work_;
  std::optional<std::string> saved_home_;
  std::string scan_id_ = "scan-1";
};

TEST_F(CleanupCommands, ReviewThenRecycleRemovesOnlyTheReviewedItem) {
  Harness h(fixture_assets(), false);
  ASSERT_NO_FATAL_FAILURE(scan_pinned(h));
  const auto added = add(h, children_of(h, 0).at("drop.txt").id);
  ASSERT_TRUE(added.success) << added.json;

  const auto plan = review(h);
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].review_state, commands::CleanupReviewState::Ready);
  ASSERT_TRUE(plan.items[0].review_fingerprint);

  commands::DeletionRequest request;
  request.scan_id = "scan-1";
  request.approvals.push_back({plan.items[0].item.path, *plan.items[0].review_fingerprint});
  const std::string arguments =
      "{\"request\":" + *commands::encode(request) + R"(,"onProgress":"__CHANNEL__:6"})";
  const auto reply = h.call("move_to_recycle_bin", arguments);
  ASSERT_TRUE(reply.success) << reply.json;
  const auto report = json::parse(reply.json);
  ASSERT_TRUE(report.has_value());
  const json::Value* outcomes = report->find_last("outcomes");
  ASSERT_TRUE(outcomes != nullptr && outcomes->is_array()) << reply.json;
  ASSERT_EQ(outcomes->elements().size(), 1u) << reply.json;
  EXPECT_EQ(outcomes->elements()[0].find_last("status")->as_string(), "deleted") << reply.json;
  EXPECT_EQ(outcomes->elements()[0].find_last("disposition")->as_string(), "recycled");
  // The virtual window has no native handle: the deletion ran without an owner window.

  EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "pinned" / "drop.txt")));
  EXPECT_EQ(read(work_ / "xdg" / "Trash" / "files" / "drop.txt"), "reviewed and dropped");
  EXPECT_NE(read(work_ / "xdg" / "Trash" / "info" / "drop.txt.trashinfo")
                .find("Path=" + (work_ / "pinned" / "drop.txt").string()),
            std::string::npos);
  EXPECT_EQ(read(work_ / "pinned" / "keep.txt"), "never collected");
  EXPECT_EQ(read(work_ / "pinned" / "kept" / "inner.txt"), "inside a kept folder");

  // The same approval again: the basket no longer holds it, so nothing is touched.
  const auto again = h.call("move_to_recycle_bin", arguments);
  EXPECT_NE(again.json.find(R"("status":"failed")"), std::string::npos) << again.json;
  EXPECT_NE(again.json.find("That item is no longer in the Cleanup Basket"), std::string::npos);
  EXPECT_EQ(read(work_ / "pinned" / "keep.txt"), "never collected");
  EXPECT_EQ(read(work_ / "xdg" / "Trash" / "files" / "drop.txt"), "reviewed and dropped");
}

// On this host "Report.txt" and "report.txt" are two files of one folder, which the basket's
// Windows comparison takes for one path. Each is still collected, reviewed and deleted as
// itself, one at a time; the other is refused while one is in the basket.
TEST_F(CleanupCommands, NamesThatDifferOnlyInCaseAreEachTheirOwnItem) {
  const fs::path pinned = work_ / "pinned";
  const std::map<std::string, std::size_t> files = {
      {"Report.txt", 3000}, {"report.txt", 10},   {"Cache/big.bin", 9000}, {"cache/small.bin", 20},
      {"Docs/x.txt", 5000}, {"Docs/keep.md", 40}, {"docs/x.txt", 7},       {"docs/y.txt", 30}};
  for (const auto& [name, bytes] : files) {
    fs::create_directories((pinned / name).parent_path());
    std::ofstream(pinned / name) << std::string(bytes, name[0]);
  }
  Harness h(fixture_assets(), false);
  ASSERT_NO_FATAL_FAILURE(scan_pinned(h));
  const std::string shown = windows(pinned) + "\\";

  // What the scan shows below the pinned folder, by relative path and logical size.
  auto tree = [&] {
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& [name, item] : children_of(h, 0)) {
      sizes[name] = item.logical_bytes;
      if (item.item_type != commands::ItemType::Folder) continue;
      for (const auto& [inner, child] : children_of(h, item.id))
        sizes[name + "/" + inner] = child.logical_bytes;
    }
    return sizes;
  };
  // The same of the disk.
  auto disk = [&] {
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& entry : fs::recursive_directory_iterator(pinned)) {
      const std::string name = fs::relative(entry.path(), pinned).string();
      if (entry.is_regular_file()) sizes[name] = entry.file_size();
    }
    for (const auto& entry : fs::directory_iterator(pinned)) {
      if (!entry.is_directory()) continue;
      std::uint64_t total = 0;
      for (const auto& inner : fs::directory_iterator(entry.path())) total += inner.file_size();
      sizes[entry.path().filename().string()] = total;
    }
    return sizes;
  };
  ASSERT_EQ(tree(), disk());
  auto node_of = [&](const fs::path& relative) {
    const std::uint64_t folder =
        relative.has_parent_path() ? children_of(h, 0).at(relative.parent_path().string()).id : 0;
    return children_of(h, folder).at(relative.filename().string()).id;
  };

  // Each one alone is the item the basket holds, with its own size.
  for (const std::string name : {"Report.txt", "report.txt", "Cache", "cache"}) {
    const auto added = add(h, node_of(name));
    ASSERT_TRUE(added.success) << added.json;
    const auto answer = json::parse(added.json);
    ASSERT_TRUE(answer.has_value());
    const auto items = answer->find_last("basket")->find_last("items")->elements();
    ASSERT_EQ(items.size(), 1u) << added.json;
    EXPECT_EQ(items[0].find_last("path")->as_string(), shown + name);
    EXPECT_EQ(items[0].find_last("logicalBytes")->as_u64(), disk().at(name)) << name;
    ASSERT_TRUE(h.call("clear_cleanup_basket", R"({"scanId":"scan-1"})").success);
  }

  // Collected and deleted in turn: each deletion takes its own item and leaves the other.
  struct Turn {
    std::string picked, other;
    bool permanent;
  };
  const Turn turns[] = {{"report.txt", "Report.txt", false},
                        {"Report.txt", "", true},
                        {"Cache", "cache", true},
                        {"cache", "", false},
                        {"Docs/x.txt", "docs/x.txt", false},
                        {"docs/x.txt", "", true}};
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.picked);
    std::string path = shown + turn.picked;
    std::ranges::replace(path, '/', '\\');
    const auto before = disk();
    ASSERT_TRUE(add(h, node_of(turn.picked)).success);
    if (!turn.other.empty()) {
      const auto refused = add(h, node_of(turn.other));
      EXPECT_FALSE(refused.success);
      EXPECT_NE(
          refused.json.find("the basket cannot tell apart names that differ only in letter case"),
          std::string::npos)
          << refused.json;
    }
    const auto plan = review(h);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].item.path, path);
    EXPECT_EQ(plan.items[0].review_state, commands::CleanupReviewState::Ready);

    EXPECT_EQ(delete_reviewed(h, plan, turn.permanent),
              (std::vector<std::pair<std::string, std::string>>{{path, "deleted"}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(pinned / turn.picked)));
    auto expected = before;
    std::erase_if(expected, [&](const auto& entry) {
      return entry.first == turn.picked || entry.first.starts_with(turn.picked + "/");
    });
    if (const fs::path folder = fs::path(turn.picked).parent_path(); !folder.empty()) {
      expected[folder.string()] -= before.at(turn.picked);
    }
    EXPECT_EQ(disk(), expected);
    EXPECT_EQ(tree(), expected);
  }
  EXPECT_EQ(read(work_ / "xdg" / "Trash" / "files" / "report.txt"), std::string(10, 'r'));
  EXPECT_EQ(read(work_ / "xdg" / "Trash" / "files" / "cache" / "small.bin"), std::string(20, 'c'));
}

// A collected name whose exact spelling is gone since its scan finds a node again only under
// the Windows comparison: a sibling whose name differs in letter case, which is another file or
// folder, or the collected item itself renamed in case.
TEST_F(CleanupCommands, AfterARescanARecordNeverTakesOverACaseVariantSibling) {
  const fs::path pinned = work_ / "pinned";
  struct Case {
    std::string collected, other;  // "other" lies beside it, or it is renamed to "other"
    bool renamed;
  };
  const Case cases[] = {{"report.txt", "Report.txt", false},
                        {"cache", "Cache", false},
                        {"notes.txt", "Notes.txt", true},
                        {"logs", "Logs", true}};
  auto make = [&](const std::string& name, std::size_t bytes) {
    const bool folder = name.find('.') == std::string::npos;
    const fs::path file = folder ? pinned / name / "f.bin" : pinned / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << std::string(bytes, name[0]);
  };
  for (const Case& c : cases) {
    make(c.collected, 10);
    if (!c.renamed) make(c.other, 3000);
  }
  Harness h(fixture_assets(), false);
  ASSERT_NO_FATAL_FAILURE(scan_pinned(h));
  const std::string shown = windows(pinned) + "\\";
  for (const Case& c : cases) ASSERT_TRUE(add(h, children_of(h, 0).at(c.collected).id).success);
  std::map<std::string, std::optional<std::string>> file_ids;
  for (const auto& item : basket(h).items) file_ids[item.path] = item.file_id;
  ASSERT_EQ(file_ids.size(), 4u);

  for (const Case& c : cases) {
    if (c.renamed) {
      fs::rename(pinned / c.collected, pinned / c.other);
    } else {
      fs::remove_all(pinned / c.collected);
    }
  }
  ASSERT_NO_FATAL_FAILURE(scan_pin_again(h, 7));
  ASSERT_NE(scan_id_, "scan-1");

  // The basket, its review and a deletion of all of it, each in basket order.
  const commands::CleanupBasket after = basket(h);
  ASSERT_EQ(after.items.size(), 4u);
  const commands::CleanupPlan plan = review(h);
  ASSERT_EQ(plan.items.size(), 4u);
  const auto outcomes = delete_reviewed(h, plan, true, true);
  ASSERT_EQ(outcomes.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.collected);
    const auto& item = after.items[i];
    // The item keeps its own identity: gone, or renamed and still itself.
    EXPECT_EQ(item.file_id, file_ids.at(shown + c.collected));
    const std::string path = shown + (c.renamed ? c.other : c.collected);
    EXPECT_EQ(item.path, path);
    EXPECT_EQ(item.existence, c.renamed ? commands::BasketExistenceState::Exists
                                        : commands::BasketExistenceState::Missing);
    EXPECT_EQ(item.node_id.has_value(), c.renamed);
    EXPECT_EQ(plan.items[i].item.path, path);
    EXPECT_EQ(plan.items[i].review_state, c.renamed ? commands::CleanupReviewState::Ready
                                                    : commands::CleanupReviewState::Missing);
    EXPECT_EQ(outcomes[i],
              (std::pair<std::string, std::string>{path, c.renamed ? "deleted" : "failed"}));
    // The sibling is never touched; the renamed item is the one deleted.
    EXPECT_EQ(fs::exists(pinned / c.other), !c.renamed);
  }
  EXPECT_EQ(read(pinned / "Report.txt"), std::string(3000, 'R'));
  EXPECT_EQ(read(pinned / "Cache" / "f.bin"), std::string(3000, 'C'));
  EXPECT_TRUE(basket(h).items.empty());
}

}  // namespace
}  // namespace tallowbee::shell::testing
