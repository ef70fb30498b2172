/*
 * Exercises a demo scan's cleanup selection from the preset through adding, resolving, reviewing
 * and deleting. The selection has two forms: records that the caller passes in, and node ids that
 * the scan keeps in the world. Adding and resolving work from the records and update the ids,
 * while viewing, reviewing and deleting need just the world and a scan id. Deleted nodes are
 * tracked in a set on the scan, and every later lookup has to respect it. Each test starts from a
 * Fixture of its own.
 */
#include "tallowbee/demo/basket.h"

#include <gtest/gtest.h>

#include "tallowbee/demo/scans.h"

namespace tallowbee::demo {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

using Addition = storage::BasketAddition;

// Members are initialised in declaration order, so world must stay first: both scans are started
// in it.
struct Fixture {
  DemoWorld world = *build_demo_world(kDemoSeed);
  std::string system = start_demo_drive_scan(world, "demo-system")->scan_id;
  std::string workspace = start_demo_drive_scan(world, "demo-workspace")->scan_id;

  // Returns a copy of the selection as it stands at the call. Later changes to the world do not
  // alter records already taken.
  std::vector<BasketRecord> records_of(std::string_view scan) {
    return storage::basket_records_from_entries(demo_basket_view(world, scan)->items);
  }
  static std::vector<std::string> paths(const CleanupBasket& basket) {
    std::vector<std::string> out;
    for (const auto& item : basket.items) out.push_back(item.path);
    return out;
  }
};

TEST(DemoBasket, TheFirstViewIsThePresetSelection) {
  Fixture f;
  auto view = demo_basket_view(f.world, f.system);
  ASSERT_TRUE(view);
  EXPECT_EQ(Fixture::paths(*view),
            (std::vector<std::string>{
                R"(C:\Users\Jory\Downloads\Windows-11-24H2.iso)",
                R"(C:\Users\Jory\Pictures\Lumaframe\Lumaframe Catalog Previews.lfdata)",
                R"(C:\Program Files (x86)\Steam\steamapps\common\Cinder Vale\content.pak)",
                R"(C:\Users\Jory\AppData\Local\Temp\installer-stage.tmp)"}));
  // The sums are 228 GiB on disk and 240 GiB logical. They differ in one term, 200 against 212, so
  // mixing up the two sizes would show.
  EXPECT_EQ(view->total_size_on_disk_bytes, (7 + 18 + 200 + 3) * kGiB);
  EXPECT_EQ(view->total_logical_bytes, (7 + 18 + 212 + 3) * kGiB);
  EXPECT_EQ(view->items[2].risk, storage::RiskLevel::Managed);
  EXPECT_EQ(view->items[1].node_id, 112u);
  EXPECT_EQ(view->items[1].parent_id, 111u);
}

TEST(DemoBasket, AddsAbsorbIncludeAndRefuse) {
  Fixture f;
  const auto records = f.records_of(f.system);
  // The same four preset records go into each call, so an earlier add does not affect a later one.
  // That is why node 16, the iso, is still reported as already present below, although adding
  // Downloads absorbed it.
  auto add = [&](Addition addition) { return add_to_demo_basket(f.world, f.system, addition, records); };

  auto absorbing = add({Addition::Kind::Item, 15});  // Downloads holds the preset iso
  ASSERT_TRUE(absorbing) << absorbing.error().message();
  EXPECT_EQ(absorbing->status, kDemoBasketAdded);
  EXPECT_EQ(absorbing->candidate_path, R"(C:\Users\Jory\Downloads)");
  EXPECT_EQ(absorbing->absorbed_paths, (std::vector<std::string>{R"(C:\Users\Jory\Downloads\Windows-11-24H2.iso)"}));
  EXPECT_EQ(absorbing->basket.items.back().path, R"(C:\Users\Jory\Downloads)");
  EXPECT_TRUE(absorbing->basket.items.back().hard_linked);  // the shared files below it
  // The add must also reach the ids kept by the scan, not just the returned basket.
  EXPECT_EQ(f.world.scans.at(f.system).basket.back(), 15u);

  auto inside = add({Addition::Kind::Item, 113});
  EXPECT_EQ(inside->status, kDemoBasketAlreadyIncluded);
  EXPECT_EQ(inside->ancestor_path, R"(C:\Users\Jory\Pictures\Lumaframe\Lumaframe Catalog Previews.lfdata)");
  EXPECT_EQ(add({Addition::Kind::Item, 16})->status, kDemoBasketAlreadyPresent);

  struct Refusal {
    Addition addition;
    std::uint8_t code;
  };
  // A refusal is a normal result with a status code and the basket unchanged, while an unknown
  // node is an error. Node 120 exists and gets code 2; node 121 fails outright.
  for (const Refusal& r : {Refusal{{Addition::Kind::Item, 0}, 1}, Refusal{{Addition::Kind::Item, 120}, 2},
                           Refusal{{Addition::Kind::SmallerItems, 18}, 2}}) {
    auto refused = add(r.addition);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, r.code) << r.addition.node;
    EXPECT_EQ(refused->basket.items.size(), 4u);
  }
  EXPECT_EQ(add({Addition::Kind::Item, 121}).error().message(), "node 121 does not exist");
  // Marking the id as deleted is enough: the lookup then answers as if the node had never existed.
  f.world.scans.at(f.system).deleted.insert(17);
  EXPECT_EQ(add({Addition::Kind::Item, 17}).error().message(), "node 17 does not exist");
}

TEST(DemoBasket, RecordsResolveAsLiveMissingOrOutsideTheScan) {
  Fixture f;
  auto records = f.records_of(f.system);
  BasketRecord gone;
  gone.path = R"(C:\Users\Jory\Downloads\vanished.bin)";
  gone.logical_bytes = gone.size_on_disk_bytes = 5;
  BasketRecord elsewhere = gone;
  elsewhere.path = R"(E:\Camera\holiday-footage.mp4)";
  records.push_back(gone);
  records.push_back(elsewhere);
  // Node 119 is the fourth preset item, the installer stage file, so its record turns from Exists
  // to Missing.
  f.world.scans.at(f.system).deleted.insert(119);

  auto view = resolve_demo_basket(f.world, f.system, records);
  ASSERT_TRUE(view);
  using storage::BasketExistenceState;
  std::vector<BasketExistenceState> states;
  for (const auto& item : view->items) states.push_back(item.existence);
  EXPECT_EQ(states, (std::vector{BasketExistenceState::Exists, BasketExistenceState::Exists,
                                 BasketExistenceState::Exists, BasketExistenceState::Missing,
                                 BasketExistenceState::Missing, BasketExistenceState::OutsideScan}));
  // Missing and outside records still count towards the total: the deleted 3 GiB stays in, and the
  // two added records bring 5 bytes each.
  EXPECT_EQ(view->total_size_on_disk_bytes, (7 + 18 + 200 + 3) * kGiB + 10);
  // Only records that resolve to live nodes leave an id in the scan, so six records become three
  // ids.
  EXPECT_EQ(f.world.scans.at(f.system).basket, (std::vector<NodeId>{16, 112, 9}));

  auto unchanged = remove_from_demo_basket(f.world, f.system, R"(C:\Not\In\Basket)", records);
  EXPECT_EQ(unchanged->items, view->items);
  // Paths match without regard to case, so this lower-case spelling removes the iso and leaves
  // five of the six records.
  auto removed = remove_from_demo_basket(f.world, f.system, R"(c:\users\jory\downloads\windows-11-24h2.iso)",
                                         records);
  EXPECT_EQ(removed->items.size(), 5u);
  ASSERT_TRUE(clear_demo_basket(f.world, f.system));
  EXPECT_TRUE(demo_basket_view(f.world, f.system)->items.empty());
  EXPECT_EQ(resolve_demo_basket(f.world, "demo-scan-9", {}).error().message(),
            "Scan `demo-scan-9` does not exist");
}

TEST(DemoBasket, TheReviewMarksTheItemThatWillFail) {
  Fixture f;
  auto rows = demo_review_rows(f.world, f.workspace);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].item.path, R"(D:\Exports\old-installer.exe)");
  EXPECT_FALSE((*rows)[0].failure);
  EXPECT_EQ((*rows)[1].failure, "The file is in use");
}

TEST(DemoBasket, DeletionRecoversCurrentSizesAndKeepsFailures) {
  Fixture f;
  // The size is copied before the deletion so that the drop in the parent folder can be measured
  // afterwards.
  const auto exports_before = demo_item(f.world, f.workspace, 14)->size;
  auto deletion = delete_demo_basket(f.world, f.workspace);
  ASSERT_TRUE(deletion);
  ASSERT_EQ(deletion->results.size(), 2u);
  EXPECT_FALSE(deletion->results[0].failed);
  EXPECT_EQ(deletion->results[0].recovered, (storage::StorageSize{3 * kGiB, 3 * kGiB}));
  EXPECT_TRUE(deletion->results[1].failed);
  EXPECT_EQ(deletion->results[1].failure, "The file is in use");
  EXPECT_EQ(deletion->results[1].recovered, storage::StorageSize{});
  // A failed item adds nothing, so the total equals the first item's 3 GiB.
  EXPECT_EQ(deletion->recovered, (storage::StorageSize{3 * kGiB, 3 * kGiB}));
  const auto exports_after = demo_item(f.world, f.workspace, 14)->size;
  EXPECT_EQ(exports_before.size_on_disk_bytes - exports_after.size_on_disk_bytes, 3 * kGiB);
  EXPECT_EQ(demo_item(f.world, f.workspace, 15).error().message(), "node 15 does not exist");
  // The failed item stays selected and can be reviewed again; the deleted one drops out.
  EXPECT_EQ(f.world.scans.at(f.workspace).basket, (std::vector<NodeId>{16}));
  auto second = demo_review_rows(f.world, f.workspace);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].item.id, 16u);
}

TEST(DemoBasket, DeletingHardLinkedContentRecoversTheSharedBytesOnce) {
  Fixture f;
  f.world.scans.at(f.system).basket = {18};  // Small files: 360 MiB of traces and one 8 MiB file twice
  auto deletion = delete_demo_basket(f.world, f.system);
  ASSERT_TRUE(deletion);
  EXPECT_EQ(deletion->recovered, (storage::StorageSize{368 * kMiB, 368 * kMiB}));
  // Folder 18 itself, its 80 trace files and both names of the shared file make 83 nodes. Both
  // names are deleted, but their 8 MiB counts once: 360 + 8 = 368 MiB.
  EXPECT_EQ(f.world.scans.at(f.system).deleted.size(), 83u);
  EXPECT_EQ(demo_item(f.world, f.system, 15)->child_count, 2u);
}

}  // namespace
}  // namespace tallowbee::demo
