// The storage commands through the dispatcher, as the page sends them: a folder of the build
// tree pinned, scanned with its progress on a page channel, and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "eventually.h"
#include "harness.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/shell/assets.h"
#include "tallowbee/shell/backend_setup.h"

namespace tallowbee::shell::testing {
namespace {

namespace fs = std::filesystem;

// Escapes backslashes and quotes only, which is enough for a path without control characters.
// C:\work goes out as "C:\\work" with its quotes, so callers add none of their own.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

TEST(StorageCommands, PinScanAndReadThroughTheDispatcher) {
  // Under the build tree: a RAM disk's folder could not be pinned.
  const fs::path work = fs::current_path() / "shell-storage-commands";
  // Starts from an empty folder: the ids asserted below (pin 1, scan-1) count from a fresh store,
  // and an earlier run leaves its store under data.
  fs::remove_all(work);
  fs::create_directories(work / "pinned" / "sub");
  std::ofstream(work / "pinned" / "sub" / "a.bin") << std::string(5000, 'a');
  // The back end and the pin request both take Windows-style paths, so the host paths are mapped
  // first. The fs checks further down go on using the host form.
  const std::string data = *platform::host_path_to_windows((work / "data").native());
  const std::string pinned = *platform::host_path_to_windows((work / "pinned").native());

  Harness h(fixture_assets(), false);
  std::shared_ptr<backend::BackendState> state =
      backend::BackendState::create({false, data}, std::nullopt);
  ASSERT_TRUE(h.app.states().manage(std::move(state)));

  // json_string brings the quotes of the path, and the closing "}}" ends the inner request object
  // and then the arguments object.
  const auto pin = h.call("pin_folder", R"({"request":{"path":)" + json_string(pinned) + "}}");
  ASSERT_TRUE(pin.success) << pin.json;
  EXPECT_TRUE(pin.json.starts_with(R"({"pinId":1,"name":"pinned",)")) << pin.json;

  // The "__CHANNEL__:4" argument names the page channel for progress, which is why the wait below
  // looks at channel 4 only.
  const auto started = h.call(
      "start_scan",
      R"({"request":{"target":{"kind":"pinnedFolder","pinId":1}},"onProgress":"__CHANNEL__:4"})");
  ASSERT_TRUE(started.success) << started.json;
  EXPECT_TRUE(started.json.starts_with(R"({"scanId":"scan-1",)")) << started.json;
  // start_scan answers before the scan has ended, so the test polls the messages for up to ten
  // seconds. Without this wait the listing below could run against an unfinished scan.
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

  const auto scans = h.call("list_scans");
  EXPECT_NE(scans.json.find(R"("scanId":"scan-1")"), std::string::npos) << scans.json;
  // The closing brace in the pattern ties pinId to the end of the target object, with sequence as
  // the next key.
  EXPECT_NE(scans.json.find(R"("pinId":1},"sequence":)"), std::string::npos) << scans.json;
  commands::Reply result;
  // Stops on success or on any refusal other than "not ready", so a real error ends the wait early
  // and its text shows in the assertion below.
  scanner::testing::eventually([&] {
    result = h.call("get_scan_result", R"({"scanId":"scan-1"})");
    return result.success || result.json.find("not ready") == std::string::npos;
  });
  ASSERT_TRUE(result.success) << result.json;
  EXPECT_NE(result.json.find(R"("name":"sub")"), std::string::npos) << result.json;
  EXPECT_TRUE(fs::exists(work / "data" / "scans.json"));

  // Forgetting drops the results but leaves the pin: the scan is gone from the list and by id,
  // while unpin_folder still finds pin 1 afterwards.
  EXPECT_EQ(h.call("forget_results", R"({"target":{"kind":"pinnedFolder","pinId":1}})").json, "null");
  EXPECT_EQ(h.call("list_scans").json, "[]");
  EXPECT_EQ(h.call("get_scan_result", R"({"scanId":"scan-1"})").json,
            R"({"message":"That Scan does not exist"})");
  EXPECT_EQ(h.call("unpin_folder", R"({"pinId":1})").json, "null");
  EXPECT_EQ(h.call("list_pinned_folders").json, "[]");
}

TEST(StorageCommands, TheDemoSwitchStartsTheSampleWorld) {
  Harness h(fixture_assets(), false, {"tallowbee", "--demo"});
  manage_backend_state(h.app);
  EXPECT_EQ(h.call("app_info").json, R"({"name":"Tallowbee","version":"1.2.0","demoMode":true})");
  const auto drives = h.call("list_drives");
  ASSERT_TRUE(drives.success) << drives.json;
  EXPECT_TRUE(drives.json.starts_with(R"([{"id":"demo-system","name":"System","mountPath":"C:\\",)"))
      << drives.json;
  // No pin_folder call comes first: the sample world already holds pin 1, and its scan is reported
  // under the demo-system drive.
  const auto started = h.call(
      "start_scan", R"({"request":{"target":{"kind":"pinnedFolder","pinId":1}},"onProgress":"__CHANNEL__:4"})");
  ASSERT_TRUE(started.success) << started.json;
  EXPECT_EQ(started.json, R"({"scanId":"demo-scan-1","driveId":"demo-system"})");
  const auto basket = h.call("get_cleanup_basket", R"({"scanId":"demo-scan-1"})");
  EXPECT_NE(basket.json.find("Windows-11-24H2.iso"), std::string::npos) << basket.json;
}

}  // namespace
}  // namespace tallowbee::shell::testing
