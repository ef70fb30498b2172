/*
 * Sends commands to the back end the way a page does: a helper writes the arguments as JSON text,
 * a lambda made with BODY receives the decoded values and calls the command on the fixture's
 * `state_`, and the reply is compared as JSON text. `start` has to come before pinning or
 * scanning; a test then typically pins a folder, starts a scan on a numbered channel and waits
 * there for its end. `wait_stored` waits for the thread that stores the scan, so that files can be
 * read afterwards. Reports pile up in `spy_`, and drives are changed or taken away through
 * `volumes_`.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "commands_fixture.h"

namespace tallowbee::backend {
namespace {

namespace storage = commands::storage;
namespace overview = commands::overview;
using commands::ChannelSender;
using commands::ScanProgress;
using testing::CommandsTest;
using testing::fixed_volume;
using testing::json_text;

// ---- Bodies as the dispatcher will bind them ----

#define BODY(...) [&](__VA_ARGS__)

// Helpers returning a string go through `ok` and hand back just the JSON; those returning a Reply
// go through `call` and keep `success` beside it, so a refusal can be compared too. The JSON is
// put together by hand, so field names and nesting here must match what the commands decode.
class Commands : public CommandsTest {
 protected:
  // `json_text` supplies the quotes as well as the escapes: the path is joined in without quotes
  // of its own, and its backslashes would otherwise break the JSON.
  std::string pin(const std::string& path) {
    return ok<"pin_folder">(R"({"request":{"path":)" + json_text(path) + "}}",
              BODY(commands::PinFolderRequest r) { return overview::pin_folder(std::move(r), *state_); });
  }
  commands::Reply pin_call(const std::string& path) {
    return call<"pin_folder">(R"({"request":{"path":)" + json_text(path) + "}}",
                BODY(commands::PinFolderRequest r) { return overview::pin_folder(std::move(r), *state_); });
  }
  // The id is a bare top-level field here, while `pin_folder` nests its path under "request" and
  // `forget_results` wraps the id in a tagged "target". The three shapes are not interchangeable.
  commands::Reply unpin(std::uint64_t id) {
    return call<"unpin_folder">(R"({"pinId":)" + std::to_string(id) + "}",
                BODY(std::uint64_t pin) { return overview::unpin_folder(pin, *state_); });
  }
  commands::Reply forget_pin(std::uint64_t id) {
    return call<"forget_results">(R"({"target":{"kind":"pinnedFolder","pinId":)" + std::to_string(id) + "}}",
                BODY(commands::SourceRef t) { return overview::forget_results(std::move(t), *state_); });
  }
  // start_pin(1, 5) sends
  // {"request":{"target":{"kind":"pinnedFolder","pinId":1}},"onProgress":"__CHANNEL__:5"}. The
  // channel travels as text and reaches the body as a ChannelSender. `channel_reaches` and
  // `messages` take the same number afterwards, so scans in one test use different numbers to keep
  // their progress apart.
  commands::Reply start_pin(std::uint64_t id, std::uint32_t channel) {
    return call<"start_scan">(R"({"request":{"target":{"kind":"pinnedFolder","pinId":)" + std::to_string(id) +
                    R"(}},"onProgress":"__CHANNEL__:)" + std::to_string(channel) + "\"}",
                BODY(commands::StartScanRequest r, ChannelSender<ScanProgress> c) {
                  return storage::start_scan(std::move(r), std::move(c), *state_, spy_);
                });
  }
  commands::Reply start_drive(const std::string& drive_id, std::uint32_t channel) {
    return call<"start_scan">(R"({"request":{"target":{"kind":"drive","driveId":)" + json_text(drive_id) +
                    R"(}},"onProgress":"__CHANNEL__:)" + std::to_string(channel) + "\"}",
                BODY(commands::StartScanRequest r, ChannelSender<ScanProgress> c) {
                  return storage::start_scan(std::move(r), std::move(c), *state_, spy_);
                });
  }
  // `scan` goes between quotes unescaped, which is enough for ids such as scan-2. The node id is
  // looked up in that same scan, so take it from `node_of` with the same scan id.
  commands::Reply rescan(const std::string& scan, std::uint64_t node, std::uint32_t channel) {
    return call<"rescan_path">(R"({"request":{"scanId":")" + scan + R"(","nodeId":)" + std::to_string(node) +
                    R"(},"onProgress":"__CHANNEL__:)" + std::to_string(channel) + "\"}",
                BODY(commands::RescanPathRequest r, ChannelSender<ScanProgress> c) {
                  return storage::rescan_path(std::move(r), std::move(c), *state_, spy_);
                });
  }
  commands::Reply cancel(const std::string& scan) {
    return call<"cancel_scan">(R"({"scanId":")" + scan + R"("})",
                BODY(std::string id) { return storage::cancel_scan(std::move(id), *state_); });
  }
  commands::Reply forget_drive(const std::string& drive_id) {
    return call<"forget_results">(R"({"target":{"kind":"drive","driveId":)" + json_text(drive_id) + "}}",
                BODY(commands::SourceRef t) { return overview::forget_results(std::move(t), *state_); });
  }
  std::string drives_list() {
    return ok<"list_drives">("{}", BODY() { return storage::list_drives(*state_); });
  }
  std::string pinned_list() {
    return ok<"list_pinned_folders">("{}",
              BODY() { return overview::list_pinned_folders(*state_); });
  }
  std::string scans_list() {
    return ok<"list_scans">("{}", BODY() { return storage::list_scans(*state_); });
  }
  template <commands::CommandName Name>
  commands::Reply basket(const std::string& arguments) {
    // `name` is a constant of the template argument, so just one branch is instantiated and the
    // bodies can differ in parameter type: a bare scan id for get and clear, a request object for
    // remove and add. A command name not listed here lands in the last branch, the add, which is
    // also the one that passes `spy_`.
    constexpr std::string_view name = Name.view();
    if constexpr (name == "get_cleanup_basket") {
      return call<Name>(arguments, BODY(std::string id) { return storage::get_cleanup_basket(id, *state_); });
    } else if constexpr (name == "clear_cleanup_basket") {
      return call<Name>(arguments, BODY(std::string id) { return storage::clear_cleanup_basket(id, *state_); });
    } else if constexpr (name == "remove_from_cleanup_basket") {
      return call<Name>(arguments, BODY(commands::BasketRemoveRequest r) {
        return storage::remove_from_cleanup_basket(std::move(r), *state_);
      });
    } else {
      return call<Name>(arguments, BODY(commands::BasketAddRequest r) {
        return storage::add_to_cleanup_basket(std::move(r), *state_, spy_);
      });
    }
  }
  // The node of a path in a scan, read through get_scan_result's hierarchy.
  std::uint64_t node_of(const std::string& scan, const std::string& name) {
    // A reader may be asked to retry, as the page is, while the scan settles.
    storage::Outcome<commands::ScanResult> result = storage::get_scan_result(scan, std::nullopt, *state_);
    // Polling stops on a result or on an error that is not a retry text, so a real refusal shows
    // at once instead of after the whole wait. `result` lives outside the lambda to keep the last
    // answer for the checks below, which is why the return value of `eventually` is not needed.
    scanner::testing::eventually([&] {
      result = storage::get_scan_result(scan, std::nullopt, *state_);
      return result || !is_retry_text(result.error().message);
    });
    if (!result) {
      ADD_FAILURE() << result.error().message;
      return 0;
    }
    // Compares bare names, not paths, and takes the first match, so a name should occur once among
    // the nodes returned. A node left out of this unfocused result is not found. ADD_FAILURE does
    // not end the test: the caller carries on with 0.
    for (const auto& node : result->nodes) {
      if (node.item.name == name) return node.item.id;
    }
    ADD_FAILURE() << name << " is not among the first nodes of " << scan;
    return 0;
  }
  // The scan's repository thread has stored it.
  void wait_stored(const std::string& scan) {
    // Drops the five characters of "scan-": "scan-12" gives "12", the form the wait takes. A text
    // shorter than five characters would make `substr` throw.
    EXPECT_TRUE(scanner::testing::repository_thread_ended(scan.substr(5)));
  }
};

// Runs over the real folder (`start(false)`), where the other tests here use the scripted disk. It
// follows one scan from the pin to the stored record: the pin is saved, the record is in the file
// before the page hears of the end, and the lists agree afterwards.
TEST_F(Commands, ScanOfAPinnedFolderOnThisDisk) {
  start(false);
  const std::string pinned = pin(pinned_);
  EXPECT_NE(pinned.find(R"("pinId":1,"name":"pinned","path":)" + json_text(pinned_)), std::string::npos)
      << pinned;
  EXPECT_NE(pinned.find(R"("available":true,"lastScan":null})"), std::string::npos) << pinned;
  EXPECT_NE(stored("preferences.json").find("\"relative_path\""), std::string::npos);

  // The scans file must hold the record when the page learns the scan completed.
  struct CheckingSink final : commands::ChannelSink {
    testing::fs::path scans;
    std::vector<std::string> seen;
    std::mutex mutex;
    bool record_before_completed = false;
    std::uint32_t id() const override { return 7; }
    // Reads the file at the very moment the completion arrives. Reading it after the wait below
    // would pass even if the record were written late. The lock is needed because the test thread
    // looks at `seen` while the scan is still sending.
    void send(std::string message) override {
      std::lock_guard lock(mutex);
      if (message.find("\"completed\"") != std::string::npos) {
        // The stored file uses snake case with a space after the colon, unlike the compact camel
        // case of the replies, hence "file_count" here and "fileCount" below.
        record_before_completed = testing::read_file(scans).find("\"file_count\": 2") != std::string::npos;
      }
      seen.push_back(std::move(message));
    }
  };
  auto sink = std::make_shared<CheckingSink>();
  sink->scans = data_ / "scans.json";
  channels_[7] = nullptr;
  const std::string started = ok<"start_scan">(R"({"request":{"target":{"kind":"pinnedFolder","pinId":1}},"onProgress":"__CHANNEL__:7"})",
      BODY(commands::StartScanRequest r, ChannelSender<ScanProgress>) {
        // The sender decoded from channel 7 is dropped and one over `sink` takes its place. The
        // test keeps its own shared pointer, so it can still read `seen` when the scan is done
        // with the sender.
        return storage::start_scan(std::move(r), ChannelSender<ScanProgress>(sink), *state_, spy_);
      });
  EXPECT_TRUE(started.starts_with(R"({"scanId":"scan-1","driveId":)")) << started;
  ASSERT_TRUE(scanner::testing::eventually([&] {
    // Taken anew for each probe, so the scan can deliver between two probes. `back` is looked at
    // only once something has arrived, as it is undefined on an empty vector.
    std::lock_guard lock(sink->mutex);
    return !sink->seen.empty() && sink->seen.back().find("\"completed\"") != std::string::npos;
  }, std::chrono::milliseconds(10000)));
  EXPECT_TRUE(sink->record_before_completed) << stored("scans.json");
  // The scan's end is reported after its last snapshot was forwarded.
  EXPECT_TRUE(scanner::testing::eventually([&] { return spy_.calls().size() >= 3; }));
  // The whole list is compared, so an extra report or a different order fails as well.
  EXPECT_EQ(spy_.calls(), (std::vector<std::string>{"scan_started scan-1 pinned_folder",
                                                     "scan_finished scan-1 pinned_folder 0",
                                                     "scan.run"}));

  const std::string scans = scans_list();
  EXPECT_NE(scans.find(R"("scanId":"scan-1","source":{"driveId":)"), std::string::npos) << scans;
  EXPECT_NE(scans.find(R"("folderPath":)" + json_text(pinned_) + R"(,"pinId":1},"sequence":)"),
            std::string::npos) << scans;
  EXPECT_NE(scans.find(R"("status":"completed")"), std::string::npos) << scans;
  // A scanned folder counts itself: "pinned" and "sub" make two folders, with two files between
  // them.
  EXPECT_NE(pinned_list().find(R"("fileCount":2,"folderCount":2,"restrictedCount":0})"),
            std::string::npos);
}

// Refusals are compared with their exact texts, and preferences.json with a copy read after the
// first pin, so a refusal that changes the file is noticed as well as a wrong message.
TEST_F(Commands, PinRefusalsLeaveTheFilesAlone) {
  start(true);
  pin(pinned_);
  const std::string preferences = stored("preferences.json");
  // Pinned again under another spelling: the same pin, nothing written.
  const std::string again = pin(root_ + "/pinned/");
  EXPECT_NE(again.find(R"("pinId":1)"), std::string::npos) << again;
  // `work_` is the host directory behind `root_`, so this is the file that the second case names
  // as root_\file.txt.
  std::ofstream(work_ / "file.txt") << "x";
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {root_, "That is a drive root; it is already on the overview"},
      {root_ + R"(\file.txt)", "That path is not a folder"},
      {root_ + R"(\missing)", "Could not open " + root_ +
                                  R"(\missing: The system cannot find the file specified. (0x80070002))"},
      {"relative", "Could not open relative: The specified path is invalid. (0x800700A1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pin_call(c.path).json, R"({"message":)" + json_text(c.message) + "}") << c.path;
  }
  // A volume the drive list leaves out: the lookup finds it, pinning refuses it.
  auto hidden = fixed_volume(pinned_ + R"(\sub\)", "hidden-volume");
  // This volume is mounted inside the pinned folder, so for `deeper` it is a closer match than the
  // volume at the root, and its Recovery partition keeps it off the drive list. The directory has
  // to exist, or the refusal would be about opening the path and not about the drive.
  hidden.partition = scanner::PartitionFacts{0, scanner::PartitionKind::Recovery, false};
  volumes_->records.push_back(hidden);
  testing::fs::create_directories(work_ / "pinned" / "sub" / "deeper");
  EXPECT_EQ(pin_call(pinned_ + R"(\sub\deeper)").json,
            R"({"message":"That folder's drive is not connected right now"})");
  EXPECT_EQ(stored("preferences.json"), preferences);

  // Pin 9 was not handed out, and pin 1 is gone after the first unpin. Both get the same refusal,
  // so a second unpin is an error and not a silent success.
  EXPECT_EQ(unpin(9).json, R"({"message":"That folder is no longer pinned"})");
  EXPECT_EQ(stored("preferences.json"), preferences);
  EXPECT_EQ(unpin(1).json, "null");
  EXPECT_EQ(pinned_list(), "[]");
  EXPECT_EQ(unpin(1).json, R"({"message":"That folder is no longer pinned"})");
}

TEST_F(Commands, UnpinNeedsOnlyTheStore) {
  start(true);
  pin(pinned_);
  // The guard needs a name to live until the end of the test; as a temporary it would unlock
  // before the next line. If unpin took this lock, it could not answer while the test still holds
  // it.
  auto backend = lock_backend(*state_);  // held by a long command
  EXPECT_EQ(unpin(1).json, "null");
}

TEST_F(Commands, PinnedFolderOfAMissingDrive) {
  start(true);
  pin(pinned_);
  // Clearing the records stands for unplugging the drive. The pin is still listed with its path,
  // but "driveId" is null and "available" is false. The scan is refused without any report, unlike
  // the start on a listed but offline drive in ScanStartRefusalsLeaveNothingBehind, which is
  // reported.
  volumes_->records.clear();
  const std::string rows = pinned_list();
  EXPECT_NE(rows.find(R"("path":)" + json_text(pinned_) + R"(,"driveId":null,"available":false)"),
            std::string::npos) << rows;
  EXPECT_EQ(start_pin(1, 3).json,
            R"({"message":)" +
                json_text("The drive holding " + pinned_ + " is not connected right now") + "}");
  EXPECT_TRUE(spy_.calls().empty());
  EXPECT_EQ(scans_list(), "[]");
}

TEST_F(Commands, AForgottenRunningScanNeverComesBack) {
  start(true);
  gate_ = std::make_shared<scanner::testing::Gate>();
  // Holds the scan at `sub`, so that it is still running when the forget comes. The callback is
  // set before the scan starts and has its own copy of the shared pointer, which keeps the gate
  // alive for as long as the disk keeps the callback.
  disk_->on_open = [gate = gate_](std::string_view path) {
    if (path.ends_with("sub")) gate->wait();
  };
  pin(pinned_);
  const std::string started = start_pin(1, 5).json;
  ASSERT_TRUE(started.starts_with(R"({"scanId":"scan-1")")) << started;
  EXPECT_NE(scans_list(), "[]");
  // The gate is still closed here, so this also shows that forgetting does not wait for the scan
  // to stop: if it did, the `release` below would not be reached.
  EXPECT_EQ(forget_pin(1).json, "null");
  EXPECT_EQ(scans_list(), "[]");
  gate_->release();
  // The cancelled scan's last snapshot arrives after the forget and is not listed again, but
  // the page that started it hears that it ended instead of showing it running for ever.
  EXPECT_TRUE(scanner::testing::eventually([&] {
    auto calls = spy_.calls();
    return std::ranges::any_of(calls, [](const auto& c) { return c.starts_with("scan_finished"); });
  }));
  EXPECT_TRUE(channel_reaches(5, "cancelled"));
  EXPECT_EQ(scans_list(), "[]");
  EXPECT_EQ(stored("scans.json").find("pinned"), std::string::npos);
}

TEST_F(Commands, ForgettingADeletedPinnedFolderDropsItsRecordsAndRoutes) {
  start(true);
  pin(pinned_);
  ASSERT_TRUE(start_pin(1, 5).success);
  ASSERT_TRUE(channel_reaches(5, "completed"));
  wait_stored("scan-1");
  // Without this check, the later one that "pinned" is missing from the file would also pass for a
  // record that had not been written in the first place.
  ASSERT_NE(stored("scans.json").find("\"pinned\""), std::string::npos);
  // The folder goes from the disk while pin 1 stays, so the forget has to find the records without
  // opening the folder.
  testing::fs::remove_all(work_ / "pinned");
  EXPECT_EQ(forget_pin(1).json, "null");
  EXPECT_EQ(scans_list(), "[]");
  EXPECT_EQ(stored("scans.json").find("\"pinned\""), std::string::npos);
  EXPECT_NE(pinned_list().find(R"("lastScan":null)"), std::string::npos);
  // The pin stays; its folder is simply gone.
  EXPECT_TRUE(start_pin(1, 6).json.starts_with(R"({"message":"Could not open )"));
}

TEST_F(Commands, ForgettingAPinnedFolderWhoseDriveIsAway) {
  start(true);
  pin(pinned_);
  ASSERT_TRUE(start_pin(1, 5).success);
  ASSERT_TRUE(channel_reaches(5, "completed"));
  wait_stored("scan-1");
  // With no volume left, the forget cannot look the drive up and has to go by what was stored
  // earlier. The refusal for pin 2 shows that a missing drive and an unknown pin are told apart.
  volumes_->records.clear();
  EXPECT_EQ(forget_pin(1).json, "null");
  EXPECT_EQ(scans_list(), "[]");
  EXPECT_EQ(stored("scans.json").find("\"pinned\""), std::string::npos);
  EXPECT_EQ(forget_pin(2).json, R"({"message":"That folder is no longer pinned"})");
}

TEST_F(Commands, ACompletionOfAForgottenScanWritesNothing) {
  start(true);
  // Built by hand, so it can be called without a scan. The route of scan-9 carries pin 4, and
  // dropping that pin's routes is what a forget amounts to here. The recorder then writes nothing
  // for scan-9 but does write for scan-10, which had no route at all. So a missing route alone is
  // not taken as forgotten, and a completion that comes before its route is registered is kept.
  ScanCompletionRecorder recorder({persistence::PathKey{"C:\\"}, "x"}, state_->store(),
                                  state_->scan_routes());
  register_scan_route(*state_, "scan-9", {"C:\\", std::string("C:\\x"), 4}, {});
  drop_pin_routes(*state_, 4);
  recorder("scan-9", ScanTotals{1, 0, 1, 1, 0});
  EXPECT_FALSE(testing::fs::exists(data_ / "scans.json"));
  recorder("scan-10", ScanTotals{1, 0, 1, 1, 0});
  EXPECT_TRUE(testing::fs::exists(data_ / "scans.json"));
}

TEST_F(Commands, BasketRules) {
  start(true);
  pin(pinned_);
  ASSERT_TRUE(start_pin(1, 5).success);
  ASSERT_TRUE(channel_reaches(5, "completed"));
  wait_stored("scan-1");
  const std::string scan = R"({"scanId":"scan-1"})";
  // An unknown scan is refused before anything is written. The first successful get does create
  // basket.json, marked as initialized although the basket is empty.
  EXPECT_EQ(basket<"get_cleanup_basket">(R"({"scanId":"scan-7"})").json,
            R"({"message":"That Scan does not exist"})");
  EXPECT_FALSE(testing::fs::exists(data_ / "basket.json"));
  EXPECT_EQ(basket<"get_cleanup_basket">(scan).json,
            R"({"scanId":"scan-1","items":[],"totalLogicalBytes":0,"totalSizeOnDiskBytes":0})");
  EXPECT_NE(stored("basket.json").find("\"initialized\": true"), std::string::npos);

  const std::uint64_t sub = node_of("scan-1", "sub");
  const std::uint64_t file = node_of("scan-1", "b.txt");
  const auto add = [&](std::uint64_t node) {
    return basket<"add_to_cleanup_basket">(R"({"request":{"kind":"item","scanId":"scan-1","nodeId":)" +
                                               std::to_string(node) + "}}");
  };
  // Counts the reports since the start of the test, so the expected numbers run 1, 1, 2, 3: one
  // more whenever an add finds the basket empty. The calls are copied into a local so that both
  // iterators come from the same vector.
  const auto started_events = [&] {
    auto calls = spy_.calls();
    return std::count(calls.begin(), calls.end(), "product_event 3");
  };
  auto first = add(sub);
  EXPECT_TRUE(first.success) << first.json;
  EXPECT_EQ(started_events(), 1);
  EXPECT_TRUE(add(file).success);
  EXPECT_EQ(started_events(), 1);  // not empty before: no second report
  const std::string basket_file = stored("basket.json");
  EXPECT_NE(basket_file.find("b.txt"), std::string::npos);

  // Refusals change nothing on disk.
  EXPECT_EQ(basket<"add_to_cleanup_basket">(R"({"request":{"kind":"smallerItems","scanId":"scan-1","parentId":0}})").json,
            R"({"message":"Expand Smaller Items before adding a concrete item"})");
  EXPECT_EQ(add(999).json, R"({"message":"Scan results are not ready: UnknownNode"})");
  EXPECT_EQ(stored("basket.json"), basket_file);

  // Removal goes by path, not by node id. Two calls are needed to empty the basket, as `sub` and
  // b.txt were added as separate items and b.txt lies beside `sub`, not in it.
  auto removed = basket<"remove_from_cleanup_basket">(R"({"request":{"scanId":"scan-1","path":)" + json_text(pinned_ + R"(\sub)") + "}}");
  EXPECT_TRUE(removed.success) << removed.json;
  removed = basket<"remove_from_cleanup_basket">(R"({"request":{"scanId":"scan-1","path":)" + json_text(pinned_ + R"(\b.txt)") + "}}");
  EXPECT_EQ(removed.json, R"({"scanId":"scan-1","items":[],"totalLogicalBytes":0,"totalSizeOnDiskBytes":0})");
  // The basket went empty: the next add reports again.
  EXPECT_TRUE(add(file).success);
  EXPECT_EQ(started_events(), 2);
  auto got = basket<"get_cleanup_basket">(scan);
  EXPECT_NE(got.json.find("b.txt"), std::string::npos);
  // Clearing answers with the emptied basket and saves it. The basket then counts as empty for the
  // next add, which makes the third report.
  EXPECT_EQ(basket<"clear_cleanup_basket">(scan).json,
            R"({"scanId":"scan-1","items":[],"totalLogicalBytes":0,"totalSizeOnDiskBytes":0})");
  EXPECT_EQ(stored("basket.json").find("b.txt"), std::string::npos);
  EXPECT_TRUE(add(file).success);
  EXPECT_EQ(started_events(), 3);
}

TEST_F(Commands, ScanStartRefusalsLeaveNothingBehind) {
  start(true);
  EXPECT_EQ(start_drive("no-such-drive", 3).json,
            R"({"message":"That drive is not connected right now"})");
  EXPECT_TRUE(spy_.calls().empty());
  // Listed but offline: the source resolves and the back end refuses the start.
  volumes_->records[0].online = false;
  EXPECT_EQ(start_drive(testing::kFakeVolume, 3).json,
            R"({"message":"That drive is not connected right now"})");
  // The back end's own refusal is reported with the command's name and a code, while the unknown
  // drive above left no report.
  EXPECT_EQ(spy_.calls(),
            std::vector<std::string>{"scan_coordinator start_scan scan_start_failed"});
  EXPECT_EQ(scans_list(), "[]");
  // A refused start must leave no route behind: with one for scan-1, the rescan and the cancel
  // below would get past the lookup and ask the back end.
  EXPECT_EQ(scan_location(*state_, "scan-1").error(), "That Scan does not exist");
  EXPECT_TRUE(messages(3).empty());

  // A scan id this run never located: the back end is not asked, nothing is reported.
  EXPECT_EQ(rescan("scan-1", 0, 4).json, R"({"message":"That Scan does not exist"})");
  EXPECT_EQ(cancel("scan-1").json, R"({"message":"That Scan does not exist"})");
  EXPECT_EQ(spy_.calls().size(), 1u);
}

TEST_F(Commands, DriveScanRescanAndForgettingTheDrive) {
  start(true);
  pin(pinned_);
  ASSERT_TRUE(start_pin(1, 5).success);
  ASSERT_TRUE(channel_reaches(5, "completed"));
  wait_stored("scan-1");
  // A scan of the pinned folder is not a scan of its drive: the drive's "lastScan" stays null
  // until the drive itself has been scanned.
  EXPECT_NE(drives_list().find(R"("online":true,"lastScan":null})"), std::string::npos);

  const auto drive = start_drive(testing::kFakeVolume, 6);
  ASSERT_TRUE(drive.success) << drive.json;
  // Ids are counted across targets, so the drive scan that follows the pin's scan-1 is scan-2.
  EXPECT_EQ(drive.json, R"({"scanId":"scan-2","driveId":)" + json_text(testing::kFakeVolume) + "}");
  ASSERT_TRUE(channel_reaches(6, "completed"));
  wait_stored("scan-2");
  const std::string drives = drives_list();
  EXPECT_NE(drives.find(R"("lastScan":{"scannedAtEpochSeconds":)"), std::string::npos) << drives;
  // Three folders this time: the drive's root, "pinned" and "sub".
  EXPECT_NE(drives.find(R"("fileCount":2,"folderCount":3,"restrictedCount":0}})"),
            std::string::npos)
      << drives;
  EXPECT_EQ(cancel("scan-2").json, "false");  // already ended

  // A branch of the drive scan is measured under a new id, with the drive scan's source.
  const auto again = rescan("scan-2", node_of("scan-2", "pinned"), 7);
  ASSERT_TRUE(again.success) << again.json;
  EXPECT_TRUE(again.json.starts_with(R"({"scanId":"scan-3")")) << again.json;
  ASSERT_TRUE(channel_reaches(7, "completed"));
  wait_stored("scan-3");
  // The branch measured is the pinned folder, yet "folderPath" and "pinId" are null: a rescan
  // takes over the source of the scan it began from, not that of the folder it measures. That is
  // why forgetting the drive below takes scan-3 along.
  EXPECT_NE(scans_list().find(R"("scanId":"scan-3","source":{"driveId":)" +
                              json_text(testing::kFakeVolume) + R"(,"folderPath":null,"pinId":null})"),
            std::string::npos);
  const auto calls = spy_.calls();
  EXPECT_EQ(calls.back(), "scan.run");
  EXPECT_NE(std::ranges::find(calls, "scan_started scan-3 drive"), calls.end());

  // Forgetting the drive takes its own scans, routes and record; the pinned folder keeps its.
  EXPECT_EQ(forget_drive(testing::kFakeVolume).json, "null");
  const std::string scans = scans_list();
  EXPECT_NE(scans.find(R"("scanId":"scan-1")"), std::string::npos) << scans;
  EXPECT_EQ(scans.find(R"("scanId":"scan-2")"), std::string::npos) << scans;
  EXPECT_EQ(scans.find(R"("scanId":"scan-3")"), std::string::npos) << scans;
  EXPECT_NE(drives_list().find(R"("online":true,"lastScan":null})"), std::string::npos);
  EXPECT_NE(pinned_list().find(R"("fileCount":2,"folderCount":2)"), std::string::npos);
  // The route goes together with the list entry, so a page that still holds scan-2 gets the same
  // refusal as for an id that did not exist.
  EXPECT_EQ(refused<"get_scan_result">(R"({"scanId":"scan-2"})",
                    BODY(std::string id, std::optional<std::uint64_t> focus) {
                      return storage::get_scan_result(std::move(id), focus, *state_);
                    }),
            R"({"message":"That Scan does not exist"})");
}

TEST_F(Commands, UnsavedScanMetadataIsOneLineAndTheScanIsStillServed) {
  start(true);
  pin(pinned_);
  // A folder where "scans.json" should be: every replacement of the file fails.
  testing::fs::create_directories(data_ / "scans.json");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start_pin(1, 5).success);
  // Kept in a variable and checked after the capture has been taken back, since a failing ASSERT
  // returns at once and would leave stderr captured. The wait that follows lets the storing thread
  // finish, so a line it prints is not missed.
  const bool completed = channel_reaches(5, "completed");
  wait_stored("scan-1");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(completed);
  const std::string prefix = "[persistence] completed Scan metadata was not saved: could not ";
  EXPECT_TRUE(printed.starts_with(prefix)) << printed;
  // The first line break is the last character, so exactly one line was printed. An empty capture
  // would match here too, as both sides are then npos; the prefix check above rules that out.
  EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
  const std::string result = ok<"get_scan_result">(R"({"scanId":"scan-1"})",
                                BODY(std::string id, std::optional<std::uint64_t> focus) {
                                  return storage::get_scan_result(std::move(id), focus, *state_);
                                });
  EXPECT_NE(result.find(R"("status":"completed")"), std::string::npos) << result;
}


TEST_F(Commands, AFolderReachedThroughItsVolumesOtherMountPath) {
  start(true);
  // One volume mounted twice: first at `elsewhere`, then again at `pinned\sub`.
  testing::fs::create_directories(work_ / "elsewhere" / "photos");
  testing::fs::create_directories(work_ / "pinned" / "sub" / "photos");
  // The second mount path lies inside the pinned folder, which itself belongs to the volume at the
  // root, so the volume of `photos` depends on the deeper mount being preferred.
  auto twice = fixed_volume(root_ + R"(\elsewhere\)", "second-volume", 0x5678);
  twice.mount_paths.push_back(pinned_ + R"(\sub\)");
  volumes_->records.push_back(twice);
  // Tells the fake volumes that the two spellings of `photos` are one folder. `other` below gets
  // no such entry, and that is what makes its pin refused.
  volumes_->same_folders.emplace_back(pinned_ + R"(\sub\photos)", root_ + R"(\elsewhere\photos)");
  // Scripted under `elsewhere` alone: a scan that went in through pinned\sub\photos would not meet
  // this listing. The number 0x5678 is the one given to the volume above.
  disk_->add(R"(\\?\)" + root_ + R"(\elsewhere\photos)",
             {scanner::testing::record("c.jpg", 0, 300, 4096)}, 0x5678);

  // The pin names the folder on its own volume, and its scan measures it there.
  const std::string pinned = pin(pinned_ + R"(\sub\photos)");
  EXPECT_NE(pinned.find(R"("path":)" + json_text(root_ + R"(\elsewhere\photos)") +
                        R"(,"driveId":"second-volume","available":true)"),
            std::string::npos)
      << pinned;
  ASSERT_TRUE(start_pin(1, 5).success);
  ASSERT_TRUE(channel_reaches(5, "completed")) << messages(5).back();
  wait_stored("scan-1");
  // One file, c.jpg, and one folder, which is `photos` itself.
  EXPECT_NE(pinned_list().find(R"("fileCount":1,"folderCount":1)"), std::string::npos);

  // A mount path that shows another folder of the volume (a bind of a subfolder on this host)
  // is not taken for the volume's root: that folder is refused, never pinned as another one.
  testing::fs::create_directories(work_ / "pinned" / "sub" / "other");
  EXPECT_EQ(pin_call(pinned_ + R"(\sub\other)").json,
            R"({"message":"That folder is outside its drive"})");
}

}  // namespace
}  // namespace tallowbee::backend
