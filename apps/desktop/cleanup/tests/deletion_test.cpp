// The review and the deletion commands over the real back end and this host's disk: a pinned
// folder is scanned, its items collected, reviewed and deleted. Every refusal leaves the files
// exactly as they were.
#include "tallowbee/cleanup/deletion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "host_fixture.h"
#include "stub_backend.h"
#include "tallowbee/backend/commands.h"
#include "tallowbee/backend/convert.h"
#include "tallowbee/cleanup/protected_locations.h"

namespace tallowbee::cleanup {
namespace {

namespace fs = std::filesystem;
using backend::testing::CommandsTest;
using commands::CleanupProgress;
using commands::DeletionStatus;

class SpyDeletionTelemetry final : public DeletionTelemetry {
 public:
  std::vector<std::string> calls;
  void record_deletion_batch_duration(double milliseconds) override {
    calls.push_back(milliseconds >= 0 ? "deletion.batch" : "negative duration");
  }
  void record_command_failure(std::string_view command, std::string_view code) override {
    calls.push_back("failure " + std::string(command) + " " + std::string(code));
  }
  void record_deletion_finished(std::string_view method, std::string_view outcome) override {
    calls.push_back("deletion_finished " + std::string(method) + " " + std::string(outcome));
  }
};

std::string kind_of(const std::string& message) {
  const auto start = message.find("\"kind\":\"") + 8;
  return message.substr(start, message.find('"', start) - start);
}

class Deletion : public CommandsTest {
 protected:
  void SetUp() override {
    // Not below the build tree: the folder of the running program is protected.
    saved_directory_ = fs::current_path();
    std::string scratch = (fs::temp_directory_path() / "tallowbee-deletion-XXXXXX").string();
    ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
    scratch_ = scratch;
    fs::current_path(scratch_);
    start(false);
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_home_ = old;
    ::setenv("XDG_DATA_HOME", (work_ / "xdg").c_str(), 1);
    fs::create_directories(work_ / "outside" / "target");
    std::ofstream(work_ / "outside" / "target" / "precious") << "precious bytes";
    std::ofstream(work_ / "outside" / "hard-source") << std::string(3000, 'h');
    std::ofstream(work_ / "pinned" / "changed.txt") << "as collected";
    fs::create_directory_symlink(work_ / "outside" / "target", work_ / "pinned" / "link");
    fs::create_hard_link(work_ / "outside" / "hard-source", work_ / "pinned" / "hard");
    fs::create_directories(work_ / "pinned" / "guarded");
    std::ofstream(work_ / "pinned" / "guarded" / "g") << "guarded bytes";

    const std::string pinned = ok<"pin_folder">(R"({"request":{"path":)" + backend::testing::json_text(pinned_) + "}}",
                                  [&](commands::PinFolderRequest r) {
                                    return commands::overview::pin_folder(std::move(r), *state_);
                                  });
    auto started = commands::storage::start_scan(
        commands::StartScanRequest{commands::SourceRef{commands::SourceRef::PinnedFolder{1}}},
        sender(1), *state_, recorder_);
    ASSERT_TRUE(started) << started.error().message;
    scan_ = started->scan_id;
    ASSERT_TRUE(channel_reaches(1, "completed"));
    ASSERT_TRUE(scanner::testing::eventually([&] {
      return scanner::testing::threads_named("tallowbee-scan-repository") == 0;
    }));
    before_ = backend::testing::read_file(work_ / "outside" / "target" / "precious");
  }
  void TearDown() override {
    if (saved_home_) {
      ::setenv("XDG_DATA_HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    CommandsTest::TearDown();
    fs::current_path(saved_directory_);
    fs::remove_all(scratch_);
  }

  std::string path_of(const std::string& name) const { return pinned_ + "\\" + name; }

  // Scans the pinned folder again and goes on with the new scan, as the page does.
  void rescan(std::uint32_t channel) {
    auto started = commands::storage::start_scan(
        commands::StartScanRequest{commands::SourceRef{commands::SourceRef::PinnedFolder{1}}},
        sender(channel), *state_, recorder_);
    ASSERT_TRUE(started) << started.error().message;
    scan_ = started->scan_id;
    ASSERT_TRUE(channel_reaches(channel, "completed"));
  }

  // The scan root's items as the page lists them.
  std::vector<commands::FolderChild::Item> root_items() {
    commands::FolderChildrenRequest request;
    request.scan_id = scan_;
    request.page_size = 100;
    request.expand_smaller_items = true;
    auto page = commands::storage::get_folder_children(request, *state_);
    EXPECT_TRUE(page) << page.error().message;
    std::vector<commands::FolderChild::Item> items;
    if (!page) return items;
    for (const auto& child : page->items) {
      const auto* item = std::get_if<commands::FolderChild::Item>(&child.value);
      if (item != nullptr) items.push_back(*item);
    }
    return items;
  }

  std::vector<std::string> root_names() {
    std::vector<std::string> names;
    for (const auto& item : root_items()) names.push_back(item.item.name);
    return names;
  }

  void collect(const std::string& name) {
    for (const auto& item : root_items()) {
      if (item.item.name != name) continue;
      auto added = commands::storage::add_to_cleanup_basket(
          commands::BasketAddRequest{commands::BasketAddRequest::Item{scan_, item.item.id}}, *state_, recorder_);
      ASSERT_TRUE(added) << name << ": " << added.error().message;
      return;
    }
    std::string names;
    for (const auto& shown : root_names()) names += shown + " ";
    FAIL() << name << " is not in the scan: " << names;
  }

  // The test's rules: this host's, with the "guarded" folder protected.
  CleanupHosts hosts() const {
    CleanupHosts h = CleanupHosts::of_this_host();
    h.rules = [guarded = path_of("guarded")](const std::vector<std::string>& paths)
        -> std::expected<storage::RiskRules, std::string> {
      auto rules = system_risk_rules(paths);
      if (rules) rules->protected_subtrees.push_back(storage::normalize_windows_path(guarded));
      return rules;
    };
    return h;
  }

  std::expected<commands::CleanupPlan, std::string> review() {
    return validate_plan(scan_, sender<CleanupProgress>(2), *state_, hosts());
  }

  static commands::DeletionRequest approve_all(const commands::CleanupPlan& plan) {
    commands::DeletionRequest request{plan.scan_id, {}};
    for (const auto& item : plan.items) {
      request.approvals.push_back({item.item.path, item.review_fingerprint.value_or(commands::CleanupReviewFingerprint{})});
    }
    return request;
  }

  std::expected<commands::DeletionReport, std::string> remove(const commands::DeletionRequest& request,
                                                               bool permanent) {
    return run_deletion_command(request, permanent, sender<CleanupProgress>(3), [] { return std::nullopt; },
                                *state_, telemetry_, hosts());
  }

  std::vector<std::string> basket_paths() {
    auto basket = commands::storage::get_cleanup_basket(scan_, *state_);
    EXPECT_TRUE(basket);
    std::vector<std::string> paths;
    if (basket) {
      for (const auto& item : basket->items) paths.push_back(item.path);
    }
    return paths;
  }

  // A record of the file as the disk holds it now, stored in the basket as another scan's
  // collection would store it; `file_id` replaces the id read when given.
  void store_record_of(const fs::path& file, std::optional<std::string> file_id = std::nullopt) {
    auto identity = read_item_identity(windows(file));
    ASSERT_TRUE(identity);
    persistence::BasketRecord stored;
    stored.path = windows(file);
    stored.volume_serial = identity->volume_serial;
    stored.file_id = file_id.value_or(identity->file_id);
    stored.logical_bytes = identity->logical_bytes;
    stored.size_on_disk_bytes = identity->size_on_disk_bytes;
    stored.modified_at_epoch_seconds = identity->modified_at_epoch_seconds;
    stored.risk = "safe";
    auto store = backend::lock_store(*state_);
    (*store)->basket.records.push_back(stored);
    (*store)->basket.initialized = true;
  }

  const commands::DeletionOutcome* outcome_of(const commands::DeletionReport& report, const std::string& name) {
    for (const auto& outcome : report.outcomes) {
      if (outcome.path == path_of(name)) return &outcome;
    }
    ADD_FAILURE() << "no outcome for " << name;
    return nullptr;
  }

  std::string scan_;
  std::string before_;
  std::optional<std::string> saved_home_;
  fs::path saved_directory_;
  fs::path scratch_;
  backend::NoopTelemetryRecorder recorder_;
  SpyDeletionTelemetry telemetry_;
};

TEST_F(Deletion, OnlyWhatStillMatchesItsReviewIsRecycled) {
  for (const char* name : {"b.txt", "sub", "changed.txt", "link"}) collect(name);
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->items.size(), 4u);
  for (const auto& item : plan->items) {
    EXPECT_EQ(item.review_state, commands::CleanupReviewState::Ready)
        << item.item.path << " " << commands::encode(item).value_or("");
    EXPECT_TRUE(item.review_fingerprint) << item.item.path;
  }
  std::vector<std::string> kinds;
  for (const auto& message : messages(2)) kinds.push_back(kind_of(message));
  EXPECT_EQ(kinds, (std::vector<std::string>{"checked", "checking", "checked", "checked", "checked"}));

  // Changed after the review: same name, other bytes.
  std::ofstream(work_ / "pinned" / "changed.txt") << "rewritten later";
  auto report = remove(approve_all(*plan), false);
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->outcomes.size(), 4u);
  EXPECT_EQ(report->outcomes[0].path, path_of("changed.txt"));  // refusals come first
  EXPECT_EQ(report->outcomes[0].failure_reason, kChangedRefusalText);
  for (const char* name : {"b.txt", "sub", "link"}) {
    const auto* outcome = outcome_of(*report, name);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, DeletionStatus::Deleted) << name;
    EXPECT_EQ(outcome->disposition, commands::DeletionDisposition::Recycled) << name;
  }
  EXPECT_EQ(backend::testing::read_file(work_ / "pinned" / "changed.txt"), "rewritten later");
  EXPECT_EQ(backend::testing::read_file(work_ / "outside" / "target" / "precious"), before_);
  EXPECT_TRUE(fs::is_symlink(work_ / "xdg" / "Trash" / "files" / "link"));
  EXPECT_EQ(backend::testing::read_file(work_ / "xdg" / "Trash" / "files" / "sub" / "a.bin"),
            std::string(5000, 'a'));
  EXPECT_NE(backend::testing::read_file(work_ / "xdg" / "Trash" / "info" / "b.txt.trashinfo").find("Path="),
            std::string::npos);
  EXPECT_EQ(basket_paths(), (std::vector<std::string>{path_of("changed.txt")}));
  EXPECT_EQ(report->follow_up_warning, std::nullopt);
  EXPECT_EQ(telemetry_.calls, (std::vector<std::string>{"deletion.batch", "deletion_finished recycle partial"}));

  std::vector<std::string> deletion_kinds;
  for (const auto& message : messages(3)) deletion_kinds.push_back(kind_of(message));
  EXPECT_EQ(std::ranges::count(deletion_kinds, "deleting"), 3);
  EXPECT_EQ(std::ranges::count(deletion_kinds, "deleted"), 4);
}

TEST_F(Deletion, AFileSwappedForAnIdenticalOneIsKept) {
  collect("b.txt");
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  struct stat old_status;
  ASSERT_EQ(::stat((work_ / "pinned" / "b.txt").c_str(), &old_status), 0);
  // The old file moves away, so its inode number cannot be handed to the new one.
  fs::rename(work_ / "pinned" / "b.txt", work_ / "outside" / "old-b.txt");
  std::ofstream(work_ / "pinned" / "b.txt") << "b";  // same size
  const struct timespec times[2] = {old_status.st_atim, old_status.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (work_ / "pinned" / "b.txt").c_str(), times, 0), 0);
  auto report = remove(approve_all(*plan), true);
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->outcomes.size(), 1u);
  EXPECT_EQ(report->outcomes[0].failure_reason, kChangedRefusalText);
  EXPECT_EQ(backend::testing::read_file(work_ / "pinned" / "b.txt"), "b");
}

// A file put in the collected one's place before the review is another file: the review
// says so, and approving what it read of the newcomer still deletes nothing. A scan that
// sees the newcomer before the review (a rescan) does not make it the item collected.
TEST_F(Deletion, AnotherFileInTheCollectedOnesPlaceIsNeverDeleted) {
  collect("b.txt");
  fs::rename(work_ / "pinned" / "b.txt", work_ / "outside" / "old-b.txt");
  std::ofstream(work_ / "pinned" / "b.txt") << "newcomer";
  for (bool rescanned : {false, true}) {
    if (rescanned) rescan(4);
    auto plan = review();
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->items.size(), 1u);
    const auto& reasons = plan->items[0].change_reasons;
    EXPECT_NE(std::ranges::find(reasons, commands::CleanupReviewChange::Identity), reasons.end())
        << rescanned;
    for (bool recycle : {true, false}) {
      auto report = remove(approve_all(*plan), recycle);
      ASSERT_TRUE(report) << report.error();
      ASSERT_EQ(report->outcomes.size(), 1u);
      EXPECT_EQ(report->outcomes[0].failure_reason, kNotCollectedRefusalText) << rescanned;
      ASSERT_TRUE(fs::exists(work_ / "pinned" / "b.txt")) << rescanned;
      EXPECT_EQ(backend::testing::read_file(work_ / "pinned" / "b.txt"), "newcomer");
    }
  }
}

// A file deleted and restored in its place (cp -p, tar, rsync) mostly gets the inode it left
// free, and its size and modification time: it is still not the file collected. Restored
// after the review, the approval no longer matches it; restored before, the review says it
// changed and the deletion refuses it.
TEST_F(Deletion, AFileRestoredInItsFreedInodeIsNeverDeleted) {
  const std::string file = (work_ / "pinned" / "b.txt").string();
  if (!platform::testing::has_reuse_stamp(platform::testing::file_id_on_disk(file))) {
    GTEST_SKIP() << "no birth times on this file system";
  }
  collect("b.txt");
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->items.size(), 1u);
  EXPECT_EQ(plan->items[0].review_state, commands::CleanupReviewState::Ready);
  if (!platform::testing::remake_in_freed_inode(file))
    GTEST_SKIP() << "the freed inode went elsewhere";
  const auto restored = platform::testing::file_id_on_disk(file);

  auto report = remove(approve_all(*plan), true);
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->outcomes.size(), 1u);
  EXPECT_EQ(report->outcomes[0].failure_reason, kChangedRefusalText);
  ASSERT_TRUE(fs::exists(file));

  plan = review();
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->items.size(), 1u);
  EXPECT_EQ(plan->items[0].review_state, commands::CleanupReviewState::Changed);
  EXPECT_EQ(plan->items[0].change_reasons, std::vector{commands::CleanupReviewChange::Identity});
  for (bool permanent : {false, true}) {
    report = remove(approve_all(*plan), permanent);
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->outcomes.size(), 1u);
    EXPECT_EQ(report->outcomes[0].failure_reason, kNotCollectedRefusalText);
  }
  EXPECT_EQ(platform::testing::file_id_on_disk(file), restored);
}

// A folder moved away and put together again in its place, with the same entries and times,
// is another folder: a subfolder and the scan root alike.
TEST_F(Deletion, AFolderRestoredInItsPlaceIsNeverDeleted) {
  for (const fs::path& folder : {work_ / "pinned" / "sub", work_ / "pinned"}) {
    if (folder == work_ / "pinned") {
      auto added = commands::storage::add_to_cleanup_basket(
          commands::BasketAddRequest{commands::BasketAddRequest::Item{scan_, 0}}, *state_,
          recorder_);
      ASSERT_TRUE(added) << added.error().message;
    } else {
      collect(folder.filename());
    }
    struct stat status;
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    const fs::path away = work_ / "outside" / ("old-" + folder.filename().string());
    fs::rename(folder, away);
    fs::create_directory(folder);
    for (const auto& entry : fs::directory_iterator(away))
      fs::rename(entry.path(), folder / entry.path().filename());
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);

    auto plan = review();
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->items.size(), 1u) << folder;
    EXPECT_EQ(plan->items[0].review_state, commands::CleanupReviewState::Changed) << folder;
    // The root's re-measure also finds "hard" hard-linked, of which the scan saw one path.
    const auto& reasons = plan->items[0].change_reasons;
    EXPECT_EQ(reasons.front(), commands::CleanupReviewChange::Identity) << folder;
    auto report = remove(approve_all(*plan), true);
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->outcomes.size(), 1u);
    EXPECT_EQ(report->outcomes[0].failure_reason, kNotCollectedRefusalText) << folder;
    EXPECT_TRUE(fs::exists(work_ / "pinned" / "sub" / "a.bin")) << folder;
    EXPECT_TRUE(fs::exists(work_ / "pinned" / "b.txt")) << folder;
    ASSERT_TRUE(commands::storage::clear_cleanup_basket(scan_, *state_));
  }
}

// The batch may reach an item long after its re-read: here the file is replaced while the
// folder after it is re-measured. It is read once more just before it goes, and kept.
TEST_F(Deletion, AFileReplacedWhileTheDeletionRunsIsKept) {
  collect("b.txt");
  collect("sub");
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  const fs::path file = work_ / "pinned" / "b.txt";
  struct stat status;
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  CleanupHosts replacing = hosts();
  bool replaced = false;
  replacing.read_identity = [&, read = replacing.read_identity](std::string_view path) {
    if (path == path_of("sub") && !replaced) {
      replaced = true;
      fs::rename(file, work_ / "outside" / "old-b.txt");
      std::ofstream(file) << "c";
      const struct timespec times[2] = {status.st_atim, status.st_mtim};
      EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    return read(path);
  };
  auto report = run_deletion_command(
      approve_all(*plan), false, sender<CleanupProgress>(3), [] { return std::nullopt; }, *state_,
      telemetry_, replacing);
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(replaced);
  const auto* kept = outcome_of(*report, "b.txt");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, DeletionStatus::Failed);
  EXPECT_EQ(kept->failure_reason, kChangedRefusalText);
  EXPECT_EQ(backend::testing::read_file(file), "c");
  const auto* folder = outcome_of(*report, "sub");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->status, DeletionStatus::Deleted);
  EXPECT_EQ(basket_paths(), (std::vector<std::string>{path_of("b.txt")}));
}

// basket.json written before file ids carried the reuse stamp holds the bare inode, which
// cannot tell the file from one restored in its freed inode: the review calls it changed, not
// another file, and ticked it is deleted as any changed item is.
TEST_F(Deletion, ARecordWithTheBareInodeIsChangedAndCanBeDeleted) {
  const fs::path file = work_ / "outside" / "collected-before";
  std::ofstream(file) << "an older basket";
  auto identity = read_item_identity(windows(file));
  ASSERT_TRUE(identity);
  if (identity->file_id.ends_with(std::string(16, '0')))
    GTEST_SKIP() << "no birth times on this file system";
  store_record_of(file, identity->file_id.substr(0, 16) + std::string(16, '0'));

  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->items.size(), 1u);
  EXPECT_EQ(plan->items[0].review_state, commands::CleanupReviewState::Changed);
  EXPECT_EQ(plan->items[0].change_reasons, std::vector{commands::CleanupReviewChange::Identity});
  auto report = remove(approve_all(*plan), true);
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->outcomes.size(), 1u);
  EXPECT_EQ(report->outcomes[0].status, DeletionStatus::Deleted)
      << report->outcomes[0].failure_reason.value_or("");
  EXPECT_FALSE(fs::exists(file));
}

// The basket is one list for all scans: an item another scan collected is reviewed and
// deleted with this scan's own. This scan never held it, and still takes its own deleted
// item out, with no warning.
TEST_F(Deletion, AnItemOfAnotherScanLeavesThisScanToRefreshAlone) {
  const fs::path other = work_ / "outside" / "other-scan.txt";
  std::ofstream(other) << "collected in another scan";
  store_record_of(other);
  collect("b.txt");
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->items.size(), 2u);
  auto report = remove(approve_all(*plan), true);
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->outcomes.size(), 2u);
  for (const auto& outcome : report->outcomes) {
    EXPECT_EQ(outcome.status, DeletionStatus::Deleted)
        << outcome.path << " " << outcome.failure_reason.value_or("");
  }
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(report->follow_up_warning, std::nullopt);
  EXPECT_EQ(std::ranges::count(root_names(), "b.txt"), 0);
  EXPECT_EQ(std::ranges::count(root_names(), "sub"), 1);
}

TEST_F(Deletion, ForgedApprovalsAndProtectedItemsAreRefused) {
  collect("guarded");
  collect("b.txt");
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->items[0].review_state, commands::CleanupReviewState::Protected);
  EXPECT_FALSE(plan->items[0].review_fingerprint);

  commands::DeletionRequest request = approve_all(*plan);
  // A fingerprint forged from the disk for the protected folder, and a path never collected.
  auto forged = read_item_identity(path_of("guarded"));
  ASSERT_TRUE(forged);
  request.approvals[0].fingerprint = {forged->volume_serial, forged->file_id, 0, 0,
                                      forged->modified_at_epoch_seconds, storage::RiskLevel::Safe, false};
  request.approvals.push_back({path_of("changed.txt"), request.approvals[1].fingerprint});
  request.approvals.erase(request.approvals.begin() + 1);
  auto report = remove(request, true);
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->outcomes.size(), 2u);
  EXPECT_EQ(report->outcomes[0].failure_reason, kProtectedRefusalText);
  EXPECT_EQ(report->outcomes[1].failure_reason, kNoLongerInBasketText);
  EXPECT_EQ(report->outcomes[1].node_id, std::nullopt);
  EXPECT_EQ(backend::testing::read_file(work_ / "pinned" / "guarded" / "g"), "guarded bytes");
  EXPECT_EQ(backend::testing::read_file(work_ / "pinned" / "changed.txt"), "as collected");
  EXPECT_EQ(backend::testing::read_file(work_ / "pinned" / "b.txt"), "b");  // not approved
  // One "deleted" for the protected item, none for the stranger.
  std::vector<std::string> kinds;
  for (const auto& message : messages(3)) kinds.push_back(kind_of(message));
  EXPECT_EQ(kinds, (std::vector<std::string>{"checked", "checked", "deleted"}));
  EXPECT_EQ(telemetry_.calls.back(), "deletion_finished permanent failed");
}

TEST_F(Deletion, AHardLinkFreesNothingThatStaysOnDisk) {
  collect("hard");
  collect("sub");
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->items[0].item.hard_linked);
  EXPECT_EQ(plan->expected_recovery_logical_bytes, 5000u);
  auto report = remove(approve_all(*plan), true);
  ASSERT_TRUE(report) << report.error();
  const auto* hard = outcome_of(*report, "hard");
  ASSERT_TRUE(hard);
  EXPECT_EQ(hard->status, DeletionStatus::Deleted);
  EXPECT_EQ(hard->recovered_logical_bytes, 0u);
  EXPECT_EQ(hard->disposition, commands::DeletionDisposition::Destroyed);
  EXPECT_EQ(report->recovered_logical_bytes, 5000u);
  EXPECT_EQ(backend::testing::read_file(work_ / "outside" / "hard-source"), std::string(3000, 'h'));
  EXPECT_FALSE(fs::exists(work_ / "pinned" / "sub"));
}

// The re-measure reads every file of the folder for its links, as the disk holds it now.
TEST_F(Deletion, AFolderThatGainedAHardLinkIsReviewedAsHardLinked) {
  collect("sub");
  fs::create_hard_link(work_ / "outside" / "hard-source", work_ / "pinned" / "sub" / "again");
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->items.size(), 1u);
  const auto& sub = plan->items[0];
  EXPECT_TRUE(sub.item.hard_linked);
  EXPECT_EQ(sub.review_state, commands::CleanupReviewState::Changed);
  EXPECT_NE(std::ranges::find(sub.change_reasons, commands::CleanupReviewChange::HardLinks),
            sub.change_reasons.end());
  EXPECT_EQ(plan->expected_recovery_logical_bytes, 0u);
}

// The basket keeps a folder's highest risk below it; the review measures the same again.
TEST_F(Deletion, AFolderHoldingAGameLibraryIsReadyWhenNothingChanged) {
  fs::create_directories(work_ / "pinned" / "games" / "steam");
  std::ofstream(work_ / "pinned" / "games" / "steam" / "game.pak") << "level data";
  rescan(4);
  collect("games");
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->items.size(), 1u);
  const auto& games = plan->items[0];
  EXPECT_EQ(games.item.risk, storage::RiskLevel::Managed);
  EXPECT_EQ(games.review_state, commands::CleanupReviewState::Ready);
  EXPECT_TRUE(games.change_reasons.empty());
}

TEST_F(Deletion, NoApprovalsStillRereadsAndDropsMissingItems) {
  collect("b.txt");
  collect("sub");
  fs::remove(work_ / "pinned" / "b.txt");
  auto report = remove(commands::DeletionRequest{scan_, {}}, true);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->outcomes.empty());
  std::vector<std::string> kinds;
  for (const auto& message : messages(3)) kinds.push_back(kind_of(message));
  EXPECT_EQ(kinds, (std::vector<std::string>{"checked", "checking", "checked"}));
  EXPECT_EQ(basket_paths(), (std::vector<std::string>{path_of("sub")}));
  EXPECT_TRUE(fs::exists(work_ / "pinned" / "sub" / "a.bin"));
  EXPECT_EQ(telemetry_.calls.back(), "deletion_finished permanent failed");
}

TEST_F(Deletion, OnePathInTwoSpellingsIsHandledOnce) {
  collect("b.txt");
  auto plan = review();
  ASSERT_TRUE(plan) << plan.error();
  auto request = approve_all(*plan);
  auto shouted = request.approvals[0];
  for (char& c : shouted.path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  request.approvals.push_back(shouted);
  auto report = remove(request, true);
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->outcomes.size(), 1u);
  EXPECT_EQ(report->outcomes[0].status, DeletionStatus::Deleted);
}

// Names this host allows that Windows treats specially, each beside the name it could be
// mistaken for: only the collected one goes, by either way of deleting.
TEST_F(Deletion, NamesSpecialOnWindowsDeleteOnlyTheItemCollected) {
  struct Case {
    const char* collected;
    const char* neighbour;  // host names, relative to the pinned folder
  };
  const Case cases[] = {
      {"dot.", "dot"},
      {"space ", "space"},
      {"CON", "CON.txt"},
      {"a:b", "a"},
      {"back\\slash", "back/slash"},          // a backslash inside one name; a folder and its file
      {"caf\xc3\xa9", "cafe\xcc\x81"},         // composed and decomposed spellings
  };
  for (bool permanent : {false, true}) {
    const std::string prefix = permanent ? "p-" : "r-";
    for (const Case& c : cases) {
      const fs::path neighbour = work_ / "pinned" / (prefix + c.neighbour);
      fs::create_directories(neighbour.parent_path());
      std::ofstream(neighbour) << "keep";
      std::ofstream(work_ / "pinned" / (prefix + c.collected)) << "collected";
    }
  }
  rescan(5);
  for (bool permanent : {false, true}) {
    const std::string prefix = permanent ? "p-" : "r-";
    for (const Case& c : cases) collect(platform::host_name_to_windows(prefix + c.collected));
    auto plan = review();
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->items.size(), std::size(cases));
    for (const auto& item : plan->items) {
      EXPECT_EQ(item.review_state, commands::CleanupReviewState::Ready) << item.item.path;
    }
    auto report = remove(approve_all(*plan), permanent);
    ASSERT_TRUE(report) << report.error();
    for (const auto& outcome : report->outcomes) {
      EXPECT_EQ(outcome.status, DeletionStatus::Deleted)
          << outcome.path << ": " << outcome.failure_reason.value_or("");
    }
    for (const Case& c : cases) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "pinned" / (prefix + c.collected)))) << c.collected;
      EXPECT_EQ(backend::testing::read_file(work_ / "pinned" / (prefix + c.neighbour)), "keep") << c.neighbour;
    }
    EXPECT_TRUE(basket_paths().empty());
  }
}

// ---- Paths the disk cannot give: a back end and a file operation of the test's own ----

class ScriptedBackend final : public backend::testing::StubBackend {
 public:
  std::vector<backend::StoredBasketRecords> resolved;
  std::optional<std::string> second_resolve_error;
  std::optional<std::string> apply_error;
  commands::CleanupPlan demo_plan;
  std::vector<backend::DemoDeletionOutcome> demo_outcomes;

  backend::Answer<storage::CleanupBasket> resolve_basket(std::string_view scan_id,
                                                         backend::StoredBasketRecords records) override {
    resolved.push_back(records);
    if (resolved.size() > 1 && second_resolve_error) return std::unexpected(*second_resolve_error);
    return storage::basket_view_without_tree(scan_id, backend::basket_records_from_stored(records));
  }
  backend::Answer<void> apply_deletions(std::string_view, const std::vector<std::string>&) override {
    if (apply_error) return std::unexpected(*apply_error);
    return {};
  }
  backend::Answer<commands::CleanupPlan> demo_cleanup_plan(std::string_view) override { return demo_plan; }
  backend::Answer<std::vector<backend::DemoDeletionOutcome>> demo_delete(std::string_view, bool) override {
    return demo_outcomes;
  }
};

class GoneHost final : public FileOperationHost {
 public:
  std::expected<void, platform::HostError> prepare(std::string_view) override { return {}; }
  std::expected<void, platform::HostError> perform(std::span<const std::string> queued, bool,
                                                   FileOperationSinks& sinks) override {
    for (std::size_t i = 0; i < queued.size(); ++i) sinks.post_delete(i, 0, true, false);
    return {};
  }
  bool any_operations_aborted() override { return false; }
  bool item_is_gone(std::string_view) override { return true; }
};

persistence::BasketRecord stored_record(const std::string& path) {
  persistence::BasketRecord record;
  record.path = path;
  record.volume_serial = 1;
  record.file_id = "01000000000000000000000000000000";
  record.logical_bytes = 10;
  record.size_on_disk_bytes = 4096;
  record.risk = "safe";
  return record;
}

struct ScriptedState {
  ScriptedBackend* backend = nullptr;
  std::unique_ptr<backend::BackendState> state;
};

ScriptedState scripted_state(bool demo, std::vector<persistence::BasketRecord> records) {
  auto owned = std::make_unique<ScriptedBackend>();
  ScriptedState out;
  out.backend = owned.get();
  persistence::StateStore store;
  store.basket.initialized = true;
  store.basket.records = std::move(records);
  out.state = std::make_unique<backend::BackendState>(std::nullopt, std::move(owned), std::move(store), demo);
  return out;
}

CleanupHosts scripted_hosts() {
  CleanupHosts hosts;
  hosts.rules = [](const std::vector<std::string>&) -> std::expected<storage::RiskRules, std::string> {
    return storage::RiskRules{};
  };
  hosts.read_identity = [](std::string_view path) -> std::expected<ItemIdentity, ItemIdentityError> {
    return ItemIdentity{std::string(path), "01000000000000000000000000000000", 1, 10, 4096, 0, 1, false, false};
  };
  hosts.files = std::make_shared<GoneHost>();
  return hosts;
}

TEST(DeletionFollowUp, WarningsComeInTheirOrderAndAFailedRefreshSavesNothing) {
  auto scripted = scripted_state(false, {stored_record(R"(C:\a)"), stored_record(R"(C:\b)")});
  scripted.backend->apply_error = "scan gone";
  scripted.backend->second_resolve_error = "basket gone";
  const commands::CleanupReviewFingerprint fingerprint{1, "01000000000000000000000000000000", 10, 4096, 0,
                                                       storage::RiskLevel::Safe, false};
  SpyDeletionTelemetry telemetry;
  auto report = run_deletion_command(commands::DeletionRequest{"scan-1", {{R"(C:\a)", fingerprint}}}, true, {},
                                     {}, *scripted.state, telemetry, scripted_hosts());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->follow_up_warning,
            "The Scan could not refresh: scan gone The Cleanup Basket could not refresh: basket gone");
  EXPECT_EQ(report->recovered_size_on_disk_bytes, 4096u);
  ASSERT_EQ(scripted.backend->resolved.size(), 2u);
  ASSERT_EQ(scripted.backend->resolved[1].size(), 1u);
  EXPECT_EQ(scripted.backend->resolved[1][0].path, R"(C:\b)");
  auto store = backend::lock_store(*scripted.state);
  EXPECT_EQ((*store)->basket.records.size(), 2u);  // as the load wrote it
  EXPECT_EQ(telemetry.calls.back(), "deletion_finished permanent completed");
}

TEST(DemoDeletion, TheApprovalsMustBeThePlan) {
  auto scripted = scripted_state(true, {stored_record(R"(C:\Demo\a)"), stored_record(R"(C:\Demo\b)")});
  commands::CleanupPlan plan{"demo-1", {}, 0, 0};
  for (const char* path : {R"(C:\Demo\a)", R"(C:\Demo\b)"}) {
    commands::CleanupPlanItem item;
    item.item.path = path;
    item.item.node_id = 7;
    item.current_logical_bytes = 10;
    item.current_size_on_disk_bytes = 4096;
    item.review_fingerprint = commands::CleanupReviewFingerprint{std::nullopt, std::nullopt, 10, 4096, 5,
                                                                 storage::RiskLevel::Safe, false};
    plan.items.push_back(item);
  }
  scripted.backend->demo_plan = plan;
  // What the back end freed, not the plan's figures, is what the report shows.
  scripted.backend->demo_outcomes = {{R"(C:\Demo\a)", true, std::nullopt, 7, 12, 8192},
                                     {R"(C:\Demo\b)", false, "busy", 8, 0, 0}};

  auto review_sink = std::make_shared<commands::RecordingChannelSink>(4);
  auto validated = validate_plan("demo-1", commands::ChannelSender<CleanupProgress>(review_sink),
                                 *scripted.state, scripted_hosts());
  ASSERT_TRUE(validated);
  EXPECT_EQ(review_sink->messages(),
            (std::vector<std::string>{R"({"kind":"checked","path":"C:\\Demo\\a","checked":1,"total":2})",
                                      R"({"kind":"checked","path":"C:\\Demo\\b","checked":2,"total":2})"}));

  SpyDeletionTelemetry telemetry;
  commands::DeletionRequest request{"demo-1", {{R"(C:\Demo\a)", *plan.items[0].review_fingerprint}}};
  auto partial = run_deletion_command(request, false, {}, {}, *scripted.state, telemetry, scripted_hosts());
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(), kDemoSelectionChangedText);
  EXPECT_EQ(telemetry.calls.back(), "failure move_to_recycle_bin deletion_command_failed");

  request.approvals.push_back({R"(c:\demo\B)", *plan.items[1].review_fingerprint});
  auto sink = std::make_shared<commands::RecordingChannelSink>(5);
  auto report = run_deletion_command(request, false, commands::ChannelSender<CleanupProgress>(sink), {},
                                     *scripted.state, telemetry, scripted_hosts());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->recovered_size_on_disk_bytes, 8192u);
  EXPECT_EQ(report->outcomes[0].recovered_logical_bytes, 12u);
  EXPECT_EQ(report->outcomes[1].node_id, 8u);
  EXPECT_EQ(report->outcomes[1].failure_reason, "busy");
  EXPECT_EQ(sink->messages().size(), 2u);
  auto store = backend::lock_store(*scripted.state);
  ASSERT_EQ((*store)->basket.records.size(), 1u);
  EXPECT_EQ((*store)->basket.records[0].path, R"(C:\Demo\b)");
}

// Files and folders of one review are judged by one set of rules, which the back end's scans
// and revalidation use too: a folder on a memory file system once got other volume roots and
// other protected trees than the files beside it.
TEST(CleanupRules, TheReviewJudgesWithTheBackEndsRules) {
  const std::vector<std::string> paths = {R"(C:\dev\shm\cache)", R"(C:\tmp\a.bin)"};
  auto review = CleanupHosts::of_this_host().rules(paths);
  auto scans = backend::host_cleanup_services()->system_risk_rules(paths);
  ASSERT_TRUE(review.has_value()) << review.error();
  ASSERT_TRUE(scans.has_value()) << scans.error();
  EXPECT_EQ(*review, *scans);
}

}  // namespace
}  // namespace tallowbee::cleanup
