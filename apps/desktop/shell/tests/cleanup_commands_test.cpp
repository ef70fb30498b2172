// Review and deletion through the dispatcher, as the page sends them: a pinned folder on the
// real disk is scanned, one of its files collected, reviewed and sent to the test's own Trash.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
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

  fs::path work_;
  std::optional<std::string> saved_home_;
};

TEST_F(CleanupCommands, ReviewThenRecycleRemovesOnlyTheReviewedItem) {
  Harness h(fixture_assets(), false);
  ASSERT_TRUE(h.app.states().manage(std::shared_ptr<backend::BackendState>(backend::BackendState::create(
      {false, windows(work_ / "data")}, std::nullopt))));

  const auto pin =
      h.call("pin_folder", argument("request", commands::PinFolderRequest{windows(work_ / "pinned")}));
  ASSERT_TRUE(pin.success) << pin.json;
  const auto started = h.call(
      "start_scan",
      R"({"request":{"target":{"kind":"pinnedFolder","pinId":1}},"onProgress":"__CHANNEL__:4"})");
  ASSERT_TRUE(started.success) << started.json;
  ASSERT_TRUE(scanner::testing::eventually(
      [&] {
        for (const auto& message : h.page->messages()) {
          if (message.channel == 4 && message.text.find(R"("status":"completed")") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      std::chrono::milliseconds(10000)));

  commands::FolderChildrenRequest children;
  children.scan_id = "scan-1";
  children.page_size = 100;
  commands::Reply listed;
  scanner::testing::eventually([&] {
    listed = h.call("get_folder_children", argument("request", children));
    return listed.success || listed.json.find("not ready") == std::string::npos;
  });
  std::optional<std::uint64_t> drop;
  for (const auto& child : answer_of<commands::FolderChildrenPage>(listed).items) {
    const auto* item = std::get_if<commands::FolderChild::Item>(&child.value);
    if (item != nullptr && item->item.name == "drop.txt") drop = item->item.id;
  }
  ASSERT_TRUE(drop) << listed.json;
  const auto added = h.call(
      "add_to_cleanup_basket",
      argument("request", commands::BasketAddRequest{commands::BasketAddRequest::Item{"scan-1", *drop}}));
  ASSERT_TRUE(added.success) << added.json;

  const auto plan = answer_of<commands::CleanupPlan>(
      h.call("validate_cleanup_plan", R"({"scanId":"scan-1","onProgress":"__CHANNEL__:5"})"));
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

}  // namespace
}  // namespace tallowbee::shell::testing
