#include "tallowbee/demo/demo_backend.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tallowbee/backend/commands.h"
#include "tallowbee/cleanup/deletion.h"
#include "tallowbee/cleanup/file_operation.h"
#include "tallowbee/commands/channel_sender.h"

namespace tallowbee::demo {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(DemoScenario, StartsWithThreeDrivesTwoPinsAndOneRecord) {
  // A fixed clock keeps the test repeatable, since the scenario dates its scan record relative to
  // the time passed in.
  constexpr std::uint64_t kNow = 1'800'000'000;
  auto state = build_demo_scenario(kNow);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE((*state)->demo_mode());
  EXPECT_FALSE((*state)->startup_error());

  auto drives = commands::storage::list_drives(**state);
  ASSERT_TRUE(drives);
  ASSERT_EQ(drives->size(), 3u);
  // Only the system drive comes with an earlier scan; the other two must report none.
  struct Case {
    std::string_view id;
    commands::DriveType type;
    commands::FileSystem file_system;
    bool has_last_scan;
  };
  const Case cases[] = {
      {"demo-system", commands::DriveType::Nvme, commands::FileSystem::Ntfs, true},
      {"demo-workspace", commands::DriveType::Nvme, commands::FileSystem::Ntfs, false},
      {"demo-removable", commands::DriveType::Removable, commands::FileSystem::ExFat, false},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& drive = (*drives)[i];
    EXPECT_EQ(drive.id, cases[i].id);
    EXPECT_EQ(drive.drive_type, cases[i].type) << drive.id;
    EXPECT_EQ(drive.file_system, cases[i].file_system) << drive.id;
    EXPECT_TRUE(drive.online) << drive.id;
    EXPECT_EQ(drive.last_scan.has_value(), cases[i].has_last_scan) << drive.id;
  }
  // 172800 seconds are two days, so the record is dated 1,799,827,200.
  EXPECT_EQ((*drives)[0].last_scan,
            (commands::ScanRecordSummary{kNow - 172800, 492'159'631'360, 44'711'280'640, 94, 25, 1}));

  auto pins = commands::overview::list_pinned_folders(**state);
  ASSERT_TRUE(pins);
  ASSERT_EQ(pins->size(), 2u);
  EXPECT_EQ((*pins)[0].pin_id, 1u);
  EXPECT_EQ((*pins)[0].path, R"(C:\Users\Jory\Downloads)");
  EXPECT_EQ((*pins)[1].pin_id, 2u);
  EXPECT_EQ((*pins)[1].path, R"(C:\Users\Jory\dev\tallowbee)");
  EXPECT_TRUE((*pins)[0].available && (*pins)[1].available);

  auto pinned = commands::overview::pin_folder({R"(D:\Exports)"}, **state);
  ASSERT_TRUE(pinned) << pinned.error().message;
  // New pins continue the numbering after the two seeded ones, so the next id is 3.
  EXPECT_EQ(pinned->pin_id, 3u);
  // Taken after the last command, because the result lives until the end of the test while the
  // commands work on the same state.
  auto store = backend::lock_store(**state);
  EXPECT_FALSE((*store)->data_dir);  // nothing of it is ever written
}

TEST(DemoScenario, AClockBeforeTwoDaysAfterTheEpochDatesEverythingZero) {
  // One second short of two days. A plain unsigned subtraction of 172800 would wrap round to a
  // huge date, so the expected result is clamped to 0.
  auto state = build_demo_scenario(172'799);
  ASSERT_TRUE(state);
  auto store = backend::lock_store(**state);
  EXPECT_EQ((*store)->preferences.pinned_folders.at(0).pinned_at_epoch_seconds, 0u);
  EXPECT_EQ((*store)->scans.records.at(0).summary.scanned_at_epoch_seconds, 0u);
}

TEST(DemoBackend, RefusesWhatDemoModeCannotDo) {
  // No scan is started here, so demo-scan-1 is unknown to this backend too.
  DemoBackend backend(*build_demo_world(kDemoSeed));
  // Cancelling reports false for any id here, rather than an error.
  EXPECT_EQ(backend.cancel_scan("demo-scan-1"), false);
  EXPECT_EQ(backend.cancel_scan("anything"), false);
  EXPECT_EQ(backend.revalidate_item("demo-scan-1", R"(C:\x)").error(),
            "Cleanup is not connected to this storage backend");
  EXPECT_EQ(backend.prepare_elevated_rescan("demo-scan-1", backend::ElevatedMode::FullRoot).error(),
            "Elevated Rescan is not available for this Scan");
  EXPECT_EQ(backend.merge_elevated_results("demo-scan-1", {}).error(),
            "Elevated Rescan is not available for this Scan");
  EXPECT_EQ(backend.scan_result_base("demo-scan-1").error(), "Scan `demo-scan-1` does not exist");
  EXPECT_EQ(backend.locate_folder(R"(C:\)").error(), R"(C:\ is not a folder in the Demo Mode data)");
}

TEST(DemoBackend, TheScanResultIsSixLevelsDeepWithItsFocusChain) {
  DemoBackend backend(*build_demo_world(kDemoSeed));
  std::vector<commands::ScanProgress> progress;
  auto started = backend.start_scan({"demo-system", std::nullopt},
                                    [&](const commands::ScanProgress& p) { progress.push_back(p); }, {});
  ASSERT_TRUE(started) << started.error();
  // The count is read straight after start_scan returns, so all three reports must have arrived by
  // then, with the completed one last.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress.back().status, commands::ScanStatus::Completed);
  // Node 9 is the focus. It lies deep in the tree, and the checks below need it to be listed in
  // the result.
  auto result = backend.get_scan_result(started->scan_id, 9);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->status);
  EXPECT_FALSE(result->elevation_available);
  EXPECT_EQ(result->nodes.front().item.item_type, commands::ItemType::Drive);
  // content.pak sits at depth 6: listed, with no rows.
  auto pak = std::ranges::find_if(result->nodes, [](const auto& node) { return node.item.id == 9; });
  // Must stay an ASSERT: the lines after it dereference the iterator, which would be invalid at
  // the end of the list.
  ASSERT_NE(pak, result->nodes.end());
  EXPECT_TRUE(pak->children.empty());
  EXPECT_EQ(pak->item.known_location, commands::KnownLocation::steamLibrary);
  EXPECT_EQ(pak->item.risk, storage::RiskLevel::Managed);

  commands::FolderChildrenRequest request;
  request.scan_id = started->scan_id;
  request.node_id = 18;
  request.page_size = 10;
  // Folder 18 is read by a separate paged request, which leaves parent_item unset.
  auto page = backend.folder_children(request);
  ASSERT_TRUE(page) << page.error();
  EXPECT_FALSE(page->parent_item);
  EXPECT_GT(page->total_items, 0u);
}

// Any call here would mean the demo deletion reached the machine.
class UntouchableHost final : public cleanup::FileOperationHost {
 public:
  // The methods below report harmless values instead of failing, so a stray call would not stop
  // the flow. This counter is what reveals it, and it has to be checked at the end.
  int calls = 0;
  std::expected<void, platform::HostError> prepare(std::string_view) override {
    ++calls;
    return {};
  }
  std::expected<void, platform::HostError> perform(std::span<const std::string>, bool,
                                                   cleanup::FileOperationSinks&) override {
    ++calls;
    return {};
  }
  // Not counted, as it only asks about state and changes nothing.
  bool any_operations_aborted() override { return false; }
  bool item_is_gone(std::string_view) override {
    ++calls;
    return false;
  }
};

// Satisfies the telemetry parameter of run_deletion_command and drops whatever is recorded.
class NoTelemetry final : public cleanup::DeletionTelemetry {
 public:
  void record_deletion_batch_duration(double) override {}
  void record_command_failure(std::string_view, std::string_view) override {}
  void record_deletion_finished(std::string_view, std::string_view) override {}
};

TEST(DemoDeletionFlow, ReviewAndDeleteTouchNoDisk) {
  auto state = std::move(*build_demo_scenario(1'800'000'000));
  auto host = std::make_shared<UntouchableHost>();
  // Counts calls to the two callbacks below, which capture it by reference; the file host keeps
  // its own count.
  int host_calls = 0;
  cleanup::CleanupHosts hosts;
  hosts.rules = [&](const std::vector<std::string>&) -> std::expected<storage::RiskRules, std::string> {
    ++host_calls;
    return storage::RiskRules{};
  };
  hosts.read_identity = [&](std::string_view) -> std::expected<cleanup::ItemIdentity, cleanup::ItemIdentityError> {
    ++host_calls;
    return std::unexpected(cleanup::ItemIdentityError{});
  };
  // The pointer is shared, so the test can still read the host's counter after handing it over.
  hosts.files = host;

  backend::NoopTelemetryRecorder recorder;
  auto progress = std::make_shared<commands::RecordingChannelSink>(1);
  auto started = commands::storage::start_scan(
      {commands::SourceRef{commands::SourceRef::Drive{"demo-workspace"}}},
      commands::ChannelSender<commands::ScanProgress>(progress), *state, recorder);
  ASSERT_TRUE(started) << started.error().message;

  auto review_sink = std::make_shared<commands::RecordingChannelSink>(2);
  auto plan = cleanup::validate_plan(started->scan_id,
                                     commands::ChannelSender<commands::CleanupProgress>(review_sink),
                                     *state, hosts);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->items.size(), 2u);
  EXPECT_TRUE(plan->items[0].recycle_best_effort);
  EXPECT_FALSE(plan->items[0].deletion_will_fail);
  EXPECT_TRUE(plan->items[1].deletion_will_fail);
  EXPECT_EQ(plan->items[1].failure_reason, "The file is in use");
  // The expected recovery covers both items, including the one marked to fail. The deletion below
  // recovers just the first item's 3 GiB of these 15.
  EXPECT_EQ(plan->expected_recovery_size_on_disk_bytes, 15 * kGiB);

  commands::DeletionRequest request{started->scan_id, {}};
  // Each approval pairs a path with the fingerprint from the review, in plan order, so back()
  // belongs to the second item.
  for (const auto& item : plan->items) request.approvals.push_back({item.item.path, *item.review_fingerprint});
  // A difference of one byte in one fingerprint has to refuse the whole request, including the
  // item whose approval still matches.
  request.approvals.back().fingerprint.size_on_disk_bytes += 1;
  NoTelemetry telemetry;
  EXPECT_EQ(cleanup::run_deletion_command(request, true, {}, {}, *state, telemetry, hosts).error(),
            "The Demo Mode selection changed after review");

  // Restoring the fingerprint is enough to go on with the same plan, which shows that the refused
  // attempt deleted nothing and left the selection as it was.
  request.approvals.back().fingerprint = *plan->items[1].review_fingerprint;
  auto sink = std::make_shared<commands::RecordingChannelSink>(3);
  auto report = cleanup::run_deletion_command(
      request, true, commands::ChannelSender<commands::CleanupProgress>(sink), {}, *state, telemetry, hosts);
  // The command succeeds although one item fails; failures are reported per item.
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->outcomes.size(), 2u);
  EXPECT_EQ(report->outcomes[0].status, commands::DeletionStatus::Deleted);
  // Passing true gives Destroyed; the hard-link test below passes false and gets Recycled.
  EXPECT_EQ(report->outcomes[0].disposition, commands::DeletionDisposition::Destroyed);
  EXPECT_EQ(report->outcomes[0].recovered_size_on_disk_bytes, 3 * kGiB);
  EXPECT_EQ(report->outcomes[1].status, commands::DeletionStatus::Failed);
  // A failed item has no disposition, and no hresult either, since its failure comes from the demo
  // data and not from a system call.
  EXPECT_FALSE(report->outcomes[1].disposition);
  EXPECT_FALSE(report->outcomes[1].hresult);
  EXPECT_EQ(report->outcomes[1].failure_reason, "The file is in use");
  EXPECT_EQ(report->recovered_size_on_disk_bytes, 3 * kGiB);

  auto basket = commands::storage::get_cleanup_basket(started->scan_id, *state);
  ASSERT_TRUE(basket);
  ASSERT_EQ(basket->items.size(), 1u);
  EXPECT_EQ(basket->items[0].path, R"(D:\Exports\client-render.mov)");

  // Checked last, so that the review, the refused attempt and the deletion are all covered.
  EXPECT_EQ(host->calls, 0);
  EXPECT_EQ(host_calls, 0);
  auto store = backend::lock_store(*state);
  EXPECT_FALSE((*store)->data_dir);
}

TEST(DemoDeletionFlow, HardLinkedContentIsReportedWithTheBytesItFreed) {
  auto state = std::move(*build_demo_scenario(1'800'000'000));
  backend::NoopTelemetryRecorder recorder;
  auto started = commands::storage::start_scan(
      {commands::SourceRef{commands::SourceRef::Drive{"demo-system"}}},
      commands::ChannelSender<commands::ScanProgress>(std::make_shared<commands::RecordingChannelSink>(1)),
      *state, recorder);
  ASSERT_TRUE(started);
  // The preset selection is cleared first so that folder 18 is the only item in the plan and the
  // totals are its alone.
  ASSERT_TRUE(commands::storage::clear_cleanup_basket(started->scan_id, *state));
  auto added = commands::storage::add_to_cleanup_basket(
      {commands::BasketAddRequest::Item{started->scan_id, 18}}, *state, recorder);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_TRUE(added->basket.items.at(0).hard_linked);

  // Empty hosts are enough here, because the demo path does not call them.
  auto plan = cleanup::validate_plan(started->scan_id, {}, *state, {});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->expected_recovery_size_on_disk_bytes, 0u);  // a hard-linked item is not promised
  commands::DeletionRequest request{started->scan_id, {{plan->items[0].item.path, *plan->items[0].review_fingerprint}}};
  NoTelemetry telemetry;
  auto report = cleanup::run_deletion_command(request, false, {}, {}, *state, telemetry, {});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->outcomes.at(0).disposition, commands::DeletionDisposition::Recycled);
  // The review promised 0 bytes, yet the report gives what was really freed: 368 MiB, or
  // 385,875,968 bytes, which fits the 32-bit shift.
  EXPECT_EQ(report->outcomes.at(0).recovered_size_on_disk_bytes, 368u << 20);
  EXPECT_EQ(report->recovered_size_on_disk_bytes, 368u << 20);
}

}  // namespace
}  // namespace tallowbee::demo
