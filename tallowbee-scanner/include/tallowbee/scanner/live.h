// The shared state of one running scan: the tree its coordinator is building plus what
// the polling queries need to read it meanwhile. Writers take lock_for_update, which
// first lets waiting readers through; readers never block: they try the lock for at most
// 10 ms and answer Busy, and a lock whose holder failed answers NotReady. Readers hold it
// side by side, so only a writer can keep one waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/scanner/poison.h"
#include "tallowbee/scanner/progress.h"
#include "tallowbee/storage/tree.h"
#include "tallowbee/storage/projection.h"
#include "tallowbee/storage/scan.h"

namespace tallowbee::scanner {

using storage::NodeId;

// The NodeIds of directories whose listing has ended.
class ListedDirectories {
 public:
  void insert(NodeId id) {
    if (id >= bits_.size()) bits_.resize(static_cast<std::size_t>(id) + 1 + bits_.size() / 2);
    bits_[id] = true;
  }
  bool contains(NodeId id) const { return id < bits_.size() && bits_[id]; }
  void clear() { bits_.clear(); }

 private:
  std::vector<bool> bits_;
};

// The modified times of a running scan's nodes, by NodeId. They are kept in blocks of a
// fixed size, so growing never copies them: a flat array's copy, on its last doubling
// near the end of a large scan, briefly held every time twice.
class ModifiedTimes {
 public:
  ModifiedTimes() = default;
  ModifiedTimes(std::initializer_list<std::uint64_t> times) {
    for (std::uint64_t time : times) push_back(time);
  }
  ModifiedTimes(ModifiedTimes&&) noexcept = default;
  ModifiedTimes& operator=(ModifiedTimes&&) noexcept = default;

  std::size_t size() const { return size_; }
  std::uint64_t operator[](std::size_t id) const { return blocks_[id / kBlock][id % kBlock]; }
  void push_back(std::uint64_t time) {
    if (size_ % kBlock == 0 && size_ / kBlock == blocks_.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kBlock));
    }
    blocks_[size_ / kBlock][size_ % kBlock] = time;
    ++size_;
  }
  // The times as one array of `count` (missing ones 0), each block freed once copied.
  std::vector<std::uint64_t> take_flat(std::size_t count) &&;

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
  std::size_t size_ = 0;
};

struct LiveScanState {
  std::optional<storage::StorageTree> finished_tree;
  ModifiedTimes modified_times;
  std::optional<storage::StorageTreeBuilder> tree;
  ListedDirectories listed_directories;
  std::uint64_t revision = 0;
  ScanState status = ScanState::Queued;
};

enum class ScanViewError : std::uint8_t { Busy, NotReady, UnknownNode, InvalidLimit };

std::string_view scan_view_error_name(ScanViewError error);

struct NodeRow {
  std::optional<NodeId> parent;
  std::optional<storage::StorageSize> measured_size;
  std::optional<storage::HardLinkInfo> hard_link;
  std::string path;
  NodeId id = 0;
  storage::StorageSize size;
  std::uint64_t child_count = 0;
  std::uint64_t modified_at = 0;
  bool complete = false;
  storage::RiskLevel risk = storage::RiskLevel::Safe;
  storage::RiskLevel own_risk = storage::RiskLevel::Safe;
  storage::NodeKind kind = storage::NodeKind::folder();
  storage::EntryFlags flags;
};

struct NodeView {
  NodeRow node;
  bool has_more = false;
  std::uint64_t next_offset = 0;
  std::vector<NodeRow> children;
  std::uint64_t revision = 0;
  std::uint64_t node_count = 0;
  ScanState status = ScanState::Queued;
};

// One page of a folder's children with the folder's own item.
struct FolderChildrenView {
  storage::ChildrenPage page;
  storage::SnapshotItem folder;
  std::uint64_t revision = 0;
  ScanState status = ScanState::Queued;
};

class LiveScan {
 public:
  using Guard = PoisonSharedLock<LiveScanState>::Guard;
  using ReadGuard = PoisonSharedLock<LiveScanState>::SharedGuard;

  static constexpr std::chrono::nanoseconds kReaderPatience{10'000'000};
  static constexpr std::uint64_t kMaxNodeLimit = 128;
  static constexpr std::uint64_t kNodePathBudget = 262'144;
  static constexpr std::uint64_t kMaxPageSize = 1000;
  static constexpr std::uint64_t kMaxLivePageRows = 128;
  static constexpr std::uint64_t kLivePageBytes = 524'288;
  static constexpr std::uint64_t kLiveGroupLimit = 64;

  LiveScan();

  // Exclusive access for the writers; raises "live Scan poisoned" after a failed holder.
  Guard lock_for_update() const;

  // Filtered, searched, grouped, sorted and cut as the stored pages are, on the partial
  // tree; the page shrinks as the folder's path grows.
  std::expected<FolderChildrenView, ScanViewError> children_page(
      NodeId folder, const storage::ChildrenQuery& query) const;

  std::expected<NodeView, ScanViewError> node_with_children(NodeId id, std::uint64_t offset,
                                                            std::uint64_t limit) const;

  // The same reading on a finished tree whose lock the caller holds.
  static std::expected<NodeView, ScanViewError> node_summary(const storage::StorageTree& tree,
                                                             NodeId id, std::uint64_t offset,
                                                             std::uint64_t limit,
                                                             std::uint64_t revision,
                                                             std::uint64_t node_count,
                                                             ScanState state);

  // The reader protocol, for readers built on top of this one.
  std::expected<ReadGuard, ScanViewError> lock_for_reading() const;

 private:
  struct Shared {
    PoisonSharedLock<LiveScanState> state{"live Scan poisoned"};
    std::atomic<std::uint64_t> waiting_readers{0};
  };
  std::shared_ptr<Shared> shared_;
};

// The item view of a row: a running scan has no staleness and no below-summary.
storage::SnapshotItem describe_node(const NodeRow& row);

// The effective page size of a live page for a folder path of `path_bytes` bytes.
std::uint64_t live_page_size(std::uint64_t path_bytes, std::uint64_t page_size);

}  // namespace tallowbee::scanner
