// Filling a builder entry by entry with live totals, finishing it, and recomputing a tree.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tree_passes.h"
#include "node_writer.h"
#include "tallowbee/storage/tree.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::storage {

using detail::kNoNode;
using detail::NodeRecord;
using detail::NodeWriter;
using detail::to_index;

namespace detail {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The next non-empty component of `path` from `pos`, advancing `pos` past it.
std::string_view next_component(std::string_view path, std::size_t& pos) {
  while (pos < path.size() && is_separator(path[pos])) ++pos;
  std::size_t start = pos;
  while (pos < path.size() && !is_separator(path[pos])) ++pos;
  return path.substr(start, pos - start);
}

// The last component of an entry's path, lower-cased as normalization writes it.
class EntryName {
 public:
  std::string_view text() const { return text_; }

  // Succeeds when normalizing `path` gives the normalized `parent_path`, a backslash and this
  // name, so that the entry can be classified from its parent's trail: `path` is
  // `parent_path`, one separator and a name that normalization keeps as it is (no separator,
  // not "." or "..", not ending with ":"). The parent's trail vouches for the rest.
  bool read(std::string_view parent_path, std::string_view path) {
    if (!path.starts_with(parent_path)) return false;
    std::string_view name = path.substr(parent_path.size());
    if (parent_path.empty() || !is_separator(parent_path.back())) {
      if (name.empty() || !is_separator(name.front())) return false;
      name.remove_prefix(1);
    }
    if (name.empty() || name == "." || name == ".." || name.back() == ':') return false;
    if (name.size() > sizeof(buffer_)) return read_long(name);
    bool ascii = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      if (is_separator(c)) return false;
      ascii &= static_cast<unsigned char>(c) < 0x80;
      buffer_[i] = ascii_lower(c);
    }
    if (!ascii) return read_long(name);
    text_ = std::string_view(buffer_, name.size());
    return true;
  }

 private:
  // Long names and names outside ASCII: the full lower-case mapping of the name alone equals
  // that of the whole path, since a backslash ends every case context.
  bool read_long(std::string_view name) {
    for (char c : name)
      if (is_separator(c)) return false;
    std::optional<std::string> repaired = repaired_utf8(name);
    long_ = to_lowercase(repaired ? *repaired : name);
    text_ = long_;
    return true;
  }

  char buffer_[256];
  std::string long_;
  std::string_view text_;
};

// Whether the entries of a folder whose path normalizes to `normalized` may be classified by
// name (EntryName::read). The verbatim and UNC prefixes are decided on the first eight
// characters, so below a shorter path beginning with a separator a child's prefix may differ;
// below a path with no components left, a child's would not begin with a backslash.
bool names_follow(std::string_view path, const NormalizedWindowsPath& normalized) {
  if (normalized.text().empty() || normalized.text() == "\\\\") return false;
  return path.size() >= 8 || !is_separator(path.front());
}

// The risk of an entry below a parent, equal to classify_risk of its whole normalized path:
// from the parent's trail and the entry's name where the two decide it, else from the whole
// path, which is then left in `normalized`. A drive or folder gets its own trail in `trail`
// when its entries in turn can be classified by name.
RiskLevel classify_entry(const RiskRules& rules, const RiskRuleIndex& index,
                         const RiskTrail* parent_trail, std::string_view parent_path,
                         std::string_view path, bool holds_entries, std::optional<RiskTrail>& trail,
                         std::optional<NormalizedWindowsPath>& normalized) {
  EntryName name;
  if (parent_trail != nullptr && name.read(parent_path, path)) {
    if (!holds_entries) return index.classify_step(*parent_trail, name.text(), nullptr);
    RiskTrail own;
    const RiskLevel risk = index.classify_step(*parent_trail, name.text(), &own);
    trail = own;
    return risk;
  }
  normalized = normalize_windows_path(path);
  if (holds_entries && names_follow(path, *normalized)) trail = index.trail(*normalized);
  return classify_risk(rules, *normalized);
}

int compare_components(std::string_view a, std::string_view b) {
  std::size_t pos_a = 0;
  std::size_t pos_b = 0;
  while (true) {
    std::string_view component_a = next_component(a, pos_a);
    std::string_view component_b = next_component(b, pos_b);
    if (component_a.empty() || component_b.empty()) {
      return static_cast<int>(!component_a.empty()) - static_cast<int>(!component_b.empty());
    }
    if (int order = component_a.compare(component_b); order != 0) return order;
  }
}

bool is_container(const NodeRecord& record) {
  return holds_entries(record.kind);
}

bool add_sizes(StorageSize a, StorageSize b, StorageSize& sum) {
  return !__builtin_add_overflow(a.logical_bytes, b.logical_bytes, &sum.logical_bytes) &&
         !__builtin_add_overflow(a.size_on_disk_bytes, b.size_on_disk_bytes,
                                 &sum.size_on_disk_bytes);
}

bool sorts_before_owner(const StorageNodes& nodes, std::uint32_t candidate, std::uint32_t owner) {
  std::string candidate_path = nodes.path(candidate);
  std::string owner_path = nodes.path(owner);
  return path_sorts_before(normalize_windows_path(candidate_path), candidate_path,
                           normalize_windows_path(owner_path), owner_path);
}

// The working map of the hard-link pass: identity to its current owner and path count.
class HardLinkCensus {
 public:
  // The neighbouring ids that key_of places side by side.
  static constexpr std::size_t kRun = 64;

  // All zero when empty, so the table is one cleared block.
  struct Entry {
    std::uint32_t first_plus_one;  // the first node seen with the identity: its key
    std::uint32_t key;
    std::uint32_t owner;
    std::uint32_t count;
    std::uint32_t record_plus_one;  // shared hard-link record, made in the second walk
  };

  // On the tree's large blocks: a census of a large tree is tens of megabytes, which huge
  // pages fill with far fewer faults than the heap's small ones.
  explicit HardLinkCensus(std::size_t expected) {
    std::size_t capacity = kRun;
    while (capacity < expected + expected / 2) capacity *= 2;
    std::memset(static_cast<void*>(entries_.grow_by(capacity)), 0, capacity * sizeof(Entry));
  }

  Entry& find_or_add(const StorageNodes& nodes, std::uint32_t node) {
    const FileIdentity identity = *nodes.identity(node);
    std::uint32_t key = IdentityOwnerTable::key_of(identity);
    const std::size_t mask = entries_.size() - 1;
    const std::size_t runs = entries_.size() / kRun;
    // A key's run of neighbouring ids fills a whole block, so a taken slot is passed by the
    // same slot of the next block: stepping to the next slot would walk through the rest of
    // the run that took it, and then through every run that spilled over before. Once every
    // block was tried, the next slot of the blocks is, so every slot is reached.
    std::size_t i = key & mask;
    for (std::size_t tried = 1;; ++tried) {
      Entry& entry = entries_[i];
      if (entry.first_plus_one == 0) {
        entry = Entry{node + 1, key, node, 0, 0};
        return entry;
      }
      if (entry.key == key && NodeWriter::has_identity(nodes, entry.first_plus_one - 1, identity)) {
        return entry;
      }
      i = (i + kRun + (tried % runs == 0 ? 1 : 0)) & mask;
    }
  }

 private:
  RawArray<Entry> entries_;
};

}  // namespace

bool path_sorts_before(const NormalizedWindowsPath& normalized_a, std::string_view a,
                       const NormalizedWindowsPath& normalized_b, std::string_view b) {
  if (int order = normalized_a.text().compare(normalized_b.text()); order != 0) return order < 0;
  if (int order = compare_components(a, b); order != 0) return order < 0;
  return a < b;
}

void hard_link_pass(StorageNodes& nodes) {
  // Drives and folders carry an identity too, but only files are hard links.
  auto linkable = [&nodes](std::uint32_t id) {
    const NodeRecord& record = NodeWriter::record(nodes, id);
    return (record.bits & NodeRecord::kHasIdentity) != 0 &&
           decode_kind(record.kind) == NodeKind::file();
  };
  std::size_t with_identity = 0;
  for (std::uint32_t id = 0; id < nodes.size(); ++id) {
    if (linkable(id)) ++with_identity;
  }
  if (with_identity < 2) return;
  HardLinkCensus census(with_identity);
  for (std::uint32_t id = 0; id < nodes.size(); ++id) {
    if (!linkable(id)) continue;
    HardLinkCensus::Entry& entry = census.find_or_add(nodes, id);
    ++entry.count;
    if (entry.count > 1 && sorts_before_owner(nodes, id, entry.owner)) entry.owner = id;
  }
  for (std::uint32_t id = 0; id < nodes.size(); ++id) {
    if (!linkable(id)) continue;
    HardLinkCensus::Entry& entry = census.find_or_add(nodes, id);
    if (entry.count < 2) continue;
    if (entry.record_plus_one == 0) {
      entry.record_plus_one =
          NodeWriter::new_hard_link_record(nodes, HardLinkInfo{entry.owner, entry.count}) + 1;
    }
    NodeWriter::share_hard_link_record(nodes, id, entry.record_plus_one - 1);
    if (id != entry.owner) NodeWriter::set_accounted(nodes, id, StorageSize{});
  }
}

void risk_pass(StorageNodes& nodes, const RiskRules& rules, bool unknown_space_is_safe) {
  const RiskRuleIndex index(rules);
  // The trails of drives and folders by node: parents come before their children.
  std::vector<std::uint32_t> trail_of(nodes.size(), kNoNode);
  std::vector<RiskTrail> trails;
  std::string path;
  std::string parent_path;
  std::uint32_t parent_path_of = kNoNode;
  for (std::uint32_t id = 0; id < nodes.size(); ++id) {
    NodeRecord& record = NodeWriter::record(nodes, id);
    const NodeKind kind = decode_kind(record.kind);
    if (unknown_space_is_safe && kind == NodeKind::unknown_space()) {
      record.risk = record.own_risk = static_cast<std::uint8_t>(RiskLevel::Safe);
      continue;
    }
    path.clear();
    nodes.append_path(id, path);
    const RiskTrail* parent_trail = nullptr;
    const std::uint32_t parent = record.parent;
    if (parent < id && trail_of[parent] != kNoNode) {
      parent_trail = &trails[trail_of[parent]];
      if (parent_path_of != parent) {
        parent_path.clear();
        nodes.append_path(parent, parent_path);
        parent_path_of = parent;
      }
    }
    std::optional<RiskTrail> trail;
    std::optional<NormalizedWindowsPath> normalized;
    RiskLevel risk = classify_entry(rules, index, parent_trail, parent_path, path,
                                    holds_entries(record.kind), trail, normalized);
    if (kind == NodeKind::drive()) risk = RiskLevel::Protected;
    if (trail) {
      trail_of[id] = static_cast<std::uint32_t>(trails.size());
      trails.push_back(*trail);
    }
    record.risk = record.own_risk = static_cast<std::uint8_t>(risk);
  }
}

std::expected<void, StorageTreeBuildError> sum_pass(StorageNodes& nodes) {
  for (std::size_t index = nodes.size(); index-- > 0;) {
    auto id = static_cast<std::uint32_t>(index);
    NodeRecord& record = NodeWriter::record(nodes, id);
    if (!is_container(record)) continue;
    StorageSize sum;
    std::uint8_t risk = record.risk;
    for (std::uint32_t child = record.first_child; child != kNoNode;) {
      const NodeRecord& below = NodeWriter::record(nodes, child);
      if (!add_sizes(sum, NodeWriter::accounted(nodes, child), sum)) {
        return std::unexpected(StorageTreeBuildError::size_overflow(id));
      }
      risk = std::max(risk, below.risk);
      child = below.next_sibling;
    }
    record.risk = risk;
    NodeWriter::set_accounted(nodes, id, sum);
  }
  return {};
}

std::uint32_t append_unknown_space(StorageNodes& nodes, std::uint32_t root,
                                   std::uint64_t unmeasured_bytes) {
  std::string root_path = nodes.path(root);
  std::string path = root_path;
  if (!path.ends_with('\\')) path += '\\';
  path += "Unknown Space";
  NodeRecord record = NodeWriter::blank_record(NodeKind::unknown_space());
  record.size = StorageSize{0, unmeasured_bytes};
  return NodeWriter::append(nodes, record, root, path, root_path);
}

}  // namespace detail

namespace {

NodeRecord& record_of(StorageNodes& nodes, std::uint32_t id) {
  return NodeWriter::record(nodes, id);
}

void set_risk(NodeRecord& record, RiskLevel risk) {
  record.risk = record.own_risk = static_cast<std::uint8_t>(risk);
}

// Applies the hard-link rules to the new node `id` with accounting on.
void account_hard_link(StorageNodes& nodes, TreeAccounting& accounting, std::uint32_t id,
                       const FileIdentity& identity, std::uint32_t key,
                       std::optional<NormalizedWindowsPath>& normalized, std::string_view path) {
  bool inserted = false;
  auto* slot = &accounting.hard_link_owners.find_or_insert(identity, key, nodes, id, inserted);
  if (inserted) return;
  std::uint32_t previous_owner = slot->node_plus_one - 1;
  auto [found, created] = accounting.hard_link_groups.try_emplace(identity);
  detail::HardLinkGroup& group = found->second;
  if (created) {
    group.record = NodeWriter::new_hard_link_record(nodes, HardLinkInfo{previous_owner, 1});
    group.members = 1;
    NodeWriter::share_hard_link_record(nodes, previous_owner, group.record);
  }
  ++group.members;
  NodeWriter::share_hard_link_record(nodes, id, group.record);

  std::string owner_path = nodes.path(previous_owner);
  if (!normalized) normalized = normalize_windows_path(path);
  bool takes_over =
      detail::path_sorts_before(*normalized, path, normalize_windows_path(owner_path), owner_path);
  std::uint32_t owner = previous_owner;
  if (takes_over) {
    slot->node_plus_one = id + 1;
    owner = id;
  } else {
    NodeWriter::set_accounted(nodes, id, StorageSize{});
  }
  NodeWriter::hard_link_record(nodes, group.record) = HardLinkInfo{owner, group.members};
  if (!takes_over) return;

  // The size moves off the old owner and its ancestors; its risk contribution stays.
  StorageSize moved = NodeWriter::accounted(nodes, previous_owner);
  NodeWriter::set_accounted(nodes, previous_owner, StorageSize{});
  for (std::uint32_t up = record_of(nodes, previous_owner).parent; up != kNoNode;
       up = record_of(nodes, up).parent) {
    StorageSize size = NodeWriter::accounted(nodes, up);
    size.logical_bytes -= std::min(size.logical_bytes, moved.logical_bytes);
    size.size_on_disk_bytes -= std::min(size.size_on_disk_bytes, moved.size_on_disk_bytes);
    NodeWriter::set_accounted(nodes, up, size);
  }
}

void check_markable(const StorageNodes& nodes, NodeId id) {
  if (!nodes.contains(id)) stop_on_broken_invariant("a marked node belongs to its tree");
  if (nodes.child_count(id) != 0) stop_on_broken_invariant("a marked node has no children");
}

std::uint64_t count_restricted(const StorageNodes& nodes) {
  std::uint64_t count = 0;
  for (NodeId id = 0; id < nodes.size(); ++id) {
    if (nodes.kind(id) == NodeKind::restricted()) ++count;
  }
  return count;
}

bool any_deduplicated(const StorageNodes& nodes) {
  for (NodeId id = 0; id < nodes.size(); ++id) {
    if (nodes.flags(id).deduplicated()) return true;
  }
  return false;
}

std::vector<ApproximationReason> approximation_reasons(std::optional<FileSystemKind> file_system,
                                                       bool deduplicated) {
  std::vector<ApproximationReason> reasons;
  if (file_system == FileSystemKind::ReFs) reasons.push_back(ApproximationReason::ReFsBlockCloning);
  if (deduplicated) reasons.push_back(ApproximationReason::DeduplicatedContent);
  return reasons;
}

}  // namespace

StorageTreeBuilder enable_accounting(StorageTreeBuilder builder, RiskRules rules) {
  StorageNodes& nodes = NodeWriter::nodes(builder);
  if (nodes.size() != 1) stop_on_broken_invariant("enable accounting before adding entries");
  auto& accounting = NodeWriter::accounting(builder);
  accounting.emplace();
  accounting->rule_index = RiskRuleIndex(rules);
  accounting->risk_rules = std::move(rules);
  std::optional<RiskTrail> trail;
  std::optional<NormalizedWindowsPath> normalized;
  RiskLevel risk = detail::classify_entry(accounting->risk_rules, accounting->rule_index, nullptr,
                                          {}, nodes.path(0), true, trail, normalized);
  NodeRecord& root = record_of(nodes, 0);
  if (detail::decode_kind(root.kind) == NodeKind::drive()) risk = RiskLevel::Protected;
  set_risk(root, risk);
  if (trail) NodeWriter::set_trail(nodes, 0, *trail);
  return builder;
}

std::expected<NodeId, StorageTreeBuildError> add_entry(StorageTreeBuilder& builder, NodeId parent,
                                                       TreeEntry entry) {
  return add_entry(builder, parent,
                   TreeEntryView{entry.path, entry.kind, entry.measured_size, entry.identity,
                                 std::move(entry.link_target), entry.flags});
}

void prefetch_identity(const StorageTreeBuilder& builder, const FileIdentity& identity) {
  if (const auto& accounting = builder.accounting()) {
    accounting->hard_link_owners.prefetch(detail::IdentityOwnerTable::key_of(identity));
  }
}

std::expected<NodeId, StorageTreeBuildError> add_entry(StorageTreeBuilder& builder, NodeId parent,
                                                       TreeEntryView entry) {
  StorageNodes& nodes = NodeWriter::nodes(builder);
  if (!nodes.contains(parent))
    return std::unexpected(StorageTreeBuildError::unknown_parent(parent));
  std::uint32_t parent_index = to_index(parent);
  if (!nodes.kind(parent).holds_entries()) {
    return std::unexpected(StorageTreeBuildError::parent_cannot_have_children(parent));
  }

  NodeRecord record = NodeWriter::blank_record(entry.kind);
  if (entry.measured_size) {
    record.size = *entry.measured_size;
    record.bits |= NodeRecord::kHasMeasured;
  }
  // Only files are hard links; a folder's identity tells it from another folder later put in
  // its place, and waits beside the record until the tree is finished.
  const bool holds_entries = entry.kind.holds_entries();
  const bool in_census = entry.identity && entry.kind == NodeKind::file() && !entry.sole_name;
  record.flags = entry.flags.bits();
  const std::string& parent_path = NodeWriter::parent_path(builder, parent_index);
  std::uint32_t id = NodeWriter::append(nodes, record, parent_index, entry.path, parent_path);
  if (entry.identity && !holds_entries) NodeWriter::set_identity(nodes, id, entry.identity);
  if (entry.link_target) NodeWriter::set_link_target(nodes, id, std::move(entry.link_target));
  if (entry.identity && holds_entries)
    NodeWriter::keep_container_identity(builder, id, *entry.identity);

  auto& accounting = NodeWriter::accounting(builder);
  if (!accounting) return id;

  // The owner table is large and cold: start loading the identity's slot while the path is
  // classified.
  std::uint32_t identity_key = 0;
  if (in_census) {
    identity_key = detail::IdentityOwnerTable::key_of(*entry.identity);
    accounting->hard_link_owners.prefetch(identity_key);
  }
  // Mostly the parent's trail and the entry's own name decide the risk; the whole path is
  // normalized only where they do not.
  std::optional<NormalizedWindowsPath> normalized;
  std::optional<RiskTrail> trail;
  const RiskLevel risk = detail::classify_entry(accounting->risk_rules, accounting->rule_index,
                                                NodeWriter::trail(nodes, parent_index), parent_path,
                                                entry.path, holds_entries, trail, normalized);
  if (trail) NodeWriter::set_trail(nodes, id, *trail);
  set_risk(record_of(nodes, id), risk);
  if (entry.kind == NodeKind::restricted()) ++accounting->restricted_count;
  if (entry.flags.deduplicated()) accounting->has_deduplicated_content = true;
  if (in_census) {
    account_hard_link(nodes, *accounting, id, *entry.identity, identity_key, normalized,
                      entry.path);
  }

  StorageSize size = NodeWriter::accounted(nodes, id);
  auto risk_bits = static_cast<std::uint8_t>(risk);
  if (size == StorageSize{} && risk == RiskLevel::Safe) return id;
  for (std::uint32_t up : NodeWriter::parent_ancestors(builder, parent_index)) {
    NodeRecord& ancestor = record_of(nodes, up);
    StorageSize sum;
    // A drive or folder's size field is its accounted size unless it was given a measured one.
    const bool plain = (ancestor.bits & NodeRecord::kSizeApart) == 0;
    if (!detail::add_sizes(plain ? ancestor.size : NodeWriter::accounted(nodes, up), size, sum)) {
      return std::unexpected(StorageTreeBuildError::size_overflow(up));
    }
    if (plain) {
      ancestor.size = sum;
    } else {
      NodeWriter::set_accounted(nodes, up, sum);
    }
    ancestor.risk = std::max(ancestor.risk, risk_bits);
  }
  return id;
}

namespace {

TreeEntry demo_entry(std::string path, NodeKind kind) {
  TreeEntry entry;
  entry.path = std::move(path);
  entry.kind = kind;
  return entry;
}

}  // namespace

std::expected<NodeId, StorageTreeBuildError> add_demo_folder(StorageTreeBuilder& builder,
                                                             NodeId parent, std::string path) {
  return add_entry(builder, parent, demo_entry(std::move(path), NodeKind::folder()));
}

std::expected<NodeId, StorageTreeBuildError> add_demo_file(StorageTreeBuilder& builder,
                                                           NodeId parent, std::string path,
                                                           StorageSize size,
                                                           std::optional<FileIdentity> identity,
                                                           EntryFlags flags) {
  TreeEntry entry = demo_entry(std::move(path), NodeKind::file());
  entry.measured_size = size;
  entry.identity = identity;
  entry.flags = flags;
  return add_entry(builder, parent, std::move(entry));
}

std::expected<NodeId, StorageTreeBuildError> add_demo_restricted(StorageTreeBuilder& builder,
                                                                 NodeId parent, std::string path) {
  return add_entry(builder, parent, demo_entry(std::move(path), NodeKind::restricted()));
}

void mark_restricted(StorageTreeBuilder& builder, NodeId id) {
  StorageNodes& nodes = NodeWriter::nodes(builder);
  check_markable(nodes, id);
  record_of(nodes, to_index(id)).kind = detail::encode_kind(NodeKind::restricted());
  if (auto& accounting = NodeWriter::accounting(builder)) ++accounting->restricted_count;
}

void set_root_identity(StorageTreeBuilder& builder, const FileIdentity& identity) {
  NodeWriter::keep_container_identity(builder, 0, identity);
}

void mark_volume_mount_point(StorageTreeBuilder& builder, NodeId id) {
  StorageNodes& nodes = NodeWriter::nodes(builder);
  check_markable(nodes, id);
  record_of(nodes, to_index(id)).kind =
      detail::encode_kind(NodeKind::name_surrogate(NameSurrogateKind::VolumeMountPoint));
}

std::expected<StorageTree, StorageTreeBuildError> apply_volume_usage(
    StorageTreeBuilder builder, const RiskRules& rules, std::optional<VolumeUsage> volume_usage) {
  std::optional<TreeAccounting> accounting = std::move(NodeWriter::accounting(builder));
  StorageNodes nodes = NodeWriter::take_nodes(builder);
  if (volume_usage && nodes.kind(0) != NodeKind::drive()) {
    return std::unexpected(StorageTreeBuildError::volume_usage_requires_drive());
  }

  std::optional<FileSystemKind> file_system =
      volume_usage ? std::optional(volume_usage->file_system) : builder.file_system();
  bool deduplicated = accounting ? accounting->has_deduplicated_content : any_deduplicated(nodes);

  if (!accounting || !(accounting->risk_rules == rules)) {
    detail::hard_link_pass(nodes);
    detail::risk_pass(nodes, rules, false);
    if (auto summed = detail::sum_pass(nodes); !summed) return std::unexpected(summed.error());
  }

  std::optional<NodeId> unknown_space_id;
  if (volume_usage) {
    StorageSize root = nodes.accounted_size(0);
    if (volume_usage->used_bytes > root.size_on_disk_bytes) {
      std::uint64_t difference = volume_usage->used_bytes - root.size_on_disk_bytes;
      unknown_space_id = detail::append_unknown_space(nodes, 0, difference);
      // With Unknown Space the root holds exactly the used bytes on disk.
      root.size_on_disk_bytes = volume_usage->used_bytes;
      NodeWriter::set_accounted(nodes, 0, root);
    }
  }

  StorageTree tree;
  tree.root_id = 0;
  tree.restricted_count = accounting ? accounting->restricted_count : count_restricted(nodes);
  tree.nodes = std::move(nodes);
  tree.unknown_space_id = unknown_space_id;
  if (volume_usage) tree.volume_used_bytes = volume_usage->used_bytes;
  tree.file_system = file_system;
  tree.approximation_reasons = approximation_reasons(file_system, deduplicated);
  tree.includes_administrator_measurements = false;
  tree.risk_rules = rules;
  return tree;
}

std::expected<void, StorageTreeBuildError> reaccount_tree(StorageTree& tree) {
  std::uint32_t root = detail::checked_root(tree);
  StorageNodes& nodes = tree.nodes;

  NodeWriter::clear_all_hard_links(nodes);
  for (std::uint32_t id = 0; id < nodes.size(); ++id) NodeWriter::reset_accounted(nodes, id);
  detail::hard_link_pass(nodes);
  detail::risk_pass(nodes, tree.risk_rules, true);
  if (auto summed = detail::sum_pass(nodes); !summed) return summed;

  if (tree.volume_used_bytes) {
    std::uint64_t measured = nodes.accounted_size(root).size_on_disk_bytes;
    std::uint64_t unmeasured =
        *tree.volume_used_bytes > measured ? *tree.volume_used_bytes - measured : 0;
    if (tree.unknown_space_id) {
      if (!nodes.contains(*tree.unknown_space_id)) {
        stop_on_broken_invariant("Unknown Space belongs to its tree");
      }
      NodeWriter::set_accounted(nodes, to_index(*tree.unknown_space_id),
                                StorageSize{0, unmeasured});
      if (auto summed = detail::sum_pass(nodes); !summed) return summed;
    } else if (unmeasured > 0) {
      tree.unknown_space_id = detail::append_unknown_space(nodes, root, unmeasured);
      if (auto summed = detail::sum_pass(nodes); !summed) return summed;
    }
  }

  tree.restricted_count = count_restricted(nodes);
  tree.approximation_reasons = approximation_reasons(tree.file_system, any_deduplicated(nodes));
  return {};
}

}  // namespace tallowbee::storage
