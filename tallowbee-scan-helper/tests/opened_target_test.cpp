// The helper's run in this process, with the disk changed between a target's validation
// and its scan: a link swapped in for the target never leads the scan out of the root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "disk_fixture.h"
#include "helper_main.h"
#include "memory_pipe.h"
#include "tallowbee/elevation/protocol.h"

namespace tallowbee::scan_helper {
namespace {

using elevation::ElevatedScanMode;
using elevation::HelperMessage;
using elevation::testing::TempTree;

enum class SwapAt { Never, BeforeOpen, BeforeScan };

TEST(OpenedTarget, ALinkSwappedInForTheTargetIsNeverFollowed) {
  const struct {
    std::string name;
    SwapAt swap;
    bool unavailable;
    std::map<std::string, std::uint64_t> files;  // relative to Data, with their sizes
  } cases[] = {
      {"untouched", SwapAt::Never, false, {{"Locked/kept", 7}, {"Locked/sub/deep", 5}}},
      // The path now passes a link: the folder cannot be opened through it.
      {"swapped before the open", SwapAt::BeforeOpen, true, {}},
      // The opened folder is measured where it went; nothing below the link is read.
      {"swapped before the scan", SwapAt::BeforeScan, false, {{"Locked/kept", 7}}},
  };
  for (const auto& c : cases) {
    TempTree tree;
    tree.folder("Data/Locked/sub");
    tree.file("Data/Locked/kept", 7);
    tree.file("Data/Locked/sub/deep", 5);
    tree.folder("Outside/sub");
    tree.file("Outside/secret", 1000);
    tree.file("Outside/sub/deep", 2000);
    const auto swap = [&](std::size_t) {
      std::filesystem::rename(tree.host("Data/Locked"), tree.host("Data/Moved"));
      tree.link("../Outside", "Data/Locked");
    };
    TargetHooks hooks;
    if (c.swap == SwapAt::BeforeOpen) hooks.before_open = swap;
    if (c.swap == SwapAt::BeforeScan) hooks.before_scan = swap;

    auto written = std::make_shared<std::string>();
    auto connection = elevation::testing::memory_connection(std::nullopt, "", written);
    const int code = serve_request(
        connection,
        {ElevatedScanMode::RestrictedTopUp, tree.windows("Data"), {tree.windows("Data/Locked")}, std::nullopt},
        hooks);
    EXPECT_EQ(code, 0) << c.name;

    elevation::FrameReader reader = elevation::testing::reader_of(*written);
    bool unavailable = false;
    std::map<std::string, std::uint64_t> files;
    while (auto message = elevation::read_pipe_frame<HelperMessage>(reader)) {
      if (std::holds_alternative<elevation::helper::TargetUnavailable>(*message)) unavailable = true;
      if (const auto* node = std::get_if<elevation::helper::Node>(&*message)) {
        if (node->node.id == 0) {
          EXPECT_EQ(node->node.path, tree.windows("Data/Locked")) << c.name;
        }
        if (node->node.kind != elevation::WireNodeKind::File) continue;
        const std::string prefix = tree.windows("Data") + "\\";
        ASSERT_TRUE(node->node.path.starts_with(prefix)) << c.name << ": " << node->node.path;
        std::string relative = node->node.path.substr(prefix.size());
        std::replace(relative.begin(), relative.end(), '\\', '/');
        files.emplace(relative, node->node.logical_bytes);
      }
    }
    EXPECT_EQ(unavailable, c.unavailable) << c.name;
    EXPECT_EQ(files, c.files) << c.name;
  }
}

}  // namespace
}  // namespace tallowbee::scan_helper
