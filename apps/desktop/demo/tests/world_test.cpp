/*
 * Pins down the sample world that the builder makes: drive figures, tree layout, sizes, generated
 * metadata and risk marks. Most tests read one shared world, while the seed test builds two more
 * to compare with it. Nodes are named by literal ids, so adding or reordering nodes in the builder
 * shifts the expectations here and in the scan tests.
 */
#include "tallowbee/demo/world.h"

#include <gtest/gtest.h>

#include <set>

namespace tallowbee::demo {
namespace {

using storage::NodeKind;
using storage::StorageSize;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Built on the first call and then shared by the tests; it is const so that no test can change
// what another one sees.
const DemoWorld& world() {
  static const DemoWorld built = *build_demo_world(kDemoSeed);
  return built;
}

TEST(DemoWorld, DrivesHaveTheirFixedShape) {
  struct Case {
    std::string_view id, label, root;
    std::size_t nodes;
    std::uint64_t unknown_on_disk, used, free;
    bool removable;
  };
  // Used space is measured plus unknown space. For the system drive 500 GiB is 536,870,912,000
  // bytes; taking off 44,711,280,640 unknown bytes leaves the 492,159,631,360 that its scan
  // reports as measured.
  const Case cases[] = {
      {"demo-system", "System", R"(C:\)", 121, 44'711'280'640, 500 * kGiB, 12 * kGiB, false},
      {"demo-workspace", "Workspace", R"(D:\)", 19, 5'301'534'720, 132 * kGiB, 124 * kGiB, false},
      {"demo-removable", "Field drive", R"(E:\)", 6, 8 * kGiB, 76 * kGiB,
       52 * kGiB, true},
  };
  // Fatal on a mismatch, because the loop and the checks after it index the drives directly.
  ASSERT_EQ(world().drives.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    const DemoDrive& drive = world().drives[i];
    EXPECT_EQ(drive.id, c.id);
    EXPECT_EQ(drive.label, c.label);
    EXPECT_EQ(drive.root, c.root);
    EXPECT_EQ(drive.used_bytes, c.used) << c.id;
    EXPECT_EQ(drive.free_bytes, c.free) << c.id;
    EXPECT_EQ(drive.capacity_bytes, c.used + c.free) << c.id;
    EXPECT_EQ(drive.removable, c.removable) << c.id;
    ASSERT_EQ(drive.tree.nodes.size(), c.nodes) << c.id;
    // The unknown-space node is the last one of each tree, id 120 among the system drive's 121
    // nodes, and the seed test below relies on that id.
    ASSERT_EQ(drive.tree.unknown_space_id, c.nodes - 1) << c.id;
    EXPECT_EQ(drive.tree.nodes.kind(c.nodes - 1), NodeKind::unknown_space()) << c.id;
    EXPECT_EQ(drive.tree.nodes.accounted_size(c.nodes - 1).size_on_disk_bytes, c.unknown_on_disk)
        << c.id;
    // The root's accounted size includes the unknown-space node, which is why it equals the used
    // bytes and not the measured ones.
    EXPECT_EQ(drive.tree.nodes.accounted_size(0).size_on_disk_bytes, c.used) << c.id;
    EXPECT_EQ(drive.metadata.size(), c.nodes) << c.id;
  }
  EXPECT_EQ(world().drives[0].volume_path, R"(\\?\Volume{5b1c0d3e-7a2f-4b8c-9d1e-0000d3a0c001}\)");
  EXPECT_EQ(world().drives[2].volume_serial, 0xD3A0C003u);
  EXPECT_EQ(world().drives[2].file_system, storage::FileSystemKind::ExFat);
  EXPECT_EQ(world().drives[0].preset_selection, (std::vector<NodeId>{16, 112, 9, 119}));
  EXPECT_EQ(world().drives[1].preset_selection, (std::vector<NodeId>{15, 16}));
}

TEST(DemoWorld, TraceFilesCycleThroughFourSizesAndTheHardLinkCountsOnce) {
  const auto& nodes = world().drives[0].tree.nodes;
  EXPECT_EQ(nodes.path(19), R"(C:\Users\Jory\Downloads\Small files\trace-000.log)");
  EXPECT_EQ(nodes.path(98), R"(C:\Users\Jory\Downloads\Small files\trace-079.log)");
  const std::uint64_t first_four[] = {3 * kMiB, 6 * kMiB, 5 * kMiB, 4 * kMiB};
  for (NodeId id = 19; id < 23; ++id) {
    EXPECT_EQ(nodes.accounted_size(id), (StorageSize{first_four[id - 19], first_four[id - 19]}));
  }
  std::uint64_t traces = 0;
  for (NodeId id = 19; id <= 98; ++id) traces += nodes.accounted_size(id).size_on_disk_bytes;
  // One cycle of 3, 6, 5 and 4 MiB makes 18 MiB, and the 80 files from id 19 to 98 hold 20 cycles,
  // so 360 MiB.
  EXPECT_EQ(traces, 360 * kMiB);

  EXPECT_EQ(nodes.path(100), R"(C:\Users\Jory\Downloads\Small files\shared-b.bin)");
  EXPECT_EQ(nodes.accounted_size(99), (StorageSize{8 * kMiB, 8 * kMiB}));
  // Nodes 99 and 100 are two links to the same 8 MiB. The first carries the size and the second
  // accounts for nothing, though its measured size stays 8 MiB. The folder therefore totals 360 +
  // 8 = 368 MiB, not 376.
  EXPECT_EQ(nodes.accounted_size(100), StorageSize{});
  EXPECT_EQ(nodes.measured_size(100), (StorageSize{8 * kMiB, 8 * kMiB}));
  EXPECT_TRUE(nodes.has_hard_link(100));
  EXPECT_EQ(nodes.accounted_size(18).size_on_disk_bytes, 368 * kMiB);
  EXPECT_EQ(nodes.path(2), R"(C:\Windows\WinSxS\component-store.bin)");
  EXPECT_EQ(nodes.parent(2), 1u);
  EXPECT_EQ(nodes.kind(3), NodeKind::restricted());
  EXPECT_EQ(nodes.path(119), R"(C:\Users\Jory\AppData\Local\Temp\installer-stage.tmp)");
}

TEST(DemoWorld, MetadataIsGeneratedForEveryNodeWithOneFailureAndOneStaleMark) {
  // Pairs of drive index and node id, since the same node id occurs on more than one drive.
  std::set<std::pair<std::size_t, NodeId>> failing, stale;
  for (std::size_t d = 0; d < 3; ++d) {
    for (const auto& [id, metadata] : world().drives[d].metadata) {
      // Times fall in a window of 180 days (15,552,000 seconds) that includes its end but not its
      // start.
      EXPECT_LE(metadata.modified_at, 1775000000u);
      EXPECT_GT(metadata.modified_at, 1775000000u - 15552000u);
      if (metadata.deletion_failure) failing.insert({d, id});
      if (metadata.stale) stale.insert({d, id});
    }
  }
  // Node 16 is also in the workspace's preset selection, so deleting the preset basket there meets
  // one failure.
  EXPECT_EQ(failing, (std::set<std::pair<std::size_t, NodeId>>{{1, 16}}));
  EXPECT_EQ(stale, (std::set<std::pair<std::size_t, NodeId>>{{1, 13}}));
  EXPECT_EQ(world().drives[1].metadata.at(16).deletion_failure, "The file is in use");
}

TEST(DemoWorld, TheSeedFixesOnlyTraceOrderAndTimes) {
  const DemoWorld again = *build_demo_world(kDemoSeed);
  const DemoWorld other = *build_demo_world(kDemoSeed + 1);
  for (std::size_t d = 0; d < 3; ++d) {
    EXPECT_TRUE(again.drives[d].tree == world().drives[d].tree);
    EXPECT_EQ(again.drives[d].metadata, world().drives[d].metadata);
    EXPECT_NE(other.drives[d].metadata, world().drives[d].metadata);
    // Another order of the trace sizes leaves their sum alone, so the root totals match even
    // though the times differ. The same holds for the unknown-space node checked last.
    EXPECT_EQ(other.drives[d].tree.nodes.accounted_size(0), world().drives[d].tree.nodes.accounted_size(0));
  }
  EXPECT_EQ(other.drives[0].tree.nodes.accounted_size(120), world().drives[0].tree.nodes.accounted_size(120));
}

TEST(DemoWorld, RiskRulesMarkTheLaunchersAndVirtualDisksManaged) {
  const auto& system = world().drives[0].tree.nodes;
  EXPECT_EQ(system.own_risk(5), storage::RiskLevel::Managed);   // Steam
  EXPECT_EQ(system.own_risk(10), storage::RiskLevel::Managed);  // Epic Games
  const auto& workspace = world().drives[1].tree.nodes;
  EXPECT_EQ(workspace.own_risk(1), storage::RiskLevel::Managed);
  EXPECT_EQ(workspace.own_risk(6), storage::RiskLevel::Managed);
  EXPECT_EQ(workspace.own_risk(9), storage::RiskLevel::Managed);
  // The counterexample: a preset item on the same drive must stay Safe, so the rules may not mark
  // everything there as managed.
  EXPECT_EQ(workspace.own_risk(15), storage::RiskLevel::Safe);
}

}  // namespace
}  // namespace tallowbee::demo
