// Small trees for the tree tests: an entry list in, a builder or a finished tree out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tallowbee/storage/tree.h"

namespace tallowbee::storage::testing {

inline constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// The parent is given as a node id, which works because ids follow list order: the root is 0 and
// the first entry is 1. A missing size or file id is passed on as missing, not as zero.
struct Entry {
  NodeId parent;
  std::string path;
  NodeKind kind = NodeKind::file();
  std::optional<StorageSize> size;
  std::optional<std::uint64_t> file_id;  // identity on volume 7
  std::uint8_t flags = 0;
};

inline FileIdentity identity(std::uint64_t file_id, std::uint64_t volume = 7) {
  FileIdentity id;
  id.volume_serial = volume;
  // Stores the number with its lowest byte first: 0x0102 gives file_id[0] = 2 and file_id[1] = 1.
  // The loop writes the first eight bytes only.
  for (int i = 0; i < 8; ++i) id.file_id[i] = static_cast<std::uint8_t>(file_id >> (8 * i));
  return id;
}

inline TreeEntry tree_entry(const Entry& entry) {
  TreeEntry result;
  result.path = entry.path;
  result.kind = entry.kind;
  result.measured_size = entry.size;
  if (entry.file_id) result.identity = identity(*entry.file_id);
  result.flags = EntryFlags(entry.flags);
  return result;
}

inline Entry folder(NodeId parent, std::string path) {
  return Entry{parent, std::move(path), NodeKind::folder(), std::nullopt, std::nullopt, 0};
}

// An entry of any kind with no size and no identity.
inline Entry node(NodeId parent, std::string path, NodeKind kind) {
  return Entry{parent, std::move(path), kind, std::nullopt, std::nullopt, 0};
}

// Two files given the same file_id count as hard links of one file, since both identities lie on
// the same volume.
inline Entry file(NodeId parent, std::string path, std::uint64_t logical, std::uint64_t on_disk,
                  std::optional<std::uint64_t> file_id = std::nullopt, std::uint8_t flags = 0) {
  return Entry{parent, std::move(path), NodeKind::file(), StorageSize{logical, on_disk}, file_id,
               flags};
}

// A parent must come before its children in the list. The function returns void because ASSERT_
// needs that, and a failure leaves this function only, not the calling test.
inline void add_all(StorageTreeBuilder& builder, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    auto added = add_entry(builder, entry.parent, tree_entry(entry));
    ASSERT_TRUE(added.has_value()) << entry.path << ": " << added.error().message();
  }
}

inline StorageTreeBuilder build(std::string root, NodeKind kind, const std::vector<Entry>& entries,
                                std::optional<RiskRules> accounting_rules = RiskRules{}) {
  StorageTreeBuilder builder = new_storage_tree(std::move(root), kind);
  // Has to happen before the first entry, as enabling accounting later stops the process. Passing
  // nullopt leaves it off, for scans without accounting.
  if (accounting_rules) builder = enable_accounting(std::move(builder), *accounting_rules);
  add_all(builder, entries);
  return builder;
}

// Usage is meant for drive roots. Without it the tree gets no Unknown Space node, and its node
// count is the root plus the entries.
inline StorageTree finish(StorageTreeBuilder builder, const RiskRules& rules = {},
                          std::optional<VolumeUsage> usage = std::nullopt) {
  auto tree = apply_volume_usage(std::move(builder), rules, usage);
  EXPECT_TRUE(tree.has_value()) << tree.error().message();
  return std::move(*tree);
}

// Compares the text exactly and returns the first match, so other spellings that replace_subtree
// would accept are not found.
inline std::optional<NodeId> find_path(const StorageNodes& nodes, std::string_view path) {
  for (NodeId id = 0; id < nodes.size(); ++id) {
    if (nodes.path(id) == path) return id;
  }
  return std::nullopt;
}

// Copies the children in sibling order into a vector, which tests can compare with a list of ids.
inline std::vector<NodeId> children_of(const StorageNodes& nodes, NodeId id) {
  std::vector<NodeId> children;
  for (NodeId child : nodes.children(id)) children.push_back(child);
  return children;
}

}  // namespace tallowbee::storage::testing

namespace tallowbee::storage::testing {

// The machine rules of a typical C: drive.
inline RiskRules standard_rules() {
  // The Windows folder named here is why the merge tests expect C:\Windows\w to be Protected under
  // these rules but not to take its risk from empty ones.
  SystemLocations locations = system_locations(R"(C:\Windows)", R"(C:\Users\User1)",
                                               R"(C:\ProgramData)", R"(C:\Program Files\Tool)");
  locations = add_program_files_folder(std::move(locations), R"(C:\Program Files)");
  locations = add_drive_root(std::move(locations), R"(C:\)");
  // The caution subtree is added on top of the default rules, which are built from the finished
  // set of locations.
  return add_caution_subtree(default_risk_rules(std::move(locations)), R"(C:\Users\User1\AppData)");
}

}  // namespace tallowbee::storage::testing
