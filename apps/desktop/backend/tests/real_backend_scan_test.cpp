#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "held_scan.h"
#include "scan_fixture.h"
#include "tallowbee/backend/convert.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/scanner/verbatim_path.h"

namespace tallowbee::backend {
namespace {

using testing::FakeDiskBackend;
using testing::kFakeVolume;
using scanner::testing::Gate;
using scanner::testing::record;

TEST_F(FakeDiskBackend, FinishedDriveScanIsServedFromTheStoredTree) {
  const std::string scan = finished_scan();
  EXPECT_EQ(scan, "scan-1");
  EXPECT_EQ(backend_->scans().at(scan).drive_id, kFakeVolume);
  // The totals reach the recorder before the completed snapshot reaches the sink.
  const auto events = log_->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "totals 3 files");
  EXPECT_EQ(events.back(), "progress scan-1 completed");

  auto result = backend_->get_scan_result(scan, std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, commands::ScanStatus::Completed);
  EXPECT_TRUE(result->elevation_available);
  EXPECT_FALSE(result->elevated_rescan_offer.has_value());
  ASSERT_EQ(result->nodes.size(), 4u);  // the root and its three children
  EXPECT_EQ(result->nodes[0].item.item_type, commands::ItemType::Drive);
  EXPECT_EQ(result->nodes[0].children.size(), 3u);
  for (std::size_t i = 1; i < result->nodes.size(); ++i) {
    EXPECT_TRUE(result->nodes[i].children.empty());
    EXPECT_EQ(std::get<commands::HierarchySegment::Item>(result->nodes[0].children[i - 1].value)
                  .node_id,
              result->nodes[i].item.id);
  }

  auto totals = backend_->scan_summary(scan);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->file_count, 3u);
  EXPECT_EQ(totals->folder_count, 3u);

  const std::uint64_t file = node_of(scan, root_ + R"(\Users\a.txt)");
  auto item = backend_->scan_item(scan, file);
  EXPECT_EQ(item->name, "a.txt");
  EXPECT_EQ(item->item_type, commands::ItemType::File);
  EXPECT_EQ(item->size_on_disk_bytes, 4096u);
  const std::uint64_t protected_file = node_of(scan, root_ + R"(\Protected\p.sys)");
  EXPECT_EQ(backend_->scan_item(scan, protected_file)->risk, commands::RiskLevel::Protected);
  EXPECT_TRUE(backend_->scan_item(scan, protected_file)->is_protected);
  EXPECT_EQ(backend_->scan_item(scan, 999).error(), "Scan results are not ready: UnknownNode");

  // A focus deep in the tree brings its ancestors along.
  auto focused = backend_->get_scan_result(scan, file);
  ASSERT_TRUE(focused.has_value());
  EXPECT_EQ(focused->nodes.back().item.id, file);

  commands::FolderChildrenRequest request;
  request.scan_id = scan;
  request.node_id = node_of(scan, root_ + R"(\Users)");
  request.page_size = 10;
  auto page = backend_->folder_children(request);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->total_items, 1u);
  EXPECT_EQ(page->parent_item->name, "Users");

  EXPECT_EQ(backend_->cancel_scan(scan), false);  // already ended: no error
}

TEST_F(FakeDiskBackend, AResultBringsThePagesTheMapAsksForOfItsLargestFolders) {
  // Users: a.txt and Deep (Deeper (x.bin), y.bin).
  disk_->add(listed(root_ + R"(\Users)"), {record("a.txt", 0, 100, 4096), record("Deep", D)});
  disk_->add(listed(root_ + R"(\Users\Deep)"), {record("Deeper", D), record("y.bin", 0, 10, 4096)});
  disk_->add(listed(root_ + R"(\Users\Deep\Deeper)"), {record("x.bin", 0, 10, 4096)});
  const std::string scan = finished_scan();
  const std::uint64_t users = node_of(scan, root_ + R"(\Users)");
  auto base = backend_->get_scan_result(scan, std::nullopt);
  ASSERT_TRUE(base.has_value()) << base.error();
  const std::string root_name = base->nodes[0].item.name;

  struct Case {
    std::optional<std::uint64_t> focus;
    std::vector<std::string> listed;
  };
  for (const Case& c : {Case{users, {"Users", "Deep", "Deeper"}},
                        Case{std::nullopt, {root_name, "Users", "Protected", "Deep", "Deeper"}}}) {
    SCOPED_TRACE(c.focus ? "a focus" : "the root");
    auto result = backend_->get_scan_result(scan, c.focus);
    ASSERT_TRUE(result.has_value()) << result.error();
    backend_->add_map_pages(*result, c.focus);
    EXPECT_EQ(result->revision, base->revision);

    // Each listed folder holds exactly the page the map would ask for.
    std::vector<std::string> listed_folders;
    std::set<std::uint64_t> ids;
    for (const commands::HierarchyNode& node : result->nodes) {
      EXPECT_TRUE(ids.insert(node.item.id).second) << node.item.path << " is listed twice";
      // A focus's answer keeps the root's own listing of the default result.
      if (node.children.empty() || (c.focus && node.item.id == result->root_id)) continue;
      listed_folders.push_back(node.item.name);
      commands::FolderChildrenRequest request;
      request.scan_id = scan;
      request.node_id = node.item.id;
      request.page_size = 1000;
      auto page = backend_->folder_children(request);
      ASSERT_TRUE(page.has_value()) << page.error();
      std::vector<commands::HierarchySegment> segments;
      for (const auto& child : page->items) {
        if (const auto* item = std::get_if<commands::FolderChild::Item>(&child.value)) {
          segments.push_back({commands::HierarchySegment::Item{item->item.id}});
          EXPECT_TRUE(std::ranges::any_of(result->nodes, [&](const auto& n) { return n.item == item->item; }))
              << item->item.path;
        } else {
          segments.push_back({std::get<commands::SmallerItemsGroup>(child.value)});
        }
      }
      EXPECT_EQ(node.children, segments) << node.item.path;
    }
    EXPECT_EQ(listed_folders, c.listed);
    if (c.focus) {
      EXPECT_EQ(result->nodes[0].children, base->nodes[0].children);
    }
  }
}

TEST_F(FakeDiskBackend, UnknownScanIdsAreRefusedByEveryOperation) {
  const std::string none = "scan-42";
  const std::string text = "That Scan does not exist";
  EXPECT_EQ(backend_->cancel_scan(none).error(), text);
  EXPECT_EQ(backend_->scan_summary(none).error(), text);
  EXPECT_EQ(backend_->get_scan_result(none, 3).error(), text);
  EXPECT_EQ(backend_->scan_item(none, 0).error(), text);
  EXPECT_EQ(backend_->seed_basket(none).error(), text);
  EXPECT_EQ(backend_->clear_basket(none).error(), text);
  EXPECT_EQ(backend_->resolve_basket(none, {}).error(), text);
  EXPECT_EQ(backend_->remove_from_basket({none, "C:\\x"}, {}).error(), text);
  EXPECT_EQ(backend_->add_to_basket({commands::BasketAddRequest::Item{none, 1}}, {}).error(), text);
  EXPECT_EQ(backend_->apply_deletions(none, {}).error(), text);
  EXPECT_EQ(backend_->revalidate_item(none, "C:\\x").error(), text);
  EXPECT_EQ(backend_->prepare_elevated_rescan(none, ElevatedMode::FullRoot).error(), text);
  EXPECT_EQ(backend_->merge_elevated_results(none, {}).error(), text);
  EXPECT_EQ(backend_->rescan_path({none, 0}, {}, {}).error(), text);
  EXPECT_EQ(backend_->demo_cleanup_plan(none).error(),
            "Cleanup is not connected to this storage backend");
  EXPECT_EQ(backend_->demo_delete(none, true).error(),
            "Cleanup is not connected to this storage backend");
}

TEST_F(FakeDiskBackend, StartRefusals) {
  volumes_->records[0].online = false;
  EXPECT_EQ(backend_->start_scan({kFakeVolume, std::nullopt}, {}, {}).error(),
            "That drive is not connected right now");
  EXPECT_EQ(backend_->start_scan({"no-such-drive", std::nullopt}, {}, {}).error(),
            "That drive is not connected right now");
  volumes_->records[0].online = true;
  volumes_->records[0].mount_paths.clear();
  volumes_->records[0].volume_name.reset();
  volumes_->records[0].remote_name = "unmounted";
  EXPECT_EQ(backend_->start_scan({"unmounted", std::nullopt}, {}, {}).error(),
            "That drive has no scannable path");
  EXPECT_TRUE(backend_->scans().empty());
}

TEST_F(FakeDiskBackend, ReadersDuringARunningScanAnswerWithoutWaiting) {
  const auto gate = hold_opening("Users");
  auto started = backend_->start_scan({kFakeVolume, std::nullopt}, log_->sink(), log_->recorder());
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::string scan = started->scan_id;
  // Every read returns while the scan is held: a live answer or a retry text, never a wait.
  for (int i = 0; i < 20; ++i) {
    auto result = backend_->get_scan_result(scan, 1);
    if (result) {
      EXPECT_FALSE(result->elevation_available);
      EXPECT_EQ(result->root_id, 0u);
    } else {
      EXPECT_TRUE(is_retry_text(result.error())) << result.error();
    }
  }
  // Basket additions during the scan take the live node, to be verified later.
  auto live = backend_->scan_result_base(scan);
  std::uint64_t big = 0;
  for (int i = 0; i < 2000 && big == 0; ++i) {
    if (live) {
      for (const auto& node : live->nodes) {
        if (node.item.name == "big.bin") big = node.item.id;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    live = backend_->scan_result_base(scan);
  }
  ASSERT_NE(big, 0u);
  auto added = backend_->add_to_basket({commands::BasketAddRequest::Item{scan, big}}, {});
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(added->status, commands::BasketUpdateStatus::Added);
  ASSERT_EQ(added->basket.items.size(), 1u);
  EXPECT_TRUE(added->basket.items[0].pending_verification);
  EXPECT_FALSE(added->basket.items[0].file_id.has_value());
  EXPECT_EQ(added->basket.items[0].size_on_disk_bytes, 8192u);
  EXPECT_EQ(backend_->add_to_basket({commands::BasketAddRequest::Item{scan, 0}}, {}).error(),
            "This item cannot be collected for cleanup");
  EXPECT_EQ(backend_->add_to_basket({commands::BasketAddRequest::SmallerItems{scan, 0}}, {}).error(),
            "Scan 1 is still running");
  const auto records = basket_records_from_items(added->basket.items);
  EXPECT_EQ(backend_->resolve_basket(scan, records)->items.size(), 1u);
  auto removed = backend_->remove_from_basket({scan, root_ + R"(\BIG.bin)"}, records);
  EXPECT_TRUE(removed->items.empty());
  EXPECT_EQ(backend_->remove_from_basket({scan, root_ + R"(\other)"}, records)->items.size(), 1u);

  EXPECT_EQ(backend_->cancel_scan(scan), true);
  gate->let_through();
  EXPECT_EQ(log_->terminal_of(scan), commands::ScanStatus::Cancelled);
  // The root of a cancelled scan is rescanned from its source, under a new id.
  disk_->on_open = nullptr;
  auto fresh = backend_->rescan_path({scan, 0}, log_->sink(), log_->recorder());
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(fresh->scan_id, "scan-2");
  EXPECT_EQ(fresh->drive_id, kFakeVolume);
  EXPECT_EQ(log_->terminal_of(fresh->scan_id), commands::ScanStatus::Completed);
  EXPECT_FALSE(backend_->scans().at("scan-2").folder.has_value());
}

// The page learns why a scan failed from the result it asks for; a scan that read something
// below its root keeps showing that, as incomplete results.
TEST_F(FakeDiskBackend, AFailedScanAnswersWhyWhenItReadNothingBelowItsRoot) {
  enum class Fault { RootGone, RootUnreadable, BelowRootFails, RootGoneMidway };
  struct Case { Fault fault; std::string answer; };
  const std::string users = root_ + R"(\Users)";
  std::filesystem::create_directories(host_folder_ / "Users");  // what a stored scan watches
  const Case cases[] = {
      {Fault::RootGone, "The Scan failed at " + users + ": failure 2"},
      {Fault::RootUnreadable, "The Scan failed at " + users + ": failure 5"},
      {Fault::BelowRootFails, ""},
      {Fault::RootGoneMidway, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    using scanner::testing::record;
    disk_ = std::make_shared<scanner::testing::FakeDirectoryHost>();
    disk_->add(listed(users), {record("a.txt", 0, 100, 4096), record("deep", D)});
    auto& deep = disk_->add(listed(users + R"(\deep)"), {record("b.txt", 0, 10, 4096)});
    if (c.fault == Fault::RootGone) disk_->unresolvable.insert(users);
    if (c.fault == Fault::RootUnreadable) {
      disk_->directories[listed(users)].open_failure = scanner::testing::win32_failure(5);
    }
    if (c.fault == Fault::BelowRootFails) {
      auto& level = deep.levels[scanner::ListingLevel::IdExtended];
      level.buffers.push_back({record("c.txt", 0, 10, 4096)});
      level.fail_at_call = 1;
      level.failure = scanner::testing::win32_failure(31);
    }
    if (c.fault == Fault::RootGoneMidway) {
      // The folder deleted once its own listing was read: "deep" is not found.
      disk_->directories.erase(listed(users + R"(\deep)"));
      disk_->on_open = [disk = disk_.get(), root = listed(users)](std::string_view path) {
        if (path.ends_with(R"(\deep)")) disk->directories[root].open_failure = scanner::testing::win32_failure(2);
      };
    }
    rebuild();
    log_ = std::make_shared<testing::ScanLog>();  // each new back end counts its scans from 1
    auto started = backend_->start_scan({kFakeVolume, users}, log_->sink(), log_->recorder());
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_EQ(log_->terminal_of(started->scan_id), commands::ScanStatus::Failed);
    auto result = backend_->get_scan_result(started->scan_id, std::nullopt);
    if (c.answer.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->status, commands::ScanStatus::Failed);
      EXPECT_EQ(result->nodes[0].children.size(), 2u);
      // Nothing goes to scans.json for a scan that did not complete.
      for (const auto& event : log_->events()) EXPECT_FALSE(event.starts_with("totals")) << event;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << "an answer with " << result->nodes.size() << " nodes";
    EXPECT_EQ(result.error(), c.answer);
    // Retrying it starts the folder afresh, whether or not the failure left a tree.
    disk_->unresolvable.clear();
    disk_->directories[listed(users)].open_failure.reset();
    auto retried = backend_->rescan_path({started->scan_id, 0}, log_->sink(), log_->recorder());
    ASSERT_TRUE(retried.has_value()) << retried.error();
    EXPECT_EQ(log_->terminal_of(retried->scan_id), commands::ScanStatus::Completed);
    EXPECT_EQ(backend_->scans().at(retried->scan_id).folder, users);
  }
}

TEST_F(FakeDiskBackend, RescanOfAFinishedScanTakesTheRepositoryPath) {
  const std::string scan = finished_scan();
  const std::uint64_t users = node_of(scan, root_ + R"(\Users)");
  auto rescan = backend_->rescan_path({scan, users}, log_->sink(), log_->recorder());
  ASSERT_TRUE(rescan.has_value()) << rescan.error();
  EXPECT_EQ(log_->terminal_of(rescan->scan_id), commands::ScanStatus::Completed);
  EXPECT_EQ(backend_->scans().at(rescan->scan_id).drive_id, kFakeVolume);
  // The rescan of a branch installs a whole copy of the scan under the new id.
  EXPECT_EQ(backend_->scan_summary(rescan->scan_id)->file_count, 3u);
}

// A host name that is not UTF-8 reaches the wire only with U+FFFD in it, which here is also
// the real name of its neighbour: collecting the first must never put the second's path in
// the basket, where reviewing and deleting it would act on the wrong file.
TEST_F(FakeDiskBackend, AnItemWhoseNameIsNotUnicodeIsNotCollected) {
  const std::string unspellable_name = "bad\xED\xB3\xBF.txt";  // the host byte 0xFF
  const std::string spelled = "bad\xEF\xBF\xBD.txt";           // U+FFFD
  disk_->add(listed(root_ + R"(\Users)"), {scanner::testing::record("a.txt", 0, 100, 4096),
                                           scanner::testing::record(unspellable_name, 0, 111, 4096),
                                           scanner::testing::record(spelled, 0, 222, 4096)});
  const std::string scan = finished_scan();
  std::optional<std::uint64_t> unspellable, neighbour;
  for (std::uint64_t node = 0; node < 64; ++node) {
    auto item = backend_->scan_item(scan, node);
    if (!item || item->name != spelled) continue;
    (item->logical_bytes == 111 ? unspellable : neighbour) = node;
  }
  ASSERT_TRUE(unspellable && neighbour);

  EXPECT_EQ(backend_->add_to_basket({commands::BasketAddRequest::Item{scan, *unspellable}}, {})
                .error(),
            "This item cannot be collected for cleanup: its path is not valid Unicode");
  auto added = backend_->add_to_basket({commands::BasketAddRequest::Item{scan, *neighbour}}, {});
  ASSERT_TRUE(added.has_value()) << added.error();
  ASSERT_EQ(added->basket.items.size(), 1u);
  EXPECT_EQ(added->basket.items[0].logical_bytes, 222u);
}

// Each finished scan holds a whole tree: once a newer scan of the same source has finished,
// the older ones go, and their ids answer as any unknown scan does.
TEST_F(FakeDiskBackend, ANewerFinishedScanOfTheSameSourceLetsTheOlderOnesGo) {
  const std::string folder = root_ + R"(\Users)";
  const std::string first = finished_scan(folder);
  const std::string drive = finished_scan();
  const std::string second = finished_scan(folder);
  ASSERT_TRUE(backend_->get_scan_result(second, std::nullopt).has_value());
  const std::string third = finished_scan(folder);
  ASSERT_TRUE(backend_->get_scan_result(third, std::nullopt).has_value());

  for (const auto& gone : {first, second}) {
    EXPECT_EQ(backend_->get_scan_result(gone, std::nullopt).error(), "That Scan does not exist")
        << gone;
    EXPECT_FALSE(backend_->scans().contains(gone)) << gone;
  }
  EXPECT_TRUE(backend_->scan_summary(drive).has_value());  // another source keeps its scan
  EXPECT_EQ(backend_->scan_summary(third)->file_count, 1u);
}

// Two folders of one scan rescanned side by side: each rescan grafts its branch into a copy
// of that scan, so the first to finish must not let the scan go while the other still needs it.
TEST_F(FakeDiskBackend, AScanStaysWhileARescanOfItStillRuns) {
  const std::string scan = finished_scan();
  const std::uint64_t users = node_of(scan, root_ + R"(\Users)");
  const std::uint64_t protected_folder = node_of(scan, root_ + R"(\Protected)");
  const auto gate = hold_opening("Protected");
  auto first = backend_->rescan_path({scan, users}, log_->sink(), log_->recorder());
  ASSERT_TRUE(first.has_value()) << first.error();
  auto held = backend_->rescan_path({scan, protected_folder}, log_->sink(), log_->recorder());
  ASSERT_TRUE(held.has_value()) << held.error();
  ASSERT_EQ(log_->terminal_of(first->scan_id), commands::ScanStatus::Completed);
  ASSERT_TRUE(backend_->get_scan_result(first->scan_id, std::nullopt).has_value());
  EXPECT_TRUE(backend_->scans().contains(scan));

  gate->let_through();
  EXPECT_EQ(log_->terminal_of(held->scan_id), commands::ScanStatus::Completed);
  ASSERT_TRUE(scanner::testing::repository_thread_ended(held->scan_id.substr(5)));
  // Once no rescan needs it, the newest finished scan lets the others go as before.
  auto last = backend_->get_scan_result(held->scan_id, std::nullopt);
  ASSERT_TRUE(last.has_value()) << last.error();
  EXPECT_FALSE(backend_->scans().contains(scan));
  EXPECT_FALSE(backend_->scans().contains(first->scan_id));
}

// A deletion holds the back-end lock while a rescan of its scan may end: that rescan's copy was
// taken before the items went, and it is the scan every screen moves to.
TEST_F(FakeDiskBackend, ADeletionReachesARescanOfItsScanThatEndedMeanwhile) {
  const std::string scan = finished_scan();
  auto rescan = backend_->rescan_path({scan, node_of(scan, root_ + R"(\Protected)")}, log_->sink(),
                                      log_->recorder());
  ASSERT_TRUE(rescan.has_value()) << rescan.error();
  ASSERT_EQ(log_->terminal_of(rescan->scan_id), commands::ScanStatus::Completed);
  ASSERT_TRUE(scanner::testing::repository_thread_ended(rescan->scan_id.substr(5)));

  // One that was cancelled has no copy to update, which is no failure of the deletion.
  const auto gate = hold_opening("Users");
  auto cancelled = backend_->rescan_path({scan, node_of(scan, root_ + R"(\Users)")}, log_->sink(),
                                         log_->recorder());
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  ASSERT_EQ(backend_->cancel_scan(cancelled->scan_id), true);
  gate->let_through();
  ASSERT_EQ(log_->terminal_of(cancelled->scan_id), commands::ScanStatus::Cancelled);

  disk_->on_open = nullptr;
  disk_->add(listed(root_ + R"(\Users)"), {});
  auto applied = backend_->apply_deletions(scan, {root_ + R"(\Users\a.txt)"});
  ASSERT_TRUE(applied.has_value()) << applied.error();
  for (const auto& id : {scan, rescan->scan_id}) {
    EXPECT_EQ(backend_->scan_summary(id)->file_count, 2u) << id;
  }
}

// A path rescan that ends without being stored answers why, as a fresh scan that read
// nothing does: the page learns of it from the result, which must not stay "not ready".
TEST_F(FakeDiskBackend, ARescanThatWasNotStoredAnswersWhy) {
  enum class Act { CancelRescan, ForgetTarget };
  struct Case { Act act; commands::ScanStatus end; };
  const Case cases[] = {
      {Act::CancelRescan, commands::ScanStatus::Cancelled},
      {Act::ForgetTarget, commands::ScanStatus::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.act));
    rebuild();
    log_ = std::make_shared<testing::ScanLog>();  // each new back end counts its scans from 1
    const std::string scan = finished_scan();
    const std::uint64_t users = node_of(scan, root_ + R"(\Users)");
    const auto gate = hold_opening("Users");
    auto rescan = backend_->rescan_path({scan, users}, log_->sink(), log_->recorder());
    ASSERT_TRUE(rescan.has_value()) << rescan.error();
    if (c.act == Act::CancelRescan) {
      EXPECT_EQ(backend_->cancel_scan(rescan->scan_id), true);
    } else {
      EXPECT_TRUE(repository_->forget(backend_->scans().at(scan).scanner_id));
    }
    gate->let_through();
    EXPECT_EQ(log_->terminal_of(rescan->scan_id), c.end);
    ASSERT_TRUE(scanner::testing::repository_thread_ended(rescan->scan_id.substr(5)));
    disk_->on_open = nullptr;

    auto result = backend_->get_scan_result(rescan->scan_id, std::nullopt);
    ASSERT_FALSE(result.has_value()) << "an answer with " << result->nodes.size() << " nodes";
    const std::string why =
        c.act == Act::CancelRescan
            ? "Scan cancelled"
            : "The Scan failed at " + root_ + R"(\Users: Scan 1 does not exist)";
    EXPECT_EQ(result.error(), why);
  }
}

// A click that adds an item must not fail because the stored scan is held for a moment: by a
// change (a notice of the change watcher, a graft), or by a long read (the Disk Map's pages of
// a large tree) with a change waiting behind it. The addition waits for the scan instead.
TEST_F(FakeDiskBackend, AnItemIsAddedWhileTheStoredScanIsHeld) {
  using Kind = scanner::testing::HeldScan::Kind;
  const std::string scan = finished_scan();
  const scanner::ScanId id = backend_->find_scan(scan).value();
  const std::uint64_t file = node_of(scan, root_ + R"(\Users\a.txt)");
  for (Kind kind : {Kind::Change, Kind::ReadWithChangeWaiting}) {
    SCOPED_TRACE(kind == Kind::Change ? "a change" : "a read with a change waiting");
    scanner::testing::HeldScan held(*repository_, id, kind, std::chrono::milliseconds(50));
    auto added = backend_->add_to_basket({commands::BasketAddRequest::Item{scan, file}}, {});
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_EQ(added->status, commands::BasketUpdateStatus::Added);
  }
}

TEST_F(FakeDiskBackend, BasketAgainstTheStoredTree) {
  const std::string scan = finished_scan();
  EXPECT_EQ(*commands::encode(*backend_->seed_basket(scan)),
            R"({"scanId":"scan-1","items":[],"totalLogicalBytes":0,"totalSizeOnDiskBytes":0})");
  const std::uint64_t file = node_of(scan, root_ + R"(\Users\a.txt)");
  const std::uint64_t users = node_of(scan, root_ + R"(\Users)");

  auto first = backend_->add_to_basket({commands::BasketAddRequest::Item{scan, file}}, {});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->status, commands::BasketUpdateStatus::Added);
  EXPECT_FALSE(first->basket.items[0].pending_verification);
  auto records = basket_records_from_items(first->basket.items);

  // The folder absorbs its collected file.
  auto folder = backend_->add_to_basket({commands::BasketAddRequest::Item{scan, users}}, records);
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(folder->status, commands::BasketUpdateStatus::Added);
  ASSERT_EQ(folder->absorbed_paths.size(), 1u);
  EXPECT_TRUE(same_normalized_path(folder->absorbed_paths[0], root_ + R"(\Users\a.txt)"));
  ASSERT_EQ(folder->basket.items.size(), 1u);
  records = basket_records_from_items(folder->basket.items);

  auto inside = backend_->add_to_basket({commands::BasketAddRequest::Item{scan, file}}, records);
  EXPECT_EQ(inside->status, commands::BasketUpdateStatus::AlreadyIncluded);
  EXPECT_TRUE(same_normalized_path(inside->ancestor_path.value_or(""), root_ + R"(\Users)"));
  auto again = backend_->add_to_basket({commands::BasketAddRequest::Item{scan, users}}, records);
  EXPECT_EQ(again->status, commands::BasketUpdateStatus::AlreadyPresent);
  EXPECT_EQ(again->ancestor_path, std::nullopt);

  const std::uint64_t protected_file = node_of(scan, root_ + R"(\Protected\p.sys)");
  struct Refusal {
    commands::BasketAddRequest request;
    std::string text;
  };
  const Refusal refusals[] = {
      {{commands::BasketAddRequest::SmallerItems{scan, 0}},
       "Expand Smaller Items before adding a concrete item"},
      {{commands::BasketAddRequest::Item{scan, protected_file}}, "Protected items cannot be added"},
      {{commands::BasketAddRequest::Item{scan, 999}}, "Scan results are not ready: UnknownNode"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(backend_->add_to_basket(r.request, records).error(), r.text) << r.text;
  }

  auto resolved = backend_->resolve_basket(scan, records);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->items.size(), 1u);
  auto removed = backend_->remove_from_basket({scan, root_ + R"(\users)"}, records);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_TRUE(removed->items.empty());
  EXPECT_EQ(*commands::encode(*backend_->clear_basket(scan)),
            R"({"scanId":"scan-1","items":[],"totalLogicalBytes":0,"totalSizeOnDiskBytes":0})");
}

TEST_F(FakeDiskBackend, ForgettingMatchesTheSource) {
  const std::string drive = finished_scan();
  const std::string folder = finished_scan(root_ + R"(\Users)");
  EXPECT_EQ(backend_->scans().at(folder).folder, root_ + R"(\Users)");
  backend_->forget_scans(kFakeVolume, std::nullopt);
  EXPECT_FALSE(backend_->scans().contains(drive));
  ASSERT_TRUE(backend_->scans().contains(folder));
  // A folder matches in any letter case and separator.
  std::string other_case = root_ + "/USERS";
  backend_->forget_scans(kFakeVolume, other_case);
  EXPECT_TRUE(backend_->scans().empty());
  EXPECT_EQ(backend_->scan_summary(folder).error(), "That Scan does not exist");
}

// Hands the stored tree back unchanged, as a merge that changed nothing would.
class IdentityMerger : public ElevatedMerger {
 public:
  std::expected<storage::StorageTree, std::string> merge_elevated_results(
      ElevatedResults, storage::StorageTree stored) const override {
    return stored;
  }
};

// A Measure waits minutes behind the elevation prompt, and a rescan of its scan may end
// meanwhile: once the page opened the newer scan, the measurements go into that one.
TEST_F(FakeDiskBackend, AMeasureOfAScanLetGoMeanwhileGoesIntoTheScanThatReplacedIt) {
  merger_ = std::make_shared<IdentityMerger>();
  rebuild();
  const std::string scan = finished_scan();
  const auto rescanned_and_opened = [&](const std::string& of) {
    auto rescan = backend_->rescan_path({of, node_of(of, root_ + R"(\Users)")}, log_->sink(),
                                        log_->recorder());
    EXPECT_TRUE(rescan.has_value()) << rescan.error();
    if (!rescan) return std::string();
    EXPECT_EQ(log_->terminal_of(rescan->scan_id), commands::ScanStatus::Completed);
    EXPECT_TRUE(scanner::testing::repository_thread_ended(rescan->scan_id.substr(5)));
    EXPECT_TRUE(backend_->get_scan_result(rescan->scan_id, std::nullopt).has_value());
    EXPECT_FALSE(backend_->scans().contains(of));
    return rescan->scan_id;
  };
  const auto results = [&](ElevatedScanMode mode) {
    ElevatedResults measured;
    measured.mode = mode;
    auto builder = storage::new_storage_tree(root_ + "\\", storage::NodeKind::drive());
    measured.trees.push_back({*storage::apply_volume_usage(std::move(builder), {}, std::nullopt), {}});
    return measured;
  };

  ASSERT_TRUE(backend_->prepare_elevated_rescan(scan, ElevatedMode::FullRoot).has_value());
  const std::string second = rescanned_and_opened(scan);
  auto top_up = backend_->merge_elevated_results(scan, results(ElevatedScanMode::RestrictedTopUp));
  ASSERT_TRUE(top_up.has_value()) << top_up.error();
  EXPECT_EQ(top_up->scan_id, second);

  // Through every scan that replaced it since.
  const std::string third = rescanned_and_opened(second);
  auto full = backend_->merge_elevated_results(scan, results(ElevatedScanMode::FullRoot));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_NE(full->scan_id, third);
  EXPECT_EQ(log_->terminal_of(full->scan_id), commands::ScanStatus::Completed);
  EXPECT_EQ(backend_->scans().at(full->scan_id).drive_id, kFakeVolume);
}

TEST_F(FakeDiskBackend, ElevatedSteps) {
  const std::string scan = finished_scan();
  EXPECT_EQ(backend_->prepare_elevated_rescan(scan, ElevatedMode::RestrictedTopUp).error(),
            "This Scan has no Restricted folders to measure");
  auto prepared = backend_->prepare_elevated_rescan(scan, ElevatedMode::FullRoot);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->request.targets, std::vector<std::string>{prepared->request.root});
  EXPECT_TRUE(prepared->request.volume.has_value());  // a drive root with its usage
  EXPECT_EQ(prepared->restricted_count, 0u);

  EXPECT_EQ(backend_->merge_elevated_results(scan, {}).error(),
            "Elevated Rescan is not available for this Scan");

  merger_ = std::make_shared<IdentityMerger>();
  const std::string original = root_;
  rebuild();  // a new repository numbers its scans from 1 again
  log_ = std::make_shared<testing::ScanLog>();
  const std::string first = finished_scan();
  auto copy = [&] {
    ElevatedResults results;
    results.mode = ElevatedScanMode::FullRoot;
    storage::StorageTree tree;
    auto builder = storage::new_storage_tree(original + "\\", storage::NodeKind::drive());
    tree = *storage::apply_volume_usage(std::move(builder), {}, std::nullopt);
    results.trees.push_back({std::move(tree), {}});
    return results;
  };
  auto full = backend_->merge_elevated_results(first, copy());
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_NE(full->scan_id, first);
  EXPECT_EQ(full->measured_path_count, 1u);
  EXPECT_EQ(backend_->scans().at(full->scan_id).drive_id, kFakeVolume);
  // The new scan's completion reaches the first scan's sink.
  EXPECT_EQ(log_->terminal_of(full->scan_id), commands::ScanStatus::Completed);

  auto top_up_results = copy();
  top_up_results.mode = ElevatedScanMode::RestrictedTopUp;
  auto top_up = backend_->merge_elevated_results(first, std::move(top_up_results));
  ASSERT_TRUE(top_up.has_value()) << top_up.error();
  EXPECT_EQ(top_up->scan_id, first);
}

TEST(BuildElevatedRequest, TargetsAndVolume) {
  auto builder = storage::new_storage_tree(R"(C:\data)", storage::NodeKind::folder());
  auto a = storage::add_demo_restricted(builder, 0, R"(C:\data\b)");
  auto b = storage::add_demo_restricted(builder, 0, R"(C:\data\a)");
  ASSERT_TRUE(a && b);
  auto tree = *storage::apply_volume_usage(std::move(builder), {}, std::nullopt);
  auto top_up = build_elevated_request(tree, ElevatedMode::RestrictedTopUp);
  ASSERT_TRUE(top_up.has_value());
  EXPECT_EQ(top_up->request.targets, (std::vector<std::string>{R"(C:\data\b)", R"(C:\data\a)"}));
  EXPECT_EQ(top_up->restricted_count, 2u);
  auto full = build_elevated_request(tree, ElevatedMode::FullRoot);
  EXPECT_EQ(full->request.targets, std::vector<std::string>{R"(C:\data)"});
  EXPECT_FALSE(full->request.volume.has_value());  // a folder scan has none
}

// C:\data\a holds r1 and r2; C:\data\b holds c (r3, r4) and r5; r6 lies straight below the root.
TEST(TopUpTargets, GroupsGiveWayToTheirNearestCommonAncestorSmallestFirst) {
  auto builder = storage::new_storage_tree(R"(C:\data)", storage::NodeKind::folder());
  const auto a = *storage::add_demo_folder(builder, 0, R"(C:\data\a)");
  ASSERT_TRUE(storage::add_demo_restricted(builder, a, R"(C:\data\a\r1)"));
  ASSERT_TRUE(storage::add_demo_restricted(builder, a, R"(C:\data\a\r2)"));
  ASSERT_TRUE(storage::add_demo_file(builder, a, R"(C:\data\a\f)", {1, 1}, std::nullopt, {}));
  const auto b = *storage::add_demo_folder(builder, 0, R"(C:\data\b)");
  const auto c = *storage::add_demo_folder(builder, b, R"(C:\data\b\c)");
  ASSERT_TRUE(storage::add_demo_restricted(builder, c, R"(C:\data\b\c\r3)"));
  ASSERT_TRUE(storage::add_demo_restricted(builder, c, R"(C:\data\b\c\r4)"));
  ASSERT_TRUE(storage::add_demo_restricted(builder, b, R"(C:\data\b\r5)"));
  ASSERT_TRUE(storage::add_demo_restricted(builder, 0, R"(C:\data\r6)"));
  const auto tree = *storage::apply_volume_usage(std::move(builder), {}, std::nullopt);
  const auto paths = [&](std::size_t limit) -> std::optional<std::vector<std::string>> {
    auto targets = top_up_targets(tree, limit);
    if (!targets) return std::nullopt;
    std::vector<std::string> out;
    for (storage::NodeId id : *targets) out.push_back(tree.nodes.path(id));
    return out;
  };
  using Paths = std::vector<std::string>;
  // c (3 nodes) gives way first, then a (4), then b (5), which takes c along.
  EXPECT_EQ(paths(6), (Paths{R"(C:\data\a\r1)", R"(C:\data\a\r2)", R"(C:\data\b\c\r3)",
                             R"(C:\data\b\c\r4)", R"(C:\data\b\r5)", R"(C:\data\r6)"}));
  EXPECT_EQ(paths(5), (Paths{R"(C:\data\a\r1)", R"(C:\data\a\r2)", R"(C:\data\b\c)",
                             R"(C:\data\b\r5)", R"(C:\data\r6)"}));
  EXPECT_EQ(paths(4), (Paths{R"(C:\data\a)", R"(C:\data\b\c)", R"(C:\data\b\r5)", R"(C:\data\r6)"}));
  EXPECT_EQ(paths(3), (Paths{R"(C:\data\a)", R"(C:\data\b)", R"(C:\data\r6)"}));
  EXPECT_EQ(paths(2), std::nullopt);  // a, b and r6 are the root's own
}

// The helper's limit, 256: up to it every Restricted folder is its own target; past it the
// request holds folders that hold them; past what the root's children can hold, the root.
TEST(BuildElevatedRequest, KeepsTheHelpersLimitOfTargets) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int>> groups;  // folder ("" for the root), Restricted in it
    std::size_t targets;
    std::size_t folders;  // of the targets, those not Restricted
  };
  std::vector<std::pair<std::string, int>> forty;
  for (int i = 0; i < 40; ++i) forty.emplace_back("g" + std::to_string(i), 100);
  const Case cases[] = {
      {"256 in two folders", {{"few", 2}, {"many", 254}}, 256, 0},
      {"257: the smaller group gives way", {{"few", 2}, {"many", 255}}, 256, 1},
      // Each folder that gives way takes 100 targets down to one: 38 of them are needed.
      {"4000 in 40 folders", forty, 38 + 200, 38},
      {"257 below the root", {{"", 257}}, 1, 1},
  };
  for (const Case& c : cases) {
    auto builder = storage::new_storage_tree(R"(C:\data)", storage::NodeKind::folder());
    int next = 0;
    for (const auto& [group, count] : c.groups) {
      const std::string folder = R"(C:\data)" + (group.empty() ? "" : "\\" + group);
      const auto parent = group.empty() ? storage::NodeId{0} : *storage::add_demo_folder(builder, 0, folder);
      for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(storage::add_demo_restricted(builder, parent,
                                                 folder + R"(\r)" + std::to_string(next++)));
      }
    }
    const auto tree = *storage::apply_volume_usage(std::move(builder), {}, std::nullopt);
    auto prepared = build_elevated_request(tree, ElevatedMode::RestrictedTopUp);
    ASSERT_TRUE(prepared.has_value()) << c.name;
    const auto& targets = prepared->request.targets;
    EXPECT_EQ(targets.size(), c.targets) << c.name;
    EXPECT_EQ(std::ranges::count_if(targets, [](const std::string& t) { return !t.contains(R"(\r)"); }),
              static_cast<std::ptrdiff_t>(c.folders))
        << c.name;
    EXPECT_EQ(prepared->request.mode, c.targets == 1 ? ElevatedScanMode::FullRoot
                                                     : ElevatedScanMode::RestrictedTopUp)
        << c.name;
    EXPECT_EQ(prepared->restricted_count, tree.restricted_count) << c.name;
  }
}

}  // namespace
}  // namespace tallowbee::backend

namespace tallowbee::backend {
namespace {

// Once over this host: its volumes, its disk, its risk rules.
TEST(RealRepository, ScansAndRevalidatesAFolderOfTheBuildTree) {
  namespace fs = std::filesystem;
  const fs::path host = fs::current_path() / "real-repository-folder";
  fs::remove_all(host);
  fs::create_directories(host / "sub");
  std::ofstream(host / "sub" / "one.bin") << std::string(3000, 'x');
  fs::create_hard_link(host / "sub" / "one.bin", host / "sub" / "two.bin");
  const std::string folder = platform::host_path_to_windows(host.string()).value();

  auto backend = RealBackend::create();
  ASSERT_TRUE(backend.has_value()) << backend.error();
  auto located = (*backend)->locate_folder(folder);
  ASSERT_TRUE(located.has_value()) << located.error();
  EXPECT_EQ(located->folder, folder);

  auto log = std::make_shared<testing::ScanLog>();
  auto started =
      (*backend)->start_scan({located->drive_id, located->folder}, log->sink(), log->recorder());
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(log->terminal_of(started->scan_id), commands::ScanStatus::Completed);
  // The completed snapshot comes just before the repository drops the scan from its running
  // ones, under its lock, where a read answers Busy: wait for that thread to end.
  EXPECT_TRUE(scanner::testing::repository_thread_ended(started->scan_id.substr(5)));
  auto result = (*backend)->get_scan_result(started->scan_id, std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->nodes.front().item.path, folder);
  EXPECT_EQ(result->nodes.front().item.item_type, commands::ItemType::Folder);

  auto item = (*backend)->revalidate_item(started->scan_id, folder + R"(\sub)");
  ASSERT_TRUE(item.has_value()) << item.error();
  EXPECT_TRUE(item->hard_linked);
  EXPECT_EQ(item->logical_bytes, 3000u);  // the two links count once
  (*backend)->forget_scans(located->drive_id, located->folder);
  backend->reset();
  fs::remove_all(host);
}

}  // namespace
}  // namespace tallowbee::backend
