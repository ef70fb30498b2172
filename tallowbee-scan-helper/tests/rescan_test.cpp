// The whole helper conversation of an elevated rescan with the real helper (and the
// stand-in), and the merge of what it measured into a scan of the same tree.
#include "tallowbee/elevation/rescan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "disk_fixture.h"
#include "program_fixture.h"
#include "tallowbee/scanner/manager.h"

namespace tallowbee::scan_helper {
namespace {

using namespace std::chrono_literals;
using elevation::ElevatedScanMode;
using elevation::ElevatedScanRequest;
using elevation::HelperLauncher;
using elevation::LaunchedHelper;
using elevation::testing::TempTree;
using storage::NodeKind;

// Starts a program without any prompt, for what the test wants to see connect.
class StartingLauncher : public HelperLauncher {
 public:
  using Start = std::function<std::expected<std::optional<LaunchedHelper>, elevation::ElevationError>(
      const std::string& helper_path, const std::string& pipe_name)>;
  // The callback is kept as a copyable std::function, so a launcher can be returned by value from
  // the factories below and copied out of a const table of cases.
  explicit StartingLauncher(Start start) : start_(std::move(start)) {}

  std::expected<std::optional<LaunchedHelper>, elevation::ElevationError> launch(
      const std::string& helper_path, const std::string& pipe_name) override {
    // The name is stored before the callback runs, so it is known even when the started program
    // never connects.
    last_pipe_name = pipe_name;
    return start_(helper_path, pipe_name);
  }
  // Lets a test look for the pipe's endpoint after the rescan has ended.
  std::string last_pipe_name;

 private:
  Start start_;
};

// The child is moved into the result, so whoever receives the LaunchedHelper owns the process. A
// spawn that fails is recorded as a test failure with the system's text.
LaunchedHelper spawned(const std::string& program, const std::vector<std::string>& arguments) {
  auto child = platform::ChildProcess::spawn(program, arguments);
  EXPECT_TRUE(child) << child.error().message();
  return LaunchedHelper{std::move(*child)};
}

// Runs the program at the path that the rescan hands to the launcher, telling it the pipe through
// "--pipe <name>".
StartingLauncher direct() {
  return StartingLauncher([](const std::string& path, const std::string& pipe) {
    return std::optional(spawned(path, {"--pipe", pipe}));
  });
}

StartingLauncher fake(std::vector<std::string> behaviour) {
  return StartingLauncher([behaviour](const std::string&, const std::string& pipe) {
    std::vector<std::string> arguments = {"--pipe", pipe};
    arguments.insert(arguments.end(), behaviour.begin(), behaviour.end());
    return std::optional(spawned(testing::fake_helper_program(), arguments));
  });
}

// The host's /bin/sh in Windows form, as the root file system is seen as drive C:.
std::string shell() { return R"(C:\bin\sh)"; }

// Fills in what most tests leave open: the real helper, the default connection wait and no
// progress list. A list that is given must outlive the call, since the callback holds only its
// pointer.
std::expected<elevation::HelperOutcome, elevation::ElevationError> rescan(
    HelperLauncher& launcher, ElevatedScanRequest request,
    std::vector<elevation::ProgressEvent>* progress = nullptr,
    elevation::ConnectionWait wait = {}, std::string helper = testing::helper_program()) {
  return elevation::elevated_rescan_task(
      std::move(helper), std::move(request),
      [progress](const elevation::ProgressEvent& event) {
        if (progress) progress->push_back(event);
      },
      launcher, wait);
}

// The tree's root is named twice, as the scan root and as the one folder to measure.
ElevatedScanRequest full_root(const TempTree& tree) {
  return {ElevatedScanMode::FullRoot, tree.windows(), {tree.windows()}, std::nullopt};
}

// Gives success a text of its own, so a comparison with an expected message fails readably instead
// of reading the error of a successful outcome. A declined prompt also counts as "no failure".
std::string failure_text(const std::expected<elevation::HelperOutcome, elevation::ElevationError>& outcome) {
  return outcome ? std::string("no failure") : outcome.error().message();
}

// Scans inside the test process, without a helper, to get the stored tree that elevated results
// are merged into. If the scan fails, std::get throws and the test ends there.
storage::StorageTree scan_as_the_user(const std::string& root) {
  auto manager = scanner::ScanManager::create(2, scanner::host_directory_reader());
  scanner::ScanOptions options;
  options.root = root;
  auto outcome = manager->start(std::move(options)).wait();
  EXPECT_TRUE(std::holds_alternative<scanner::CompletedScan>(outcome));
  return std::get<scanner::CompletedScan>(std::move(outcome)).tree;
}

TEST(ElevatedRescan, AFullRootMeasuresTheTreeAgainAndReplacesTheCopy) {
  TempTree tree;
  tree.folder("a/b");
  tree.file("a/b/f", 5000);
  tree.file("g", 7);
  storage::StorageTree stored = scan_as_the_user(tree.windows());

  StartingLauncher launcher = direct();
  std::vector<elevation::ProgressEvent> progress;
  auto outcome = rescan(launcher, full_root(tree), &progress);
  ASSERT_TRUE(outcome) << outcome.error().message();
  auto& results = std::get<elevation::ElevatedResults>(*outcome);
  ASSERT_EQ(results.trees.size(), 1u);
  // One time per node: the root, "a", "a/b", "a/b/f" and "g" make five.
  EXPECT_EQ(results.trees[0].modified_times.size(), 5u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().status, elevation::WireScanStatus::Completed);
  EXPECT_EQ(progress.back().files_discovered, 2u);

  // The results are moved into the merge and must not be read afterwards, while the stored tree is
  // still compared with the merged one below.
  auto merged = elevation::merge_elevated_results(std::move(results), stored);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_TRUE(merged->includes_administrator_measurements);
  EXPECT_EQ(merged->nodes.size(), stored.nodes.size());
  EXPECT_EQ(merged->nodes.accounted_size(0), stored.nodes.accounted_size(0));
}

TEST(ElevatedRescan, ATopUpGraftsWhatItMeasuredOntoTheRestrictedFolders) {
  TempTree tree;
  tree.folder("open");
  tree.file("open/a", 10);
  tree.folder("locked/inner");
  tree.file("locked/inner/b", 300);
  tree.file("locked/c", 20);
  // The scan as a user who could read neither "locked" nor "gone" (which has gone since).
  auto builder = storage::new_storage_tree(tree.windows(), NodeKind::folder());
  // Holds the builder by reference, so it must not be called once the builder has been moved into
  // apply_volume_usage.
  const auto add = [&](std::string path, NodeKind kind) {
    storage::TreeEntry entry;
    entry.path = std::move(path);
    entry.kind = kind;
    return *storage::add_entry(builder, 0, entry);
  };
  // The order fixes the NodeIds: the root is 0, "open" 1, "locked" 2 and "gone" 3. The check of
  // node 2 at the end relies on it.
  add(tree.windows("open"), NodeKind::folder());
  add(tree.windows("locked"), NodeKind::restricted());
  add(tree.windows("gone"), NodeKind::restricted());
  storage::StorageTree stored = *storage::apply_volume_usage(std::move(builder), {}, std::nullopt);

  StartingLauncher launcher = direct();
  ElevatedScanRequest request{ElevatedScanMode::RestrictedTopUp, tree.windows(),
                              {tree.windows("locked"), tree.windows("gone")}, std::nullopt};
  auto outcome = rescan(launcher, request);
  ASSERT_TRUE(outcome) << outcome.error().message();
  auto& results = std::get<elevation::ElevatedResults>(*outcome);
  ASSERT_EQ(results.trees.size(), 1u);  // "gone" was unavailable

  auto merged = elevation::merge_elevated_results(std::move(results), stored);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_TRUE(merged->includes_administrator_measurements);
  // "locked" has been measured and no longer counts; "gone" brought no tree and stays restricted.
  EXPECT_EQ(merged->restricted_count, 1u);
  // 300 bytes of "locked/inner/b" plus 20 of "locked/c". The 10 bytes of "open/a" are missing
  // because the stored tree never had that file and the top-up did not ask for "open".
  EXPECT_EQ(merged->nodes.accounted_size(0).logical_bytes, 320u);
  EXPECT_EQ(merged->nodes.kind(2), NodeKind::folder());
}

TEST(ElevatedRescan, TheSystemLauncherStartsTheHelperDirectlyWhenAlreadyAdministrator) {
  // Without the rights the launcher would wait for someone to answer a prompt, so an unattended
  // run skips the test.
  if (!platform::has_administrator_rights()) GTEST_SKIP() << "would show the elevation prompt";
  TempTree tree;
  tree.file("f", 3);
  auto launcher = elevation::system_helper_launcher();
  auto outcome = rescan(*launcher, full_root(tree));
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(std::get<elevation::ElevatedResults>(*outcome).trees.size(), 1u);
}

TEST(ElevatedRescan, AMissingHelperFailsTheLaunch) {
  TempTree tree;
  auto launcher = elevation::system_helper_launcher();
  auto outcome = rescan(*launcher, full_root(tree), nullptr, {}, tree.windows("tallowbee-scan-helper"));
  // Nothing was created at that path, and 2 is the Windows code for a file that is not found.
  EXPECT_EQ(failure_text(outcome), "scan helper failed: ShellExecuteExW failed (2)");
}

TEST(ElevatedRescan, ADeclinedPromptIsNoFailure) {
  TempTree tree;
  // An empty optional inside a successful result means that the user declined; a launch that
  // failed would carry an ElevationError instead.
  StartingLauncher refused([](const std::string&, const std::string&) {
    return std::optional<LaunchedHelper>{};
  });
  auto outcome = rescan(refused, full_root(tree));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<elevation::HelperDeclined>(*outcome));
}

TEST(ElevatedRescan, AHelperThatNeverConnectsIsGivenUpOnAndThePipeIsReleased) {
  TempTree tree;
  StartingLauncher exits([](const std::string&, const std::string&) {
    return std::optional(spawned(shell(), {"-c", "exit 3"}));
  });
  // Seen when it exits, long before the limit, with room for a loaded machine.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_text(rescan(exits, full_root(tree), nullptr, {60s, 100ms})),
            "scan helper failed: the scan helper exited before connecting");
  // Half of the 60-second limit, so passing shows that the exit ended the wait and not the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

  // Five seconds outlast the 300 ms limit, so the process is still alive when the wait gives up
  // and the timeout is reported, not an early exit.
  StartingLauncher sleeps([](const std::string&, const std::string&) {
    return std::optional(spawned(shell(), {"-c", "sleep 5"}));
  });
  EXPECT_EQ(failure_text(rescan(sleeps, full_root(tree), nullptr, {300ms, 100ms})),
            "scan helper failed: the scan helper did not connect within 30 seconds");
  // The accept was released by the wait's own connection: the endpoint is gone.
  const std::string endpoint = "/tmp/" + sleeps.last_pipe_name.substr(9);
  EXPECT_FALSE(std::filesystem::exists(endpoint)) << endpoint;
}

TEST(ElevatedRescan, AnotherProcessThatConnectsFirstIsRefused) {
  TempTree tree;
  // Declared outside the callback so that the process can still be asked for its pid and exit code
  // after the rescan has returned.
  std::optional<platform::ChildProcess> intruder;
  StartingLauncher launcher([&](const std::string& helper, const std::string& pipe) {
    // The real helper connects, but the process the launch reports is another one.
    intruder.emplace(std::move(spawned(helper, {"--pipe", pipe}).process));
    // The reported process has to stay alive while the other one connects; if it ended first, the
    // wait could stop with "exited before connecting".
    return std::optional(spawned(shell(), {"-c", "sleep 2"}));
  });
  const std::string text = failure_text(rescan(launcher, full_root(tree)));
  // Guards the pid() and wait() calls below, as the optional stays empty if the launcher was never
  // called.
  ASSERT_TRUE(intruder);
  // Only the start and the end are compared, because the expected pid between them belongs to the
  // shell, whose process the test does not keep.
  EXPECT_TRUE(text.starts_with("named pipe client process mismatch, expected ")) << text;
  EXPECT_TRUE(text.ends_with(", received Some(" + std::to_string(intruder->pid()) + ")")) << text;
  // Nothing was written to it: it sees the pipe close and fails.
  EXPECT_EQ(intruder->wait()->code, 1);
}

TEST(ElevatedRescan, TheHelpersFailuresAndExitCodeDecide) {
  TempTree tree;
  ElevatedScanRequest top_up{ElevatedScanMode::RestrictedTopUp, tree.windows(),
                             {tree.windows("x")}, std::nullopt};
  const struct {
    std::string name;
    StartingLauncher launcher;
    ElevatedScanRequest request;
    std::string message;
  } cases[] = {
      {"complete results, then exit 1", fake({"exit-after-complete", "1"}), top_up,
       "scan helper exited with Some(1)"},
      {"complete results, then killed", fake({"killed-after-complete"}), top_up,
       "scan helper exited with None"},
      {"a stray node", fake({"node-first"}), top_up,
       "scan helper protocol failed: a node arrived outside a result tree"},
      {"gone before reading the request", fake({"gone-unread"}), top_up,
       "named pipe failed: named pipe closed before the next frame"},
      {"the helper's own failure", direct(),
       {ElevatedScanMode::FullRoot, tree.windows("gone"), {tree.windows("gone")}, std::nullopt},
       "scan helper failed: scan root is not an available folder: " + tree.windows("gone")},
  };
  // Each case is copied because the table is const and rescan needs a launcher it can change.
  for (auto c : cases) {
    EXPECT_EQ(failure_text(rescan(c.launcher, c.request)), c.message) << c.name;
  }
  // The counterpart of the first case: the same behaviour with exit code 0 succeeds, so the exit
  // code alone decides between them. A result without trees is still a success.
  StartingLauncher clean = fake({"exit-after-complete", "0"});
  auto outcome = rescan(clean, top_up);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(std::get<elevation::ElevatedResults>(*outcome).trees.empty());
}

}  // namespace
}  // namespace tallowbee::scan_helper
