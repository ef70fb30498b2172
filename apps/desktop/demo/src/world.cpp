/*
 * Builds the sample world of three drives from fixed tables, risk rules and generated metadata.
 * For each drive the rows go into a builder, the builder is finished with the rules and the used
 * bytes, and the finished tree is then given metadata. One generator runs through all the drives,
 * so a seed gives the same world while the order of draws stays the same. Node ids follow
 * insertion order, and parents, preset selections and metadata patches refer to them by number, so
 * inserting or moving a row means updating those numbers.
 */
#include "tallowbee/demo/world.h"

#include <cstdio>
#include <utility>

namespace tallowbee::demo {
namespace {

using storage::EntryFlags;
using storage::FileIdentity;
using storage::StorageSize;
using storage::StorageTreeBuilder;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

enum class Kind : std::uint8_t { Folder, File, Restricted };

// One row of a drive's node table; the parent is a NodeId of the same table.
struct Row {
  // The drive root is 0, so the first row becomes node 1. A parent's row has to come before its
  // children's, because it must exist when they are added.
  NodeId parent;
  // A full path, not a name relative to the parent. The two need not line up: node 2 of the system
  // drive has a WinSxS folder in its path that has no row, and it hangs directly under node 1.
  const char* path;
  Kind kind;
  // Sizes and flags are used for File rows; add_row ignores them for the other kinds, so those
  // rows leave them out.
  std::uint64_t logical = 0;
  std::uint64_t on_disk = 0;
  std::uint8_t flags = 0;
};

constexpr std::uint8_t kCloud = EntryFlags::kCloudOnly;
constexpr std::uint8_t kCompressed = EntryFlags::kCompressed;
constexpr std::uint8_t kSparse = EntryFlags::kSparse;

// Nodes 1 to 18 of the system drive; the trace files and the two links follow them.
const Row kSystemHead[] = {
    {0, R"(C:\Windows)", Kind::Folder},
    {1, R"(C:\Windows\WinSxS\component-store.bin)", Kind::File, 34 * kGiB, 30 * kGiB, kCompressed},
    {0, R"(C:\System Volume Information)", Kind::Restricted},
    {0, R"(C:\Program Files (x86))", Kind::Folder},
    {4, R"(C:\Program Files (x86)\Steam)", Kind::Folder},
    {5, R"(C:\Program Files (x86)\Steam\steamapps)", Kind::Folder},
    {6, R"(C:\Program Files (x86)\Steam\steamapps\common)", Kind::Folder},
    {7, R"(C:\Program Files (x86)\Steam\steamapps\common\Cinder Vale)", Kind::Folder},
    {8, R"(C:\Program Files (x86)\Steam\steamapps\common\Cinder Vale\content.pak)", Kind::File,
     212 * kGiB, 200 * kGiB, kCompressed},
    {0, R"(C:\Epic Games)", Kind::Folder},
    {10, R"(C:\Epic Games\Harrowmere)", Kind::Folder},
    {11, R"(C:\Epic Games\Harrowmere\content.pak)", Kind::File, 22 * kGiB, 20 * kGiB, kCompressed},
    {0, R"(C:\Users)", Kind::Folder},
    {13, R"(C:\Users\Jory)", Kind::Folder},
    {14, R"(C:\Users\Jory\Downloads)", Kind::Folder},
    {15, R"(C:\Users\Jory\Downloads\Windows-11-24H2.iso)", Kind::File, 7 * kGiB, 7 * kGiB},
    {15, R"(C:\Users\Jory\Downloads\project-archive.zip)", Kind::File, 6 * kGiB, 6 * kGiB,
     kCompressed},
    {15, R"(C:\Users\Jory\Downloads\Small files)", Kind::Folder},
};

// Ends in a backslash, so a file name can be appended directly. It has to stay in step with the
// path of node 18.
constexpr const char* kSmallFiles = R"(C:\Users\Jory\Downloads\Small files\)";

// Nodes 101 to 119 of the system drive.
const Row kSystemTail[] = {
    {14, R"(C:\Users\Jory\Videos)", Kind::Folder},
    {101, R"(C:\Users\Jory\Videos\documentary-master.mov)", Kind::File, 85 * kGiB, 82 * kGiB},
    {101, R"(C:\Users\Jory\Videos\family-archive.mkv)", Kind::File, 12 * kGiB, 12 * kGiB},
    {14, R"(C:\Users\Jory\dev)", Kind::Folder},
    {104, R"(C:\Users\Jory\dev\tallowbee)", Kind::Folder},
    {105, R"(C:\Users\Jory\dev\tallowbee\target)", Kind::Folder},
    {106, R"(C:\Users\Jory\dev\tallowbee\target\debug-cache.bin)", Kind::File, 42 * kGiB, 42 * kGiB},
    {105, R"(C:\Users\Jory\dev\tallowbee\node_modules)", Kind::Folder},
    {108, R"(C:\Users\Jory\dev\tallowbee\node_modules\packages.bin)", Kind::File, 14 * kGiB,
     14 * kGiB},
    {14, R"(C:\Users\Jory\Pictures)", Kind::Folder},
    {110, R"(C:\Users\Jory\Pictures\Lumaframe)", Kind::Folder},
    {111, R"(C:\Users\Jory\Pictures\Lumaframe\Lumaframe Catalog Previews.lfdata)", Kind::Folder},
    {112,
     R"(C:\Users\Jory\Pictures\Lumaframe\Lumaframe Catalog Previews.lfdata\preview-cache.bin)",
     Kind::File, 18 * kGiB, 18 * kGiB},
    {110, R"(C:\Users\Jory\Pictures\Family photos)", Kind::Folder},
    {114, R"(C:\Users\Jory\Pictures\Family photos\family-photo-backup.zip)", Kind::File, 24 * kGiB,
     24 * kGiB, kCompressed},
    {14, R"(C:\Users\Jory\AppData)", Kind::Folder},
    {116, R"(C:\Users\Jory\AppData\Local)", Kind::Folder},
    {117, R"(C:\Users\Jory\AppData\Local\Temp)", Kind::Folder},
    {118, R"(C:\Users\Jory\AppData\Local\Temp\installer-stage.tmp)", Kind::File, 3 * kGiB, 3 * kGiB},
};

// Nodes 1 to 17 of the workspace drive. The cloud file is 60 GiB long but takes 64 KiB on disk,
// and the sparse docker_data.vhdx takes 36 of its 64 GiB. On disk the rows come to a little over
// 127 GiB, below the drive's 132 GiB of used space.
const Row kWorkspace[] = {
    {0, R"(D:\OneDrive - Fenmarsh)", Kind::Folder},
    {1, R"(D:\OneDrive - Fenmarsh\brand-library.psd)", Kind::File, 4 * kGiB, 4 * kGiB},
    {1, R"(D:\OneDrive - Fenmarsh\conference-footage.mp4)", Kind::File, 60 * kGiB, 64 * 1024, kCloud},
    {0, R"(D:\Virtual machines)", Kind::Folder},
    {4, R"(D:\Virtual machines\Docker)", Kind::Folder},
    {5, R"(D:\Virtual machines\Docker\docker_data.vhdx)", Kind::File, 64 * kGiB, 36 * kGiB, kSparse},
    {4, R"(D:\Virtual machines\WSL)", Kind::Folder},
    {7, R"(D:\Virtual machines\WSL\Ubuntu)", Kind::Folder},
    {8, R"(D:\Virtual machines\WSL\Ubuntu\ext4.vhdx)", Kind::File, 40 * kGiB, 24 * kGiB, kSparse},
    {0, R"(D:\Archive)", Kind::Folder},
    {10, R"(D:\Archive\project-sources.zip)", Kind::File, 52 * kGiB, 48 * kGiB, kCompressed},
    {0, R"(D:\Diagnostics)", Kind::Folder},
    {12, R"(D:\Diagnostics\old-profile.json)", Kind::File, 64 * kMiB, 64 * kMiB},
    {0, R"(D:\Exports)", Kind::Folder},
    {14, R"(D:\Exports\old-installer.exe)", Kind::File, 3 * kGiB, 3 * kGiB},
    {14, R"(D:\Exports\client-render.mov)", Kind::File, 12 * kGiB, 12 * kGiB},
    {0, R"(D:\System Volume Information)", Kind::Restricted},
};

// Nodes 1 to 4 of the removable drive. The two files take 68 GiB on disk, 8 GiB less than the
// drive's used figure.
const Row kRemovable[] = {
    {0, R"(E:\Camera)", Kind::Folder},
    {1, R"(E:\Camera\holiday-footage.mp4)", Kind::File, 48 * kGiB, 48 * kGiB},
    {0, R"(E:\Laptop backup)", Kind::Folder},
    {3, R"(E:\Laptop backup\documents.zip)", Kind::File, 20 * kGiB, 20 * kGiB, kCompressed},
};

std::expected<NodeId, storage::StorageTreeBuildError> add_row(StorageTreeBuilder& builder,
                                                              const Row& row) {
  switch (row.kind) {
    case Kind::Folder: return storage::add_demo_folder(builder, row.parent, row.path);
    case Kind::Restricted: return storage::add_demo_restricted(builder, row.parent, row.path);
    case Kind::File: break;
  }
  return storage::add_demo_file(builder, row.parent, row.path, StorageSize{row.logical, row.on_disk},
                                std::nullopt, EntryFlags(row.flags));
}

// The array length is deduced, so tables of different sizes share this code. It stops at the first
// row that fails, and the callers then return without finishing the builder.
template <std::size_t N>
DemoResult<void> add_rows(StorageTreeBuilder& builder, const Row (&rows)[N]) {
  for (const Row& row : rows) {
    if (auto added = add_row(builder, row); !added) return std::unexpected(DemoError::build(added.error()));
  }
  return {};
}

// The rule set every drive starts from: the sample user's Windows, profile, ProgramData and
// install folders.
storage::SystemLocations sample_locations(std::string_view drive_root) {
  auto locations = storage::system_locations(R"(C:\Windows)", R"(C:\Users\Jory)", R"(C:\ProgramData)",
                                             R"(C:\Program Files\Tallowbee)");
  return storage::add_drive_root(std::move(locations), drive_root);
}

// The rules name paths, not node ids, and repeat what the tables say, so renaming the Steam or
// Epic Games folder there means renaming it here.
storage::RiskRules system_rules() {
  auto locations = sample_locations(R"(C:\)");
  locations = storage::add_program_files_folder(std::move(locations), R"(C:\Program Files)");
  locations = storage::add_program_files_folder(std::move(locations), R"(C:\Program Files (x86))");
  auto rules = storage::default_risk_rules(std::move(locations));
  rules = storage::add_managed_subtree(std::move(rules), R"(C:\Program Files (x86)\Steam)");
  return storage::add_managed_subtree(std::move(rules), R"(C:\Epic Games)");
}

// The OneDrive folder is named as a subtree, while the two virtual disk files are named by exact
// path and their parent folders are not.
storage::RiskRules workspace_rules() {
  auto rules = storage::default_risk_rules(sample_locations(R"(D:\)"));
  rules = storage::add_managed_subtree(std::move(rules), R"(D:\OneDrive - Fenmarsh)");
  rules = storage::add_managed_exact(std::move(rules), R"(D:\Virtual machines\Docker\docker_data.vhdx)");
  return storage::add_managed_exact(std::move(rules), R"(D:\Virtual machines\WSL\Ubuntu\ext4.vhdx)");
}

storage::RiskRules removable_rules() { return storage::default_risk_rules(sample_locations(R"(E:\)")); }

DemoResult<storage::StorageTree> finish(StorageTreeBuilder builder, const storage::RiskRules& rules,
                                        std::uint64_t used_bytes, storage::FileSystemKind file_system) {
  auto tree = storage::apply_volume_usage(std::move(builder), rules,
                                          storage::VolumeUsage{used_bytes, file_system});
  if (!tree) return std::unexpected(DemoError::build(tree.error()));
  return std::move(*tree);
}

// A single digit n completes the last group to twelve digits. The result is then 49 characters,
// which fits the buffer together with its terminator.
std::string volume_path(int n) {
  char text[64];
  std::snprintf(text, sizeof text, R"(\\?\Volume{5b1c0d3e-7a2f-4b8c-9d1e-0000d3a0c00%d}\)", n);
  return text;
}

// Insertion order gives the head rows nodes 1 to 18, the trace files 19 to 98, the two links 99
// and 100, and the tail 101 to 119. Changing the number of trace files would shift the tail and
// break the parent ids written in its table.
DemoResult<DemoDrive> system_drive(DemoGenerator& generator) {
  DemoDrive drive;
  drive.id = "demo-system";
  drive.label = "System";
  drive.root = R"(C:\)";
  drive.volume_path = volume_path(1);
  drive.volume_serial = 0xD3A0C001;
  // Capacity is used plus free, here 500 + 12 = 512 GiB. Nothing computes this, so the three
  // figures must be changed together.
  drive.capacity_bytes = 512 * kGiB;
  drive.used_bytes = 500 * kGiB;
  drive.free_bytes = 12 * kGiB;
  drive.file_system = storage::FileSystemKind::Ntfs;
  drive.risk_rules = system_rules();
  // By node id: the Windows image, the catalog previews folder, Cinder Vale's content.pak and
  // installer-stage.tmp.
  drive.preset_selection = {16, 112, 9, 119};

  StorageTreeBuilder builder = storage::new_storage_tree(drive.root, storage::NodeKind::drive());
  if (auto added = add_rows(builder, kSystemHead); !added) return std::unexpected(added.error());
  constexpr NodeId kSmallFilesFolder = 18;
  for (int i = 0; i < 80; ++i) {
    // One draw per file gives 3 to 6 MiB: a draw of 7 leaves 3 after the modulo, and so 6 MiB.
    // These draws come before those for the metadata, so changing their number also changes the
    // generated times.
    const std::uint64_t size = 3 * kMiB + (generator.next() % 4) * kMiB;
    char name[32];
    std::snprintf(name, sizeof name, "trace-%03d.log", i);
    auto added = storage::add_demo_file(builder, kSmallFilesFolder, std::string(kSmallFiles) + name,
                                        StorageSize{size, size}, std::nullopt, EntryFlags());
    if (!added) return std::unexpected(DemoError::build(added.error()));
  }
  // Both files below get this one identity, which marks them as two links to the same file. The
  // serial repeats the drive's volume_serial.
  FileIdentity shared{0xD3A0C001, {}};
  shared.file_id.fill(0x31);
  for (const char* name : {"shared-a.bin", "shared-b.bin"}) {
    auto added = storage::add_demo_file(builder, kSmallFilesFolder, std::string(kSmallFiles) + name,
                                        StorageSize{8 * kMiB, 8 * kMiB}, shared, EntryFlags());
    if (!added) return std::unexpected(DemoError::build(added.error()));
  }
  if (auto added = add_rows(builder, kSystemTail); !added) return std::unexpected(added.error());
  auto tree = finish(std::move(builder), drive.risk_rules, drive.used_bytes, drive.file_system);
  if (!tree) return std::unexpected(tree.error());
  drive.tree = std::move(*tree);
  // Needs the finished tree, so that nodes added while finishing it get an entry as well.
  drive.metadata = generate_demo_metadata(drive.tree, generator);
  return drive;
}

DemoResult<DemoDrive> workspace_drive(DemoGenerator& generator) {
  DemoDrive drive;
  drive.id = "demo-workspace";
  drive.label = "Workspace";
  drive.root = R"(D:\)";
  drive.volume_path = volume_path(2);
  drive.volume_serial = 0xD3A0C002;
  drive.capacity_bytes = 256 * kGiB;
  drive.used_bytes = 132 * kGiB;
  drive.free_bytes = 124 * kGiB;
  drive.file_system = storage::FileSystemKind::Ntfs;
  drive.risk_rules = workspace_rules();
  drive.preset_selection = {15, 16};

  StorageTreeBuilder builder = storage::new_storage_tree(drive.root, storage::NodeKind::drive());
  if (auto added = add_rows(builder, kWorkspace); !added) return std::unexpected(added.error());
  auto tree = finish(std::move(builder), drive.risk_rules, drive.used_bytes, drive.file_system);
  if (!tree) return std::unexpected(tree.error());
  drive.tree = std::move(*tree);
  drive.metadata = generate_demo_metadata(drive.tree, generator);
  // Node 13 is old-profile.json and node 16 is client-render.mov, which is also in the preset
  // selection. Both patches must follow the generation above, which replaces the whole map.
  drive.metadata[13].stale = true;
  drive.metadata[16].deletion_failure = "The file is in use";
  return drive;
}

// Unlike the other two drives, this one sets no preset selection and adds no managed paths to its
// rules.
DemoResult<DemoDrive> removable_drive(DemoGenerator& generator) {
  DemoDrive drive;
  drive.id = "demo-removable";
  drive.label = "Field drive";
  drive.root = R"(E:\)";
  drive.volume_path = volume_path(3);
  drive.volume_serial = 0xD3A0C003;
  drive.capacity_bytes = 128 * kGiB;
  drive.used_bytes = 76 * kGiB;
  drive.free_bytes = 52 * kGiB;
  drive.removable = true;
  drive.file_system = storage::FileSystemKind::ExFat;
  drive.risk_rules = removable_rules();

  StorageTreeBuilder builder = storage::new_storage_tree(drive.root, storage::NodeKind::drive());
  if (auto added = add_rows(builder, kRemovable); !added) return std::unexpected(added.error());
  auto tree = finish(std::move(builder), drive.risk_rules, drive.used_bytes, drive.file_system);
  if (!tree) return std::unexpected(tree.error());
  drive.tree = std::move(*tree);
  drive.metadata = generate_demo_metadata(drive.tree, generator);
  return drive;
}

}  // namespace

// Takes one draw per node in id order, so an added node shifts the times of those after it.
// Covering the full id range is what lets lookups treat a missing entry as a fault.
DemoMetadataMap generate_demo_metadata(const storage::StorageTree& tree, DemoGenerator& generator) {
  constexpr std::uint64_t kLatest = 1775000000;
  constexpr std::uint64_t kSpan = 15552000;  // 180 days
  DemoMetadataMap metadata;
  metadata.reserve(tree.nodes.size());
  for (NodeId id = 0; id < tree.nodes.size(); ++id) {
    // The modulo is taken before the subtraction, so times run from 1775000000 down to 1759448001.
    // A new entry has no deletion failure and is not stale.
    metadata.emplace(id, DemoNodeMetadata{std::nullopt, kLatest - generator.next() % kSpan, false});
  }
  return metadata;
}

DemoResult<DemoWorld> build_demo_world(std::uint64_t seed) {
  DemoGenerator generator(seed);
  DemoWorld world;
  // The drives draw from one generator in this order, so swapping two of them changes their
  // generated values. A failure in one abandons the whole world.
  for (auto build : {system_drive, workspace_drive, removable_drive}) {
    auto drive = build(generator);
    if (!drive) return std::unexpected(drive.error());
    world.drives.push_back(std::move(*drive));
  }
  return world;
}

// Ids are compared exactly, and null means no drive matched. The pointer refers to an element of
// world.drives, so it holds while that container is left unchanged.
const DemoDrive* find_demo_drive(const DemoWorld& world, std::string_view drive_id) {
  for (const DemoDrive& drive : world.drives) {
    if (drive.id == drive_id) return &drive;
  }
  return nullptr;
}

}  // namespace tallowbee::demo
