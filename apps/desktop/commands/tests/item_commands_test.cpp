// The item inspection and elevated rescan bodies over a real back end that scanned a small
// folder of the build tree: the item is found by its node id, the worker and the helper are
// the programs the build made (named here, as only tests may), and what the helper measured
// lands in the stored scan.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "commands_fixture.h"
#include "stub_backend.h"
#include "tallowbee/backend/commands.h"
#include "tallowbee/commands/elevated_rescan_command.h"
#include "tallowbee/commands/item_inspection_command.h"

namespace tallowbee::commands {
namespace {

namespace fs = std::filesystem;
namespace host = ::tallowbee::elevation;
using Reason = PreviewUnavailableReason;

// A path that cannot be converted becomes an empty string, so the test goes on and fails where the
// path is used.
std::string windows_of(const std::string& host_path) {
  return platform::host_path_to_windows(host_path).value_or("");
}

// Keeps each report as one string in order of arrival, so a test can compare the whole list and
// notice a missing report as well as an extra one. Failures keep their code; durations leave out
// the measured time, which differs from run to run. The lock lets reports arrive from another
// thread while the test reads.
class SpyReports final : public CommandReports {
 public:
  void worker_duration(double) override { add("inspection.worker"); }
  void worker_failure(std::string_view code) override { add("worker " + std::string(code)); }
  void inspection_command_failure(std::string_view code) override {
    add("inspection " + std::string(code));
  }
  void elevation_failure(std::string_view code) override { add("elevation " + std::string(code)); }
  void elevation_rescan_duration(double) override { add("elevation.rescan"); }
  void scan_coordinator_failure(std::string_view command, std::string_view code) override {
    add("scan_coordinator " + std::string(command) + " " + std::string(code));
  }
  // Returns a copy made under the lock, so the caller's list no longer changes.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// One page of text with its cross-reference table, enough for the worker to render.
std::string tiny_pdf() {
  // The position in this list gives the object number, first entry 1, and references such as "2 0
  // R" depend on it. The page is 72 by 36 units and has no content.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 36] >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at the object's first byte. The header
    // line is 9 bytes long, which makes the first offset 9.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table counts one entry more than there are objects, here 4, because entry 0 is the head of
  // the free list.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    // Each entry has a fixed width with a ten-digit offset, so 9 is written as 0000000009. The
    // document is tiny, so 10 minus the digit count stays positive.
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A scanned pinned folder: "pinned" with "b.txt" and "sub\a.bin" (5000 bytes), and more.
class ScannedFolder : public backend::testing::CommandsTest {
 protected:
  // Pins the folder and scans it; the scan's id once it completed.
  std::string scan_pinned() {
    // The EXPECT checks here record a failure without leaving the function, so later lines fall
    // back to pin id 0 or an empty scan id instead of reading a missing value.
    auto pinned = overview::pin_folder(PinFolderRequest{pinned_}, *state_);
    EXPECT_TRUE(pinned.has_value());
    auto sink = std::make_shared<RecordingChannelSink>(1);
    StartScanRequest request;
    request.target = SourceRef{SourceRef::PinnedFolder{pinned ? pinned->pin_id : 0}};
    auto started =
        storage::start_scan(std::move(request), ChannelSender<ScanProgress>(sink), *state_, spy_);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    // The scan goes on after start_scan has answered, so this polls for up to 20 seconds until the
    // newest message has the status "completed". The quotes in the search text make it match the
    // whole JSON string.
    EXPECT_TRUE(scanner::testing::eventually(
        [&] {
          auto all = sink->messages();
          return !all.empty() && all.back().find("\"completed\"") != std::string::npos;
        },
        std::chrono::milliseconds(20000)));
    return started ? started->scan_id : "";
  }

  // The node id of each path of the scan, as the page would have it.
  std::map<std::string, std::uint64_t> node_ids(const std::string& scan_id) {
    std::map<std::string, std::uint64_t> ids;
    // Tries the ids 0 to 63 and skips those the back end does not know, so gaps do no harm. A node
    // with id 64 or higher would not be found, which means the scanned folder has to stay small.
    for (std::uint64_t id = 0; id < 64; ++id) {
      auto found = backend::lookup_scan_item(ItemRequest{scan_id, id}, *state_);
      if (found) ids[found->path] = id;
    }
    return ids;
  }
  // Builds the request for a path below the pinned folder in the scan scan_id_; an empty argument
  // means the folder itself. For an unknown path the expectation fails, and the map's operator[]
  // then supplies id 0.
  ItemRequest item(const std::string& relative) {
    const std::string path = pinned_ + (relative.empty() ? "" : "\\" + relative);
    auto ids = node_ids(scan_id_);
    EXPECT_TRUE(ids.contains(path)) << path;
    return ItemRequest{scan_id_, ids[path]};
  }
  // Takes the scan id as an argument because a full root rescan gives a new scan beside the one in
  // scan_id_. The path must be one that the scan holds, as a missing one falls to id 0 here
  // without a failure.
  std::uint64_t logical_bytes(const std::string& scan_id, const std::string& path) {
    auto ids = node_ids(scan_id);
    auto found = backend::lookup_scan_item(ItemRequest{scan_id, ids[path]}, *state_);
    return found ? found->logical_bytes : 0;
  }

  std::string scan_id_;
  SpyReports reports_;
};

class ItemCommands : public ScannedFolder {
 protected:
  // The files have to exist before scan_pinned runs, or they would get no node id. Each stream is
  // a temporary that closes at the end of its statement, so its content is written out by then.
  void SetUp() override {
    start(false);
    std::ofstream(work_ / "pinned" / "notes.txt") << "hello there\n";
    // The length of 8 covers just the PNG signature; the bytes after it are no real image, which
    // is enough for a preview that passes the file on unread.
    std::ofstream(work_ / "pinned" / "dot.png", std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n", 8) << "rest of the image";
    std::ofstream(work_ / "pinned" / "page.pdf", std::ios::binary) << tiny_pdf();
    std::ofstream(work_ / "pinned" / "song.mp3", std::ios::binary) << "not really audio";
    scan_id_ = scan_pinned();
  }

  // Each test chooses the worker run: the built program, or a function that fails in a certain
  // way.
  std::expected<ItemInspection, CommandError> inspect(
      ItemRequest request, const ::tallowbee::inspection::WorkerRun& run) {
    return inspection::get_item_inspection(std::move(request), *state_, reports_, run);
  }
  static std::expected<inspection_worker::Response, ::tallowbee::inspection::InspectionWorkerError>
  real_worker(const inspection_worker::Request& request) {
    return ::tallowbee::inspection::run_worker_program(windows_of(TALLOWBEE_WORKER_PROGRAM),
                                                       request);
  }
};

TEST_F(ItemCommands, InspectsTheScannedItemByItsNodeId) {
  auto text = inspect(item("notes.txt"), real_worker);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(text->metadata.full_path, pinned_ + R"(\notes.txt)");
  EXPECT_EQ(text->metadata.logical_bytes, 12u);
  EXPECT_EQ(text->metadata.access, AccessStatus::Readable);
  EXPECT_EQ(text->metadata.hard_link_count, 1u);
  EXPECT_EQ(text->preview, (ItemPreview{ItemPreview::Text{"hello there\n", 12}}));
  EXPECT_FALSE(text->demo_mode);

  auto image = inspect(item("dot.png"), real_worker);
  ASSERT_TRUE(image.has_value()) << image.error().message;
  const auto* picture = std::get_if<ItemPreview::Image>(&image->preview.value);
  ASSERT_NE(picture, nullptr) << encode(image->preview).value_or("");
  // The base64 text of the file's own 25 bytes, 8 of signature and 17 of text, so the image was
  // passed on as it is and not decoded.
  EXPECT_EQ(picture->data_url, "data:image/png;base64,iVBORw0KGgpyZXN0IG9mIHRoZSBpbWFnZQ==");

  auto folder = inspect(item("sub"), real_worker);
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_EQ(folder->preview, (ItemPreview{ItemPreview::Unavailable{Reason::NotAFile, {}}}));
  EXPECT_EQ(folder->metadata.hard_link_count, std::nullopt);
  EXPECT_EQ(folder->metadata.media, std::nullopt);
  // Nothing of these three went to the worker.
  EXPECT_TRUE(reports_.calls().empty());
}

TEST_F(ItemCommands, APdfIsRenderedByTheBuiltWorker) {
  auto pdf = inspect(item("page.pdf"), real_worker);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message;
  const auto* page = std::get_if<ItemPreview::Pdf>(&pdf->preview.value);
  ASSERT_NE(page, nullptr) << encode(pdf->preview).value_or("");
  EXPECT_EQ(page->page_count, 1u);
  // Only the start is compared, since the rest depends on how the worker renders the page.
  EXPECT_TRUE(page->data_url.starts_with("data:image/png;base64,"));
  EXPECT_EQ(reports_.calls(), std::vector<std::string>{"inspection.worker"});
}

TEST_F(ItemCommands, LookupFailuresAnswerTheBackEndsTextAndReportNothing) {
  const ItemRequest missing[] = {{scan_id_, 9999}, {"scan-404", 0}};
  for (const ItemRequest& request : missing) {
    // Asks the back end first and expects the command to pass on the same text, so the wording is
    // not fixed here. One case below does fix it.
    auto expected = backend::lookup_scan_item(request, *state_);
    ASSERT_FALSE(expected.has_value());
    auto answer = inspect(request, real_worker);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, expected.error()) << request.scan_id;
  }
  EXPECT_EQ(inspect({"scan-404", 0}, real_worker).error().message, "That Scan does not exist");
  EXPECT_TRUE(reports_.calls().empty());
}

TEST_F(ItemCommands, AnInspectionThatCannotFinishIsReported) {
  // Throws instead of returning an error. The command has to catch this and answer with its own
  // text, in which the exception's message does not appear.
  const auto broken = [](const inspection_worker::Request&)
      -> std::expected<inspection_worker::Response,
                       ::tallowbee::inspection::InspectionWorkerError> {
    throw std::runtime_error("the worker run broke");
  };
  auto answer = inspect(item("song.mp3"), broken);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "File inspection could not finish");
  EXPECT_EQ(reports_.calls(), std::vector<std::string>{"inspection blocking_task_failed"});
}

// A Demo Mode back end whose items exist on no disk.
class DemoItems final : public backend::testing::StubBackend {
 public:
  // Node 1 is a folder and any other id is the same audio file, whatever the scan id.
  backend::Answer<StorageItem> scan_item(std::string_view, std::uint64_t node_id) override {
    StorageItem item;
    item.id = node_id;
    item.item_type = node_id == 1 ? ItemType::Folder : ItemType::File;
    item.path = node_id == 1 ? R"(C:\Users\Jory\Music)" : R"(C:\Users\Jory\Music\tune.mp3)";
    item.modified_at_epoch_seconds = 10'000'000;
    return item;
  }
};

TEST(DemoInspection, ComesFromTheItemAloneAndStartsNoWorker) {
  auto state = backend::BackendState::new_demo(std::make_unique<DemoItems>(),
                                               persistence::in_memory_store());
  SpyReports reports;
  const auto no_worker = [](const inspection_worker::Request&)
      -> std::expected<inspection_worker::Response,
                       ::tallowbee::inspection::InspectionWorkerError> {
    // ADD_FAILURE records the failure but does not leave the function, so an error still has to be
    // returned.
    ADD_FAILURE() << "a demo item reached the worker";
    return std::unexpected(::tallowbee::inspection::InspectionWorkerError::NotFound);
  };
  auto folder = inspection::get_item_inspection({"scan-1", 1}, *state, reports, no_worker);
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_TRUE(folder->demo_mode);
  EXPECT_EQ(folder->preview, (ItemPreview{ItemPreview::Unavailable{Reason::Unsupported, {}}}));
  auto tune = inspection::get_item_inspection({"scan-1", 2}, *state, reports, no_worker);
  ASSERT_TRUE(tune.has_value()) << tune.error().message;
  EXPECT_EQ(tune->metadata.media,
            (MediaMetadata{MediaMetadata::DemoPlaceholder{MediaKind::Audio}}));
  // The stub sets no owner; the expected name is the one that follows C:\Users in the item's path.
  EXPECT_EQ(tune->metadata.owner, "Jory");
  EXPECT_TRUE(reports.calls().empty());
}

// Starts the helper without any prompt, as an administrator's session would.
class DirectLauncher final : public host::HelperLauncher {
 public:
  explicit DirectLauncher(std::vector<std::string> extra = {}, bool declines = false)
      : extra_(std::move(extra)), declines_(declines) {}
  // Has three outcomes: a running helper, an error when the process cannot be started, and an
  // empty optional inside a successful result when the prompt is declined. The extra arguments
  // follow the pipe name and choose how the fake helper behaves.
  std::expected<std::optional<host::LaunchedHelper>, host::ElevationError> launch(
      const std::string& helper_path, const std::string& pipe_name) override {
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
  // Captures the program by value, because the function runs after helper_setup has returned.
  setup.helper_path = [program]() -> std::expected<std::string, host::ElevationError> {
    return program;
  };
  setup.launcher = std::move(launcher);
  return setup;
}

class ElevatedRescan : public ItemCommands {
 protected:
  std::expected<ElevatedRescanResult, CommandError> rescan(ElevatedRescanScope scope,
                                                           const elevation::HelperSetup& setup) {
    return elevation::elevated_rescan(ElevatedRescanRequest{scan_id_, scope},
                                      ChannelSender<ElevatedRescanProgress>(progress_), *state_,
                                      reports_, setup);
  }
  std::shared_ptr<RecordingChannelSink> progress_ = std::make_shared<RecordingChannelSink>(2);
};

TEST_F(ElevatedRescan, AFullRootRescanMergesWhatTheHelperMeasured) {
  const std::uint64_t before = logical_bytes(scan_id_, pinned_);
  // Written after the first scan, so these 3000 bytes can only come from the helper's measurement:
  // the new total must be `before` plus 3000.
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

TEST_F(ElevatedRescan, ADeclinedPromptChangesNothing) {
  auto declined =
      rescan(ElevatedRescanScope::FullRoot,
             helper_setup(windows_of(TALLOWBEE_SCAN_HELPER_PROGRAM),
                          std::make_shared<DirectLauncher>(std::vector<std::string>{}, true)));
  ASSERT_TRUE(declined.has_value()) << declined.error().message;
  // Declining is a successful answer with the old scan id and nothing measured. The duration is
  // still reported, but no progress was sent.
  EXPECT_EQ(*declined,
            (ElevatedRescanResult{scan_id_, ElevatedRescanStatus::Declined, 0, 0, false}));
  EXPECT_EQ(reports_.calls(), std::vector<std::string>{"elevation.rescan"});
  EXPECT_TRUE(progress_->messages().empty());
}

TEST_F(ElevatedRescan, ATopUpWithoutRestrictedFoldersStopsBeforeAnyPrompt) {
  // This launcher would decline, and a declined prompt gives a successful answer, as the test
  // above shows. Getting an error instead proves that the command stopped before it used the
  // launcher.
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
};

TEST_F(ElevatedTopUp, MeasuresTheRestrictedFolderIntoTheSameScan) {
  const std::string sub = pinned_ + R"(\sub)";
  auto refused = backend::lookup_scan_item(ItemRequest{scan_id_, node_ids(scan_id_)[sub]}, *state_);
  ASSERT_TRUE(refused.has_value()) << refused.error();
  ASSERT_TRUE(refused->restricted);
  // Does not yet include the content of "sub", which the scan could not open, so the merge must
  // raise it by exactly 5000.
  const std::uint64_t before = logical_bytes(scan_id_, pinned_);

  auto progress = std::make_shared<RecordingChannelSink>(3);
  auto merged = elevation::elevated_rescan(
      ElevatedRescanRequest{scan_id_, ElevatedRescanScope::RestrictedTopUp},
      ChannelSender<ElevatedRescanProgress>(progress), *state_, reports_,
      helper_setup(windows_of(TALLOWBEE_SCAN_HELPER_PROGRAM), std::make_shared<DirectLauncher>()));
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  // One path measured, none still restricted, and the scan id unchanged, unlike a full root
  // rescan, which answers with a new one.
  EXPECT_EQ(*merged, (ElevatedRescanResult{scan_id_, ElevatedRescanStatus::Merged, 1, 0, true}));
  EXPECT_EQ(logical_bytes(scan_id_, sub), 5000u);
  EXPECT_EQ(logical_bytes(scan_id_, pinned_), before + 5000);
  EXPECT_EQ(logical_bytes(scan_id_, sub + R"(\a.bin)"), 5000u);
  EXPECT_FALSE(progress->messages().empty());
  EXPECT_EQ(reports_.calls(), std::vector<std::string>{"elevation.rescan"});
}

TEST_F(ElevatedTopUp, FailuresAnswerTheirTextsAndLeaveTheScanAlone) {
  const std::string fake = windows_of(TALLOWBEE_FAKE_HELPER_PROGRAM);
  const std::string missing = windows_of((work_ / "no-such-helper").string());
  // Sets no launcher, as the command fails on the helper path before it needs one; that is why
  // this case reports helper_not_found and the others helper_run_failed.
  elevation::HelperSetup no_path;
  no_path.helper_path = []() -> std::expected<std::string, host::ElevationError> {
    return std::unexpected(
        host::ElevationError::protocol("the app executable has no parent directory"));
  };
  struct Case {
    std::string name;
    ElevatedRescanScope scope;
    elevation::HelperSetup setup;
    // When empty, only the start of the answer is checked.
    std::string message;
    std::vector<std::string> reports;
  };
  // A helper that ends with code 1 after its complete message still fails the run, and so does one
  // that was killed, for which there is no exit code and the text says None. Exit code 0 is not
  // enough either: a full root rescan fails if its root was never answered. In the last case, 2 is
  // the Win32 code for a file that was not found.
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
    // A new spy for each case, so that reports do not add up across the loop.
    SpyReports spy;
    auto answer =
        elevation::elevated_rescan(ElevatedRescanRequest{scan_id_, c.scope},
                                   ChannelSender<ElevatedRescanProgress>(), *state_, spy, c.setup);
    // Ends the test at the first unexpected success, since error() below needs a failed result.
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
