// The fixed sample world of Demo Mode: three drives with their trees, risk rules, preset
// cleanup selections and per-node metadata, built once from a seeded generator, plus the
// demo scans registered while the program runs. Nothing here touches a disk. The world has
// no lock of its own: the demo back end owns it and is only reached under the back-end lock.
//
//   auto world = demo::build_demo_world(demo::kDemoSeed);
//   if (!world) return std::unexpected(world.error().message());
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tallowbee/storage/demo.h"
#include "tallowbee/storage/risk.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::demo {

using storage::NodeId;

// The eight bytes "TALLOWBE", most significant first.
inline constexpr std::uint64_t kDemoSeed = 0x54414C4C4F574245ULL;

// The error of every demo query; its message is what the user reads.
class DemoError {
 public:
  enum class Kind : std::uint8_t {
    Build,
    UnknownDrive,
    UnknownFolder,
    UnknownScan,
    UnknownNode,
    NotAFolder,
    InvalidPageSize,
    Merge,
    Internal,  // a broken invariant of the fixed data
  };

  static DemoError build(const storage::StorageTreeBuildError& error) {
    return {Kind::Build, error.message()};
  }
  static DemoError unknown_drive(std::string_view id) {
    return {Kind::UnknownDrive, "Drive `" + std::string(id) + "` does not exist"};
  }
  static DemoError unknown_folder(std::string_view path) {
    return {Kind::UnknownFolder, std::string(path) + " is not a folder in the Demo Mode data"};
  }
  static DemoError unknown_scan(std::string_view id) {
    return {Kind::UnknownScan, "Scan `" + std::string(id) + "` does not exist"};
  }
  static DemoError unknown_node(NodeId id) {
    return {Kind::UnknownNode, "node " + std::to_string(id) + " does not exist"};
  }
  static DemoError not_a_folder(NodeId id) {
    return {Kind::NotAFolder, "node " + std::to_string(id) + " is not a folder"};
  }
  static DemoError invalid_page_size(std::uint64_t requested) {
    return {Kind::InvalidPageSize,
            "page size must be between 1 and 1000, got " + std::to_string(requested)};
  }
  static DemoError merge(const storage::StorageTreeError& error) {
    return {Kind::Merge, error.message()};
  }
  static DemoError internal(std::string_view text) { return {Kind::Internal, std::string(text)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  DemoError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

template <class T>
using DemoResult = std::expected<T, DemoError>;

using storage::DemoMetadataMap;
using storage::DemoNodeMetadata;

// What the drive list shows of a demo drive.
struct DemoDriveSummary {
  std::string id;
  std::string label;
  std::string root;
  std::string volume_path;
  std::uint64_t volume_serial = 0;
  std::uint64_t capacity_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool removable = false;
  storage::FileSystemKind file_system = storage::FileSystemKind::Ntfs;
};

struct DemoDrive : DemoDriveSummary {
  storage::StorageTree tree;
  storage::RiskRules risk_rules;
  std::vector<NodeId> preset_selection;
  DemoMetadataMap metadata;
};

// One started demo scan: its own copy of a drive's tree or of one folder of it.
struct DemoScan {
  std::string drive_id;
  std::string root_path;
  storage::StorageTree tree;
  DemoMetadataMap metadata;
  std::vector<NodeId> basket;           // disjoint subtrees, in claim order
  std::unordered_set<NodeId> deleted;   // every node of every subtree a deletion removed
};

struct DemoWorld {
  std::vector<DemoDrive> drives;  // "demo-system", "demo-workspace", "demo-removable"
  std::unordered_map<std::string, DemoScan> scans;
  std::uint64_t next_scan_number = 1;
};

// The linear congruential generator every generated value of the world comes from.
class DemoGenerator {
 public:
  explicit DemoGenerator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_;
  }

 private:
  std::uint64_t state_;
};

// One entry per node of the tree, in node order: no failure, a time within the 180 days up
// to 1775000000, not stale.
DemoMetadataMap generate_demo_metadata(const storage::StorageTree& tree, DemoGenerator& generator);

DemoResult<DemoWorld> build_demo_world(std::uint64_t seed);

const DemoDrive* find_demo_drive(const DemoWorld& world, std::string_view drive_id);

}  // namespace tallowbee::demo
