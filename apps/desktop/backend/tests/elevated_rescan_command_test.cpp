// The elevated rescan body over a real back end that scanned a small folder of the build
// tree: the helper is the program the build made (named here, as only tests may), or a fake
// one that misbehaves, and what the helper measured lands in the stored scan.
#include "tallowbee/backend/elevated_rescan_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ranges>

#include "scanned_folder.h"

namespace tallowbee::commands {
namespace {

namespace fs = std::filesystem;
namespace host = ::tallowbee::elevation;
using backend::testing::CallLog;
using backend::testing::ScannedFolder;
using backend::testing::windows_of;

// Turns reports into text lines in the order they come, so a test can compare the whole sequence
// at once and notice an extra report as well as a missing one.
class SpyReports final : public elevation::ElevatedRescanReports {
 public:
  void elevation_failure(std::string_view code) override {
    log_.add("elevation " + std::string(code));
  }
  // The duration differs from run to run, so the value is left out and just the fact that it was
  // reported is logged.
  void elevation_rescan_duration(double) override { log_.add("elevation.rescan"); }
  void scan_coordinator_failure(std::string_view command, std::string_view code) override {
    log_.add("scan_coordinator " + std::string(command) + " " + std::string(code));
  }
  std::vector<std::string> calls() const { return log_.calls(); }

 private:
  CallLog log_;
};

// Starts the helper without any prompt, as an administrator's session would.
class DirectLauncher final : public host::HelperLauncher {
 public:
  // `extra` is appended after "--pipe" and the pipe's name, which is how the fake helper is told
  // in what way to misbehave. With `declines` set, no process is started at all.
  explicit DirectLauncher(std::vector<std::string> extra = {}, bool declines = false)
      : extra_(std::move(extra)), declines_(declines) {}
  std::expected<std::optional<host::LaunchedHelper>, host::ElevationError> launch(
      const std::string& helper_path, const std::string& pipe_name) override {
    // Three answers have to be told apart: an empty optional means the prompt was declined, a
    // filled one holds the running helper, and an error means the start failed. Returning an error
    // here would turn a declined prompt into a failure.
    if (declines_) return std::optional<host::LaunchedHelper>{};
    std::vector<std::string> arguments = {"--pipe", pipe_name};
    arguments.insert(arguments.end(), extra_.begin(), extra_.end());
    auto child = platform::ChildProcess::spawn(helper_path, arguments);
    if (!child) return std::unexpected(host::ElevationError::start(child.error().message()));
    return std::optional(host::LaunchedHelper{std::move(*child)});
  }

 private:
  std::vector<std::string> extra_;
  bool declines_;
};

elevation::HelperSetup helper_setup(std::string program,
                                    std::shared_ptr<host::HelperLauncher> launcher) {
  elevation::HelperSetup setup;
  // The path is given as a function, so a test can also supply one that fails. `program` is
  // captured by value because the setup is used after this call has returned.
  setup.helper_path = [program]() -> std::expected<std::string, host::ElevationError> {
    return program;
  };
  setup.launcher = std::move(launcher);
  return setup;
}

class ElevatedRescan : public ScannedFolder {
 protected:
  void SetUp() override {
    // With `start(false)` the first scan reads the real folder, the same one the helper measures,
    // so differences between the two measurements come from what a test changes in between.
    start(false);
    scan_id_ = scan_pinned();
  }
  // Runs the command on this fixture's scan, channel and spy. A refusal comes back as an error,
  // but a declined prompt comes back as a value whose status is Declined, so callers check the
  // status and not just for success.
  std::expected<ElevatedRescanResult, CommandError> rescan(ElevatedRescanScope scope,
                                                           const elevation::HelperSetup& setup) {
    return elevation::elevated_rescan(ElevatedRescanRequest{scan_id_, scope},
                                      ChannelSender<ElevatedRescanProgress>(progress_), *state_,
                                      reports_, setup);
  }
  std::shared_ptr<RecordingChannelSink> progress_ = std::make_shared<RecordingChannelSink>(2);
  SpyReports reports_;
};

TEST_F(ElevatedRescan, AFullRootRescanMergesWhatTheHelperMeasured) {
  const std::uint64_t before = logical_bytes(scan_id_, pinned_);
  // Written after the first scan, so these 3000 bytes can come from the new measurement alone. The
  // stream is a temporary and closes at the end of this statement, before the helper starts.
  std::ofstream(work_ / "pinned" / "sub" / "later.bin") << std::string(3000, 'l');

  auto merged = rescan(
      ElevatedRescanScope::FullRoot,
      helper_setup(windows_of(TALLOWBEE_SCAN_HELPER_PROGRAM), std::make_shared<DirectLauncher>()));
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  EXPECT_EQ(merged->status, ElevatedRescanStatus::Merged);
  EXPECT_NE(merged->scan_id, scan_id_);  // a full root becomes a new scan
  EXPECT_EQ(merged->measured_path_count, 1u);
  EXPECT_EQ(merged->remaining_restricted_count, 0u);
  EXPECT_TRUE(merged->includes_administrator_measurements);
  EXPECT_EQ(logical_bytes(merged->scan_id, pinned_), before + 3000);
  EXPECT_EQ(logical_bytes(merged->scan_id, pinned_ + R"(\sub\later.bin)"), 3000u);

  const auto messages = progress_->messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.front().starts_with(R"({"targetIndex":0,"currentPath":)"))
      << messages.front();
  EXPECT_NE(messages.back().find(R"("status":"completed")"), std::string::npos) << messages.back();
  EXPECT_EQ(reports_.calls(), std::vector<std::string>{"elevation.rescan"});
}

// Deletes a file as the deletion does, from the disk and then from the scan it was shown in,
// once the helper has measured the whole folder and before its tree comes in.
class DeletingOnceMeasured final : public ChannelSink {
 public:
  DeletingOnceMeasured(std::function<void()> deletion) : deletion_(std::move(deletion)) {}
  std::uint32_t id() const override { return 2; }
  void send(std::string message) override {
    if (message.find(R"("status":"completed")") != std::string::npos && deletion_) {
      // `exchange` empties the member before the deletion runs, so a second completed message
      // finds nothing to call and the file is not deleted twice.
      std::exchange(deletion_, nullptr)();
    }
  }

 private:
  std::function<void()> deletion_;
};

TEST_F(ElevatedRescan, WhatWasDeletedWhileTheHelperRanStaysGoneFromTheNewScan) {
  const std::string deleted = pinned_ + R"(\sub\a.bin)";
  const std::uint64_t before = logical_bytes(scan_id_, pinned_);
  // Runs inside the command, while it sends progress, and takes the back end's lock: the command
  // must therefore not hold that lock while it sends. An ASSERT in here returns from the lambda
  // and not from the test, so the checks on `merged` still follow.
  auto sink = std::make_shared<DeletingOnceMeasured>([&] {
    fs::remove(work_ / "pinned" / "sub" / "a.bin");
    auto backend = backend::lock_backend(*state_);
    ASSERT_TRUE(backend.has_value());
    auto applied = (*backend)->apply_deletions(scan_id_, {deleted});
    ASSERT_TRUE(applied.has_value()) << applied.error();
  });
  auto merged = elevation::elevated_rescan(
      ElevatedRescanRequest{scan_id_, ElevatedRescanScope::FullRoot},
      ChannelSender<ElevatedRescanProgress>(sink), *state_, reports_,
      helper_setup(windows_of(TALLOWBEE_SCAN_HELPER_PROGRAM), std::make_shared<DirectLauncher>()));
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  ASSERT_NE(merged->scan_id, scan_id_);
  EXPECT_FALSE(node_ids(merged->scan_id).contains(deleted));
  // a.bin was on disk while the helper measured, so its 5000 bytes are in what the helper found.
  // The deletion applied to the old scan has to be carried into the new one, or the file would
  // show up again.
  EXPECT_EQ(logical_bytes(merged->scan_id, pinned_), before - 5000);
  EXPECT_TRUE(merged->includes_administrator_measurements);
}

TEST_F(ElevatedRescan, ADeclinedPromptChangesNothing) {
  auto declined =
      rescan(ElevatedRescanScope::FullRoot,
             helper_setup(windows_of(TALLOWBEE_SCAN_HELPER_PROGRAM),
                          std::make_shared<DirectLauncher>(std::vector<std::string>{}, true)));
  ASSERT_TRUE(declined.has_value()) << declined.error().message;
  // A declined prompt is an answer and not an error: the old scan id, no measured paths and no
  // administrator measurements. The duration is reported all the same.
  EXPECT_EQ(*declined,
            (ElevatedRescanResult{scan_id_, ElevatedRescanStatus::Declined, 0, 0, false}));
  EXPECT_EQ(reports_.calls(), std::vector<std::string>{"elevation.rescan"});
  EXPECT_TRUE(progress_->messages().empty());
}

// Declines the prompt, noting whether the back end knew a Measure was running meanwhile.
class MeasureSeeingLauncher final : public host::HelperLauncher {
 public:
  explicit MeasureSeeingLauncher(backend::BackendState& state) : state_(state) {}
  // The launcher is called in the middle of the command, which gives the test a look at the state
  // while the Measure is running. Declining then ends the command without starting a process.
  std::expected<std::optional<host::LaunchedHelper>, host::ElevationError> launch(
      const std::string&, const std::string&) override {
    seen = state_.has_running_measure();
    return std::optional<host::LaunchedHelper>{};
  }
  bool seen = false;

 private:
  backend::BackendState& state_;
};

TEST_F(ElevatedRescan, TheBackEndKnowsAMeasureRunsOnlyWhileItRuns) {
  auto launcher = std::make_shared<MeasureSeeingLauncher>(*state_);
  ASSERT_FALSE(state_->has_running_measure());
  auto declined = rescan(ElevatedRescanScope::FullRoot,
                         helper_setup(windows_of(TALLOWBEE_SCAN_HELPER_PROGRAM), launcher));
  ASSERT_TRUE(declined.has_value()) << declined.error().message;
  EXPECT_TRUE(launcher->seen);
  // The mark has to go on this path too, where the command ends early without having merged
  // anything.
  EXPECT_FALSE(state_->has_running_measure());
}

TEST_F(ElevatedRescan, ATopUpWithoutRestrictedFoldersStopsBeforeAnyPrompt) {
  // Set to decline, so a command that got as far as the prompt would answer with a Declined value.
  // The error below therefore shows that it stopped earlier.
  auto launcher = std::make_shared<DirectLauncher>(std::vector<std::string>{}, true);
  auto refused = rescan(ElevatedRescanScope::RestrictedTopUp,
                        helper_setup(windows_of(TALLOWBEE_SCAN_HELPER_PROGRAM), launcher));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "This Scan has no Restricted folders to measure");
  EXPECT_TRUE(reports_.calls().empty());
}

// The scan saw "sub" refused (it ran over a scripted disk); the helper measures the real
// folder, which the fixture made with a 5000-byte file in it.
class ElevatedTopUp : public ScannedFolder {
 protected:
  void SetUp() override {
    merger_ = backend::host_elevated_merger();
    start(true);
    disk_->directories[R"(\\?\)" + pinned_ + R"(\sub)"].open_failure =
        scanner::testing::win32_failure(5);
    scan_id_ = scan_pinned();
  }
  SpyReports reports_;
};

TEST_F(ElevatedTopUp, MeasuresTheRestrictedFolderIntoTheSameScan) {
  const std::string sub = pinned_ + R"(\sub)";
  // `[]` on a path the scan does not hold would give a default id instead of an error. The check
  // on `restricted` below catches that along with a folder that was read after all.
  auto refused = backend::lookup_scan_item(ItemRequest{scan_id_, node_ids(scan_id_)[sub]}, *state_);
  ASSERT_TRUE(refused.has_value()) << refused.error();
  ASSERT_TRUE(refused->restricted);
  const std::uint64_t before = logical_bytes(scan_id_, pinned_);

  auto progress = std::make_shared<RecordingChannelSink>(3);
  auto merged = elevation::elevated_rescan(
      ElevatedRescanRequest{scan_id_, ElevatedRescanScope::RestrictedTopUp},
      ChannelSender<ElevatedRescanProgress>(progress), *state_, reports_,
      helper_setup(windows_of(TALLOWBEE_SCAN_HELPER_PROGRAM), std::make_shared<DirectLauncher>()));
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  // One path measured, none left Restricted, and the same scan id: a top-up changes the scan in
  // place, unlike a full-root rescan, which makes a new one.
  EXPECT_EQ(*merged, (ElevatedRescanResult{scan_id_, ElevatedRescanStatus::Merged, 1, 0, true}));
  EXPECT_EQ(logical_bytes(scan_id_, sub), 5000u);
  // `sub` had added no bytes while it was Restricted, so the pinned folder grows by exactly what
  // was measured in it.
  EXPECT_EQ(logical_bytes(scan_id_, pinned_), before + 5000);
  EXPECT_EQ(logical_bytes(scan_id_, sub + R"(\a.bin)"), 5000u);
  EXPECT_FALSE(progress->messages().empty());
  EXPECT_EQ(reports_.calls(), std::vector<std::string>{"elevation.rescan"});
}

// Restricted folders by the hundred. The user's scan (over a scripted disk) was refused each
// of them; on the real disk, which the helper measures, each holds a 100-byte file. Beside
// them each group has a folder the user could read, with a file of 10 bytes then and of 30
// bytes now: only a measurement with administrator rights of the whole group sees 30.
class ManyRestricted : public ScannedFolder {
 protected:
  void SetUp() override {
    merger_ = backend::host_elevated_merger();
    start(true);
  }
  static std::string verbatim(const std::string& path) { return R"(\\?\)" + path; }

  // A group below the pinned folder: `name` is its path below it ("" for the pinned folder
  // itself), below a group added before.
  void add_group(const std::string& name, int restricted) {
    // `real` and `folder` take the same steps on the host and in the scan: "outer\inner" ends at
    // work_/pinned/outer/inner and at pinned_\outer\inner. With an empty name they stay at the
    // pinned folder, and the new entries go into its own listing.
    fs::path real = work_ / "pinned";
    std::string folder = pinned_;
    std::vector<scanner::ListingRecord>* listing = &pinned_listing_;
    std::string leaf;
    for (const auto part : std::views::split(name, '\\')) {
      leaf.assign(part.begin(), part.end());
      if (leaf.empty()) break;
      real /= leaf;
      folder += "\\" + leaf;
    }
    if (!name.empty()) {
      // The group must appear in its parent's listing, or the scan would not reach it. This is why
      // the parent is added first: for a parent that was not, this line would start a listing for
      // a folder that nothing shows.
      const std::string parent = folder.substr(0, folder.rfind('\\'));
      (parent == pinned_ ? pinned_listing_ : group_listings_[parent]).push_back(directory(leaf));
      // Points into a std::map, whose elements stay in place when others are inserted, so the
      // pointer holds for the rest of the call.
      listing = &group_listings_[folder];
    }
    for (int i = 0; i < restricted; ++i) {
      // `next_` runs on over both kinds of names and over the groups, so no name comes twice in a
      // test: {"few", 2} makes r0, r1 and open2, and the next group begins with r3.
      const std::string child = "r" + std::to_string(next_++);
      fs::create_directories(real / child);
      std::ofstream(real / child / "f.bin") << std::string(100, 'f');
      listing->push_back(directory(child));
      // The child is listed by its parent but cannot be opened, which is what makes it Restricted.
      // It needs no scripted listing of its own; its f.bin exists on the real disk alone.
      disk_->directories[verbatim(folder + "\\" + child)].open_failure =
          scanner::testing::win32_failure(5);
      restricted_paths_.push_back(folder + "\\" + child);
    }
    const std::string open = "open" + std::to_string(next_++);
    fs::create_directories(real / open);
    std::ofstream(real / open / "o.bin") << std::string(30, 'o');
    listing->push_back(directory(open));
    disk_->add(verbatim(folder + "\\" + open), {scanner::testing::record("o.bin", 0, 10, 4096)});
    open_paths_.push_back(folder + "\\" + open + R"(\o.bin)");
  }
  // Scans the pinned folder as the user saw it.
  void scan_as_the_user() {
    // Listings are handed to the disk here and not in `add_group`, because a later group can still
    // put its directory into an earlier one's listing, as "outer\inner" does with "outer".
    for (auto& [folder, listing] : group_listings_) disk_->add(verbatim(folder), listing);
    disk_->add(verbatim(pinned_), pinned_listing_);
    scan_id_ = scan_pinned();
  }
  std::expected<ElevatedRescanResult, CommandError> top_up() {
    SpyReports reports;
    return elevation::elevated_rescan(
        ElevatedRescanRequest{scan_id_, ElevatedRescanScope::RestrictedTopUp},
        ChannelSender<ElevatedRescanProgress>(progress_), *state_, reports,
        helper_setup(windows_of(TALLOWBEE_SCAN_HELPER_PROGRAM), std::make_shared<DirectLauncher>()));
  }
  backend::ScanTotals totals(const std::string& scan_id) {
    auto backend = backend::lock_backend(*state_);
    EXPECT_TRUE(backend.has_value());
    auto summary = (*backend)->scan_summary(scan_id);
    EXPECT_TRUE(summary.has_value()) << summary.error();
    return summary.value_or(backend::ScanTotals{});
  }
  // Logical bytes by path.
  std::map<std::string, std::uint64_t> sizes(const std::string& scan_id) {
    std::map<std::string, std::uint64_t> by_path;
    // Keyed by path, so sizes can be compared before and after a merge, or between two scans,
    // without relying on node ids.
    for (const auto& [id, item] : items(scan_id)) by_path[item.path] = item.logical_bytes;
    return by_path;
  }
  static scanner::ListingRecord directory(const std::string& name) {
    return scanner::testing::record(name, platform::file_attribute::kDirectory);
  }

  std::vector<scanner::ListingRecord> pinned_listing_ = {
      directory("sub"), scanner::testing::record("b.txt", 0, 1, 4096)};
  std::map<std::string, std::vector<scanner::ListingRecord>> group_listings_;
  std::vector<std::string> restricted_paths_;
  std::vector<std::string> open_paths_;
  int next_ = 0;
  std::shared_ptr<RecordingChannelSink> progress_ = std::make_shared<RecordingChannelSink>(4);
};

struct ManyCase {
  // Becomes part of the test's name through the function at the end of the suite's instantiation.
  // GoogleTest accepts letters, digits and underscores there, and the names must differ.
  std::string name;
  std::vector<std::pair<std::string, int>> groups;  // folder below the pinned one, Restricted in it
  std::size_t measured_opens;  // groups measured whole with administrator rights
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ManyCase. Without it, a failing case would be shown as raw bytes.
void PrintTo(const ManyCase& c, std::ostream* out) { *out << c.name; }

class RestrictedByTheHundred : public ManyRestricted,
                               public ::testing::WithParamInterface<ManyCase> {};

TEST_P(RestrictedByTheHundred, TheTopUpMeasuresEveryOneWithinTheHelpersLimit) {
  for (const auto& [name, count] : GetParam().groups) add_group(name, count);
  scan_as_the_user();
  const backend::ScanTotals before = totals(scan_id_);
  ASSERT_EQ(before.restricted_count, restricted_paths_.size());
  const std::uint64_t root_before = sizes(scan_id_)[pinned_];

  auto merged = top_up();
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  // The measured count is copied from the answer itself, so this line compares the other fields.
  // The count is checked next, against the limit of 256.
  EXPECT_EQ(*merged, (ElevatedRescanResult{scan_id_, ElevatedRescanStatus::Merged,
                                           merged->measured_path_count, 0, true}));
  EXPECT_LE(merged->measured_path_count, 256u);

  auto after = sizes(scan_id_);
  for (const std::string& path : restricted_paths_) {
    EXPECT_EQ(after[path], 100u) << path;
    EXPECT_EQ(after[path + R"(\f.bin)"], 100u) << path;
  }
  // An open file reads 30 if its group was measured whole and 10 if it kept the user's
  // measurement, so counting the 30s counts the groups that gave way.
  const auto measured = std::ranges::count_if(
      open_paths_, [&](const std::string& path) { return after[path] == 30; });
  EXPECT_EQ(static_cast<std::size_t>(measured), GetParam().measured_opens);
  // Restricted folders bring 100 bytes apiece, and the open file of a group measured whole gains
  // 30 - 10 = 20. For AThousand that is 1000 * 100 + 8 * 20 = 100160 bytes more.
  EXPECT_EQ(after[pinned_],
            root_before + 100 * restricted_paths_.size() + 20 * GetParam().measured_opens);
  const backend::ScanTotals now = totals(scan_id_);
  EXPECT_EQ(now.restricted_count, 0u);
  EXPECT_EQ(now.file_count, before.file_count + restricted_paths_.size());
  // The folder count grows by the number of Restricted folders, so a folder is not in
  // `folder_count` as long as it is Restricted. The open folders were counted before and change
  // nothing here.
  EXPECT_EQ(now.folder_count, before.folder_count + restricted_paths_.size());
}

std::vector<std::pair<std::string, int>> ten_groups() {
  std::vector<std::pair<std::string, int>> groups;
  for (int i = 0; i < 10; ++i) groups.emplace_back("g" + std::to_string(i), 100);
  return groups;
}

// A group measured whole is one target in place of the Restricted folders in it. AtTheLimit has 2
// + 254 = 256 targets, which fits. OnePast has 257, so "few" gives way and leaves 1 + 255 = 256.
// In AThousand, 7 groups giving way would still leave 7 + 300 = 307. In Nested, inner alone leaves
// 300 + 1 + 1 = 302, so outer follows, and the open files of both read 30.
INSTANTIATE_TEST_SUITE_P(
    Counts, RestrictedByTheHundred,
    ::testing::Values(
        ManyCase{"AtTheLimit", {{"few", 2}, {"many", 254}}, 0},
        ManyCase{"OnePast", {{"few", 2}, {"many", 255}}, 1},
        // 8 of the 10 groups give way: 8 folders and 200 Restricted ones are 208 targets.
        ManyCase{"AThousand", ten_groups(), 8},
        // inner (5 nodes) gives way first, then outer, which holds it.
        ManyCase{"Nested", {{"outer", 300}, {R"(outer\inner)", 2}, {"side", 1}}, 2}),
    [](const auto& info) { return info.param.name; });

TEST_F(ManyRestricted, MoreBranchesBelowTheRootThanTheLimitMeasureTheRootWhole) {
  // These 257 Restricted folders lie directly in the pinned folder, so the one folder that could
  // stand in for them is the root of the scan. The top-up then turns into a full-root rescan.
  add_group("", 257);
  scan_as_the_user();
  auto merged = top_up();
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  EXPECT_NE(merged->scan_id, scan_id_);  // as a full-root rescan: a new scan
  EXPECT_EQ(merged->measured_path_count, 1u);
  EXPECT_EQ(merged->remaining_restricted_count, 0u);
  auto after = sizes(merged->scan_id);
  EXPECT_EQ(after[restricted_paths_.back() + R"(\f.bin)"], 100u);
  EXPECT_EQ(after[open_paths_.front()], 30u);
}

TEST_F(ManyRestricted, AFolderGoneMeanwhileLeavesWhatItHeldRestricted) {
  add_group("few", 2);
  add_group("many", 255);
  scan_as_the_user();
  // "few" stands in for its two Restricted folders, and has gone since the scan.
  fs::remove_all(work_ / "pinned" / "few");
  auto merged = top_up();
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  // 2 + 255 is one over the limit, so "few" replaces its two and 256 targets remain. With "few"
  // gone, 255 are measured and its 2 folders stay Restricted instead of dropping out of the scan.
  EXPECT_EQ(*merged, (ElevatedRescanResult{scan_id_, ElevatedRescanStatus::Merged, 255, 2, true}));
  auto ids = node_ids(scan_id_);
  EXPECT_TRUE(backend::lookup_scan_item(ItemRequest{scan_id_, ids[restricted_paths_.front()]}, *state_)
                  ->restricted);
  EXPECT_EQ(sizes(scan_id_)[restricted_paths_.back()], 100u);
}

TEST_F(ElevatedTopUp, FailuresAnswerTheirTextsAndLeaveTheScanAlone) {
  const std::string fake = windows_of(TALLOWBEE_FAKE_HELPER_PROGRAM);
  const std::string missing = windows_of((work_ / "no-such-helper").string());
  // Has no launcher: the path is asked for first, and its failure ends the command before a
  // launcher would be used.
  elevation::HelperSetup no_path;
  no_path.helper_path = []() -> std::expected<std::string, host::ElevationError> {
    return std::unexpected(
        host::ElevationError::protocol("the app executable has no parent directory"));
  };
  struct Case {
    std::string name;
    ElevatedRescanScope scope;
    elevation::HelperSetup setup;
    // When empty, just the prefix of the text is checked, for the case whose ending is not fixed
    // here.
    std::string message;
    std::vector<std::string> reports;
  };
  // A helper that says it is complete has not yet succeeded: exit code 1 and a killed process,
  // which has no code and reads "None", both fail after it. With code 0, a full root still fails
  // if its root was skipped. helper_not_found is reported when `helper_path` itself fails; a path
  // to a program that does not exist gives helper_run_failed.
  const std::vector<Case> cases = {
      {"no helper path",
       ElevatedRescanScope::FullRoot,
       no_path,
       "scan helper protocol failed: the app executable has no parent directory",
       {"elevation helper_not_found"}},
      {"exit code after complete",
       ElevatedRescanScope::RestrictedTopUp,
       helper_setup(fake, std::make_shared<DirectLauncher>(
                              std::vector<std::string>{"exit-after-complete", "1"})),
       "scan helper exited with Some(1)",
       {"elevation helper_run_failed"}},
      {"killed after complete",
       ElevatedRescanScope::RestrictedTopUp,
       helper_setup(fake, std::make_shared<DirectLauncher>(
                              std::vector<std::string>{"killed-after-complete"})),
       "scan helper exited with None",
       {"elevation helper_run_failed"}},
      {"a full root left unanswered",
       ElevatedRescanScope::FullRoot,
       helper_setup(fake, std::make_shared<DirectLauncher>(
                              std::vector<std::string>{"exit-after-complete", "0"})),
       "scan helper protocol failed: a full-root Scan cannot skip its root",
       {"elevation helper_run_failed"}},
      {"a node before its tree",
       ElevatedRescanScope::RestrictedTopUp,
       helper_setup(fake, std::make_shared<DirectLauncher>(std::vector<std::string>{"node-first"})),
       "",
       {"elevation helper_run_failed"}},
      // The system's launcher starts the helper directly here, as the tests run as root.
      {"no helper program",
       ElevatedRescanScope::FullRoot,
       helper_setup(missing, host::system_helper_launcher()),
       "scan helper failed: ShellExecuteExW failed (2)",
       {"elevation helper_run_failed"}},
  };
  const auto scans_before = storage::list_scans(*state_);
  for (const Case& c : cases) {
    // A new spy per case, since the log adds up and the reports are compared as a whole.
    SpyReports spy;
    // The sender is built without a sink, as progress is not looked at in these cases.
    auto answer =
        elevation::elevated_rescan(ElevatedRescanRequest{scan_id_, c.scope},
                                   ChannelSender<ElevatedRescanProgress>(), *state_, spy, c.setup);
    ASSERT_FALSE(answer.has_value()) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(answer.error().message, c.message) << c.name;
    } else {
      EXPECT_TRUE(answer.error().message.starts_with("scan helper protocol failed: "))
          << c.name << ": " << answer.error().message;
    }
    EXPECT_EQ(spy.calls(), c.reports) << c.name;
  }
  // Nothing was merged: the scan list is the one before, its folder still Restricted.
  EXPECT_EQ(storage::list_scans(*state_), scans_before);
  const std::string sub = pinned_ + R"(\sub)";
  EXPECT_TRUE(backend::lookup_scan_item(ItemRequest{scan_id_, node_ids(scan_id_)[sub]}, *state_)
                  ->restricted);
}

}  // namespace
}  // namespace tallowbee::commands
