// The desktop hand-overs through the dispatcher, with a desktop that records what it was
// given: the paths come from the back end, the messages carry their prefixes, and a failure
// before the hand-over comes back unprefixed.
#include "tallowbee/shell/shell_integration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "harness.h"
#include "recording_desktop.h"
#include "stub_backend.h"
#include "tallowbee/persistence/store.h"
#include "tallowbee/platform/host_folders.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/platform/thread_name.h"
#include "tallowbee/shell/assets.h"

namespace tallowbee::shell::testing {
namespace {

namespace fs = std::filesystem;

// Scan "scan-1" holds node 1, a file of the test's folder; drive "C:" is the root.
// A disk path, when given, is the item's own spelling beside its shown one.
class ItemsBackend final : public backend::testing::StubBackend {
 public:
  // The first path is the shown one. Without a second, the two spellings are the same.
  explicit ItemsBackend(std::string item, std::optional<std::string> disk_path = std::nullopt)
      : item_(std::move(item)), disk_path_(std::move(disk_path)) {}
  // Goes through scan_item() first, so an unknown scan or node gives the same error on both ways
  // in.
  backend::Answer<backend::DiskItem> disk_item(std::string_view scan, std::uint64_t node) override {
    auto item = scan_item(scan, node);
    if (!item) return std::unexpected(std::move(item).error());
    return backend::DiskItem{*item, disk_path_.value_or(item_)};
  }
  backend::Answer<commands::StorageItem> scan_item(std::string_view scan,
                                                   std::uint64_t node) override {
    // The scan is checked before the node, so with both wrong the answer is about the scan.
    if (scan != "scan-1") return std::unexpected(std::string("That Scan does not exist"));
    if (node != 1) return std::unexpected(std::string("That item is not in this Scan"));
    commands::StorageItem item;
    item.path = item_;
    return item;
  }
  // The mount path, not the id, is what reaches the desktop for a drive target: "C:" is handed
  // over as "C:\".
  backend::Answer<std::vector<backend::DriveListing>> drives() override {
    backend::DriveListing c;
    c.summary.id = "C:";
    c.summary.mount_path = "C:\\";
    c.summary.online = true;
    return std::vector<backend::DriveListing>{c};
  }

 private:
  std::string item_;
  std::optional<std::string> disk_path_;
};

// The full harness with a working back end and a desktop that only records, so that no test opens
// a real window or program.
struct IntegrationHarness {
  // The false keeps the harness from registering its failing back end, which leaves room for the
  // one added in the constructor.
  Harness h{fixture_assets(), false};
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  IntegrationHarness(std::string item, bool demo,
                     std::optional<std::string> disk_path = std::nullopt) {
    h.app.states().manage(std::make_shared<backend::BackendState>(
        std::nullopt, std::make_unique<ItemsBackend>(std::move(item), std::move(disk_path)),
        persistence::in_memory_store(), demo));
    use_desktop_shell(desktop);
  }
  // The desktop in use is set through a free function and outlives this object, so it is put back
  // here. Otherwise the next test would go on talking to this recorder.
  ~IntegrationHarness() { use_desktop_shell(nullptr); }
};

// Builds the expected failure reply. The message goes through failure_reply(), so backslashes in
// Windows paths are escaped just as in the real answer.
std::string error(std::string_view message) {
  return R"({"message":)" + commands::failure_reply(message).json + "}";
}

TEST(ShellIntegration, HandOversUseTheBackEndsPaths) {
  const fs::path work = fs::current_path() / "shell-integration";
  // Clears what an earlier run may have left, so the test starts from the same folder each time.
  fs::remove_all(work);
  fs::create_directories(work);
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before a command looks for it.
  std::ofstream(work / "a.txt") << "a";
  // The back end deals in Windows spellings, so the host's path is translated before it is given
  // to ItemsBackend and compared with the recorded calls.
  const std::string item = *platform::host_path_to_windows((work / "a.txt").native());
  IntegrationHarness t(item, false);
  const std::string request = R"({"request":{"scanId":"scan-1","nodeId":1}})";
  const std::string drive = R"({"target":{"kind":"drive","driveId":"C:"}})";
  EXPECT_EQ(t.h.call("open_item", request).json, "null");
  EXPECT_EQ(t.h.call("reveal_item", request).json, "null");
  EXPECT_EQ(t.h.call("show_item_properties", request).json, "null");
  EXPECT_EQ(t.h.call("open_in_file_explorer", drive).json, "null");
  EXPECT_EQ(t.h.call("show_properties", drive).json, "null");
  EXPECT_EQ(t.h.call("open_windows_settings", R"({"section":"powerSleep"})").json, "null");
  EXPECT_EQ(t.h.call("open_demo_mode").json, "null");
  // Demo Mode is a second instance of the running program, started with "--demo".
  const std::string self = *platform::running_program_path();
  // The virtual window has no native handle: the sheet opens without an owner.
  EXPECT_EQ(t.desktop->calls,
            (std::vector<std::string>{
                "open " + item, "reveal " + item, "properties " + item, "open C:\\",
                "properties C:\\", "address ms-settings:powersleep", "start " + self + " --demo"}));
  // Entries 2 and 4 are the two property sheets, one for an item and one for a drive. Both are
  // opened on a thread with this name and not on the caller's.
  EXPECT_EQ(t.desktop->threads[2], "tallowbee-properties");
  EXPECT_EQ(t.desktop->threads[4], "tallowbee-properties");

  // Stays set for the rest of the test, so each command below reaches the desktop and is refused
  // there. What is compared is the prefix that each command puts before the same reason.
  t.desktop->failure = "the desktop said no";
  EXPECT_EQ(t.h.call("open_item", request).json,
            error("Could not open " + item + ": the desktop said no"));
  EXPECT_EQ(t.h.call("reveal_item", request).json,
            error("Could not show " + item + " in File Explorer: the desktop said no"));
  EXPECT_EQ(t.h.call("show_properties", drive).json,
            error("Could not show Properties for C:\\: the desktop said no"));
  EXPECT_EQ(t.h.call("open_in_file_explorer", drive).json,
            error("Could not open C:\\ in File Explorer: the desktop said no"));
  EXPECT_EQ(t.h.call("open_windows_settings", R"({"section":"storageSense"})").json,
            error("Could not open Windows Settings: the desktop said no"));
  EXPECT_EQ(t.h.call("open_demo_mode").json,
            error("Could not open Demo Mode: the desktop said no"));
  EXPECT_EQ(t.h.call("open_privacy_page").json,
            error("Could not open the privacy page: the desktop said no"));
  EXPECT_EQ(t.h.call("open_download_page").json,
            error("Could not open the download page: the desktop said no"));
}

// A name that is not valid Unicode is shown repaired, which may be another file's real name:
// the desktop is handed the item's own spelling, and only the message shows the repaired one.
TEST(ShellIntegration, HandOversUseTheItemsOwnSpelling) {
  const fs::path work = fs::current_path() / "shell-integration-odd";
  fs::remove_all(work);
  fs::create_directories(work);
  std::ofstream(work / "odd\xFF.txt") << "a";
  // The byte 0xFF is U+DCFF in the item's own spelling.
  const std::string own = *platform::host_path_to_windows((work / "odd\xFF.txt").native());
  std::string shown = own;
  // U+DCFF takes the three bytes ED B3 BF, and they are replaced by U+FFFD, the replacement
  // character. The shown path now differs from the file on disk.
  shown.replace(shown.find("\xED\xB3\xBF"), 3, "\uFFFD");
  // The shown spelling becomes the item's path, and its own spelling the disk path that
  // disk_item() returns.
  IntegrationHarness t(shown, false, own);
  const std::string request = R"({"request":{"scanId":"scan-1","nodeId":1}})";
  EXPECT_EQ(t.h.call("open_item", request).json, "null");
  EXPECT_EQ(t.h.call("reveal_item", request).json, "null");
  EXPECT_EQ(t.h.call("show_item_properties", request).json, "null");
  // A command that took the path from scan_item() would hand over the shown spelling and fail
  // here.
  EXPECT_EQ(t.desktop->calls,
            (std::vector<std::string>{"open " + own, "reveal " + own, "properties " + own}));
  t.desktop->failure = "the desktop said no";
  // The same call now fails, and the message has the shown spelling although the desktop was given
  // the other one.
  EXPECT_EQ(t.h.call("open_item", request).json,
            error("Could not open " + shown + ": the desktop said no"));
}

TEST(ShellIntegration, FailuresBeforeTheHandOverAreUnprefixed) {
  const fs::path work = fs::current_path() / "shell-integration-gone";
  // The folder is removed and not made again, so the back end knows an item whose file is missing.
  fs::remove_all(work);
  const std::string gone = *platform::host_path_to_windows((work / "deleted.txt").native());
  IntegrationHarness t(gone, false);
  EXPECT_EQ(t.h.call("open_item", R"({"request":{"scanId":"scan-9","nodeId":1}})").json,
            error("That Scan does not exist"));
  // The item is known but its file is gone, and open_item finds that out itself: the reason is the
  // system's text for error 2, and no call reaches the desktop.
  EXPECT_EQ(t.h.call("open_item", R"({"request":{"scanId":"scan-1","nodeId":1}})").json,
            error("Could not open " + gone +
                  ": The system cannot find the file specified. (os error 2)"));
  EXPECT_EQ(t.h.call("show_properties", R"({"target":{"kind":"pinnedFolder","pinId":4}})").json,
            error("That folder is no longer pinned"));
  // An unknown section is refused while the arguments are read. Only the failure is checked, not
  // its wording.
  EXPECT_EQ(t.h.call("open_windows_settings", R"({"section":"elsewhere"})").success, false);
  // Checked before the next harness is made, because that one puts its own desktop in place of
  // this one.
  EXPECT_TRUE(t.desktop->calls.empty());
  // A demo drive's root also names a folder of this machine (the host's root for C:): Demo
  // Mode hands nothing to the desktop.
  IntegrationHarness demo(gone, true);
  // One command each for an item, a drive's folder and a drive's property sheet. The paths come
  // from the same back end as before, and only the demo flag differs.
  const std::pair<std::string, std::string_view> kDemoCalls[] = {
      {"reveal_item", R"({"request":{"scanId":"scan-1","nodeId":1}})"},
      {"open_in_file_explorer", R"({"target":{"kind":"drive","driveId":"C:"}})"},
      {"show_properties", R"({"target":{"kind":"drive","driveId":"C:"}})"},
  };
  for (const auto& [command, args] : kDemoCalls) {
    EXPECT_EQ(demo.h.call(command, args).json, error("Demo Mode items do not exist on disk"))
        << command;
  }
  // The pin is looked up before the demo rule applies, so an unknown pin is reported as such in
  // Demo Mode too.
  EXPECT_EQ(demo.h.call("show_properties", R"({"target":{"kind":"pinnedFolder","pinId":4}})").json,
            error("That folder is no longer pinned"));
  EXPECT_TRUE(demo.desktop->calls.empty());
}

TEST(ShellIntegration, SettingsPagesAreAFixedTable) {
  using S = commands::SettingsSection;
  // The argument is an enum value and not text from the page, so a page can only choose among
  // these addresses. A new section needs a row here as well as in the function under test.
  const std::pair<S, std::string_view> kPages[] = {
      {S::StorageSense, "ms-settings:storagesense"},
      {S::StoragePolicies, "ms-settings:storagepolicies"},
      {S::StorageRecommendations, "ms-settings:storagerecommendations"},
      {S::SaveLocations, "ms-settings:savelocations"},
      {S::AppsFeatures, "ms-settings:appsfeatures"},
      {S::OptionalFeatures, "ms-settings:optionalfeatures"},
      {S::WindowsUpdate, "ms-settings:windowsupdate"},
      {S::PowerSleep, "ms-settings:powersleep"},
  };
  for (const auto& [section, address] : kPages) EXPECT_EQ(settings_page_address(section), address);
}

TEST(ShellIntegration, WhatThisHostCannotOpenFailsHonestly) {
  // This build sets neither page address, and no desktop here handles "ms-settings:".
  use_desktop_shell(nullptr);
  // The default back end, which never builds, is enough here, because these commands do not need
  // one.
  Harness h(fixture_assets());
  EXPECT_EQ(h.call("open_privacy_page").json,
            error("Could not open the privacy page: no address is set in this build"));
  EXPECT_EQ(h.call("open_download_page").json,
            error("Could not open the download page: no address is set in this build"));
  const auto settings = h.call("open_windows_settings", R"({"section":"powerSleep"})");
  EXPECT_FALSE(settings.success);
  // Only the prefix is compared, because the reason after it depends on the host that runs the
  // test.
  EXPECT_TRUE(settings.json.starts_with(R"({"message":"Could not open Windows Settings: )"))
      << settings.json;
}

}  // namespace
}  // namespace tallowbee::shell::testing
