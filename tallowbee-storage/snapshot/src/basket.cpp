// The cleanup basket's rules: path and node claims, views against a scan, and the
// conversions between stored records and resolved items.
#include "tallowbee/storage/basket.h"

#include <algorithm>
#include <unordered_map>

#include "tallowbee/storage/detail/invariant.h"
#include "tallowbee/storage/unicode_text.h"
#include "tallowbee/base/numbers.h"

namespace tallowbee::storage {
namespace {

bool is_ancestor_of(const StorageNodes& nodes, NodeId ancestor, NodeId node) {
  for (std::optional<NodeId> up = nodes.parent(node); up; up = nodes.parent(*up)) {
    if (*up == ancestor) return true;
  }
  return false;
}

// The basket's record list with each record's normalized path beside it.
struct NormalizedRecords {
  std::vector<BasketRecord> records;
  std::vector<NormalizedWindowsPath> paths;

  void erase_equal_to(const std::vector<NormalizedWindowsPath>& gone) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (std::find(gone.begin(), gone.end(), paths[i]) != gone.end()) continue;
      if (kept != i) {
        records[kept] = std::move(records[i]);
        paths[kept] = std::move(paths[i]);
      }
      ++kept;
    }
    records.resize(kept);
    paths.resize(kept);
  }
};

std::vector<NormalizedWindowsPath> normalized_all(const std::vector<std::string>& paths) {
  std::vector<NormalizedWindowsPath> result;
  result.reserve(paths.size());
  for (const std::string& path : paths) result.push_back(normalize_windows_path(path));
  return result;
}

// Whether `path` lies below `folder` as spelled. Both are the tree's own texts, so a relation
// that holds under the Windows rules but not here holds only by letter case.
bool spelled_within(std::string_view path, std::string_view folder) {
  if (path.size() <= folder.size() || !path.starts_with(folder)) return false;
  return folder.ends_with('\\') || path[folder.size()] == '\\';
}

// The record a claim outcome relates the candidate to only by letter case, if any.
std::optional<std::string> case_variant_of(const BasketClaimOutcome& outcome,
                                           const NormalizedRecords& records,
                                           std::string_view candidate) {
  using Kind = BasketClaimOutcome::Kind;
  switch (outcome.kind) {
    case Kind::AlreadyPresent: {
      const NormalizedWindowsPath wanted = normalize_windows_path(candidate);
      for (std::size_t i = 0; i < records.records.size(); ++i) {
        if (records.paths[i] == wanted && records.records[i].path != candidate) {
          return records.records[i].path;
        }
      }
      return std::nullopt;
    }
    case Kind::AlreadyIncluded:
      if (outcome.ancestor && !spelled_within(candidate, *outcome.ancestor))
        return outcome.ancestor;
      return std::nullopt;
    case Kind::Added:
      for (const std::string& absorbed : outcome.absorbed) {
        if (!spelled_within(absorbed, candidate)) return absorbed;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

CleanupBasket with_totals(std::string_view scan_id, std::vector<CleanupBasketItem> items) {
  CleanupBasket basket;
  basket.scan_id = std::string(scan_id);
  for (const CleanupBasketItem& item : items) {
    if (item.pending_verification) continue;
    basket.total_logical_bytes = base::saturating_add(basket.total_logical_bytes, item.logical_bytes);
    basket.total_size_on_disk_bytes =
        base::saturating_add(basket.total_size_on_disk_bytes, item.size_on_disk_bytes);
  }
  basket.items = std::move(items);
  return basket;
}

// What the record's identity tells against the node's before their file ids are compared;
// nothing when only the ids can tell. A record without one (written before items had
// identities, a link, an item taken while its scan ran) cannot tell.
std::optional<bool> differs_without_file_ids(const BasketRecord& record,
                                             const std::optional<FileIdentity>& identity) {
  if (!record.volume_serial && !record.file_id) return false;
  if (!identity) return true;
  if (record.volume_serial && *record.volume_serial != identity->volume_serial) return true;
  if (!record.file_id) return false;
  return std::nullopt;
}

// The node's file id digits are lower-case; a hand-edited record's may not be.
bool same_digits(std::string_view stored, std::string_view found) {
  return std::ranges::equal(stored, found, [](char a, char b) { return ascii_lower(a) == b; });
}

std::string file_id_digits(const FileIdentity& identity) {
  std::string digits;
  append_hex_bytes(identity.file_id, digits);
  return digits;
}

// Whether the record holds an identity that is not the node's.
bool identity_differs(const BasketRecord& record, const std::optional<FileIdentity>& identity) {
  if (const std::optional<bool> told = differs_without_file_ids(record, identity)) return *told;
  return !same_digits(*record.file_id, file_id_digits(*identity));
}

// Whether the record's identity is surely not the node's. A file id without its reuse stamp
// (a record from before ids had one, an entry the scan could only list) tells nothing more
// when the inodes agree.
bool identity_known_other(const BasketRecord& record, const std::optional<FileIdentity>& identity) {
  if (const std::optional<bool> told = differs_without_file_ids(record, identity)) return *told;
  const std::string found = file_id_digits(*identity);
  const std::string_view stored = *record.file_id;
  if (same_digits(stored, found)) return false;
  constexpr std::size_t kInodeDigits = 16;  // then as many of the reuse stamp
  auto bare = [](std::string_view id) {
    return id.find_first_not_of('0', kInodeDigits) == std::string_view::npos;
  };
  const bool same_inode = stored.size() == found.size() && stored.size() == 2 * kInodeDigits &&
                          same_digits(stored.substr(0, kInodeDigits), found.substr(0, kInodeDigits));
  return !same_inode || !(bare(stored) || bare(found));
}

// find_node_by_path for many paths in one pass over the tree. Names that differ only in letter
// case compare equal, and on this host both may exist side by side: the node spelled exactly
// as asked wins, else the lowest NodeId of the equal ones; `may_be(i, id, exact)` says whether
// the node may stand for the i-th path at all.
template <typename MayBe>
std::vector<std::optional<NodeId>> find_nodes_by_paths(
    const StorageTree& tree, std::span<const std::string_view> texts,
    const std::vector<NormalizedWindowsPath>& paths, const MayBe& may_be) {
  std::vector<std::optional<NodeId>> found(paths.size());
  if (paths.empty()) return found;
  // Each path's indices that have not met their exact spelling yet.
  std::unordered_map<NormalizedWindowsPath, std::vector<std::size_t>> wanted;
  for (std::size_t i = 0; i < paths.size(); ++i) wanted[paths[i]].push_back(i);
  std::string path;
  for (NodeId id = 0; id < tree.nodes.size() && !wanted.empty(); ++id) {
    path.clear();
    tree.nodes.append_path(id, path);
    // A path asked for is valid UTF-8 (it came over the wire or from the stored basket); a
    // node whose name is not would only match in its repaired spelling, which is another
    // file's name when that file lies beside it.
    if (repaired_utf8(path)) continue;
    auto hit = wanted.find(normalize_windows_path(path));
    if (hit == wanted.end()) continue;
    std::erase_if(hit->second, [&](std::size_t i) {
      const bool exact = texts[i] == path;
      if (!may_be(i, id, exact)) return false;
      if (exact || !found[i]) found[i] = id;
      return exact;
    });
    if (hit->second.empty()) wanted.erase(hit);
  }
  return found;
}

// The nodes of records whose normalized paths are `paths`. A node that matches a record only
// under the Windows comparison and holds another identity is a sibling whose name differs in
// letter case, while the record's own item is gone: it never stands for the record, which
// would otherwise take that item's path and identity. The same item renamed in case alone
// keeps its identity and is still the record's. Spelled exactly, a node that is surely
// another item (a file put in the collected one's place, a link for a folder) is not the
// record's either: taking its identity would let the review pass it as the item collected.
std::vector<std::optional<NodeId>> record_nodes(const StorageTree& tree,
                                                std::span<const BasketRecord> records,
                                                const std::vector<NormalizedWindowsPath>& paths) {
  std::vector<std::string_view> texts;
  texts.reserve(records.size());
  for (const BasketRecord& record : records) texts.push_back(record.path);
  return find_nodes_by_paths(tree, texts, paths, [&](std::size_t i, NodeId id, bool exact) {
    const std::optional<FileIdentity> identity = tree.nodes.identity(id);
    return exact ? !identity_known_other(records[i], identity)
                 : !identity_differs(records[i], identity);
  });
}

bool cloud_only_of(const ScanSnapshot& snapshot, NodeId node) {
  return snapshot.contained.at(node).cloud_only || snapshot.tree.nodes.flags(node).cloud_only();
}

CleanupBasketItem entry_of_snapshot_node(const ScanSnapshot& snapshot, NodeId node) {
  return basket_entry_from_node(snapshot.tree, node, snapshot.modified_times.at(node),
                                cloud_only_of(snapshot, node));
}

}  // namespace

std::vector<std::string> BasketPathSet::paths() const {
  std::vector<const Member*> ordered;
  ordered.reserve(members_.size());
  for (const auto& member : members_) ordered.push_back(&member.second);
  std::ranges::sort(ordered, {}, &Member::order);
  std::vector<std::string> paths;
  paths.reserve(ordered.size());
  for (const Member* member : ordered) paths.push_back(member->raw);
  return paths;
}

BasketClaimOutcome claim_basket_path(BasketPathSet& set, std::string_view path) {
  const NormalizedWindowsPath normalized = normalize_windows_path(path);
  const std::string_view text = normalized.text();
  auto& members = set.members_;
  if (members.contains(text)) return {BasketClaimOutcome::Kind::AlreadyPresent, {}, {}};
  // Members are disjoint, so at most one holds the path: the one whose text ends where the
  // path has a backslash.
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 1)) {
    auto holder = members.find(text.substr(0, at));
    if (holder != members.end()) {
      return {BasketClaimOutcome::Kind::AlreadyIncluded, {}, holder->second.raw};
    }
  }
  BasketClaimOutcome outcome{BasketClaimOutcome::Kind::Added, {}, {}};
  const std::string below = std::string(text) + '\\';
  std::vector<BasketPathSet::Member> absorbed;
  for (auto it = members.lower_bound(below); it != members.end() && it->first.starts_with(below);) {
    absorbed.push_back(std::move(it->second));
    it = members.erase(it);
  }
  std::ranges::sort(absorbed, {}, &BasketPathSet::Member::order);
  for (auto& member : absorbed) outcome.absorbed.push_back(std::move(member.raw));
  members.emplace(std::string(text), BasketPathSet::Member{set.joined_++, std::string(path)});
  return outcome;
}

std::vector<BasketRecord> normalize_basket_records(std::vector<BasketRecord> records) {
  NormalizedRecords out;
  BasketPathSet set;
  for (BasketRecord& record : records) {
    BasketClaimOutcome outcome = claim_basket_path(set, record.path);
    NormalizedWindowsPath normalized = normalize_windows_path(record.path);
    switch (outcome.kind) {
      case BasketClaimOutcome::Kind::AlreadyPresent: {
        auto same = std::find(out.paths.begin(), out.paths.end(), normalized);
        out.records[static_cast<std::size_t>(same - out.paths.begin())] = std::move(record);
        break;
      }
      case BasketClaimOutcome::Kind::AlreadyIncluded:
        break;
      case BasketClaimOutcome::Kind::Added:
        out.erase_equal_to(normalized_all(outcome.absorbed));
        out.records.push_back(std::move(record));
        out.paths.push_back(std::move(normalized));
        break;
    }
  }
  return std::move(out.records);
}

BasketCandidateResult add_basket_candidate(std::vector<BasketRecord> records,
                                           BasketRecord candidate) {
  NormalizedRecords normalized;
  normalized.records = normalize_basket_records(std::move(records));
  BasketPathSet set;
  for (const BasketRecord& record : normalized.records) {
    claim_basket_path(set, record.path);
    normalized.paths.push_back(normalize_windows_path(record.path));
  }
  BasketClaimOutcome outcome = claim_basket_path(set, candidate.path);
  std::optional<std::string> case_variant = case_variant_of(outcome, normalized, candidate.path);
  if (!case_variant && outcome.kind == BasketClaimOutcome::Kind::Added) {
    normalized.erase_equal_to(normalized_all(outcome.absorbed));
    normalized.records.push_back(std::move(candidate));
  }
  return {std::move(normalized.records), std::move(outcome), std::move(case_variant)};
}

std::vector<BasketRecord> remove_basket_path(std::vector<BasketRecord> records,
                                             std::string_view path) {
  std::vector<BasketRecord> normalized = normalize_basket_records(std::move(records));
  const NormalizedWindowsPath gone = normalize_windows_path(path);
  std::erase_if(normalized,
                [&](const BasketRecord& record) { return normalize_windows_path(record.path) == gone; });
  return normalized;
}

namespace {

// The checks of claim_basket_node that do not look at what is claimed already.
std::optional<BasketRefusal> node_refusal(const StorageNodes& nodes, bool smaller_items, NodeId node) {
  if (smaller_items) return BasketRefusal::NotConcrete;
  if (!nodes.contains(node)) return BasketRefusal::NotInScan;
  const NodeKind::Variant kind = nodes.kind(node).variant();
  if (kind == NodeKind::Variant::Drive) return BasketRefusal::Protected;
  if (kind == NodeKind::Variant::UnknownSpace) return BasketRefusal::NotConcrete;
  if (nodes.risk(node) == RiskLevel::Protected) return BasketRefusal::Protected;
  return std::nullopt;
}

}  // namespace

NodeClaimOutcome claim_basket_node(std::vector<NodeId>& claimed, const StorageTree& tree,
                                   bool smaller_items, NodeId node) {
  const StorageNodes& nodes = tree.nodes;
  if (const std::optional<BasketRefusal> refusal = node_refusal(nodes, smaller_items, node)) {
    return NodeClaimOutcome{NodeClaimOutcome::Kind::Refused, {}, {}, refusal};
  }
  if (std::find(claimed.begin(), claimed.end(), node) != claimed.end()) {
    return {NodeClaimOutcome::Kind::AlreadyClaimed, {}, {}, {}};
  }
  if (nodes.parent(node)) {
    for (NodeId id : claimed) {
      if (is_ancestor_of(nodes, id, node)) return {NodeClaimOutcome::Kind::CoveredBy, {}, id, {}};
    }
  }
  NodeClaimOutcome outcome{NodeClaimOutcome::Kind::Claimed, {}, {}, {}};
  std::erase_if(claimed, [&](NodeId id) {
    if (!nodes.contains(id) || !is_ancestor_of(nodes, node, id)) return false;
    outcome.absorbed.push_back(id);
    return true;
  });
  claimed.push_back(node);
  return outcome;
}

std::optional<NodeId> find_node_by_path(const StorageTree& tree, std::string_view path) {
  return find_nodes_by_paths(tree, std::span(&path, 1), {normalize_windows_path(path)},
                             [](std::size_t, NodeId, bool) { return true; })
      .front();
}

std::vector<std::optional<NodeId>> find_record_nodes(const StorageTree& tree,
                                                     std::span<const BasketRecord> records) {
  std::vector<NormalizedWindowsPath> paths;
  paths.reserve(records.size());
  for (const BasketRecord& record : records) paths.push_back(normalize_windows_path(record.path));
  return record_nodes(tree, records, paths);
}

std::optional<NodeId> find_record_node(const StorageTree& tree, const BasketRecord& record) {
  return find_record_nodes(tree, std::span(&record, 1)).front();
}

std::optional<bool> summarize_basket_subtree(const StorageTree& tree, NodeId node) {
  const StorageNodes& nodes = tree.nodes;
  if (!nodes.contains(node)) return std::nullopt;
  std::vector<NodeId> pending{node};
  while (!pending.empty()) {
    const NodeId id = pending.back();
    pending.pop_back();
    if (!nodes.contains(id)) stop_on_broken_invariant("descendants belong to their tree");
    if (nodes.has_hard_link(id)) return true;
    for (NodeId child : nodes.children(id)) pending.push_back(child);
  }
  return false;
}

CleanupBasketItem basket_entry_from_node(const StorageTree& tree, NodeId node,
                                         std::uint64_t modified_at, bool cloud_only) {
  const StorageNodes& nodes = tree.nodes;
  if (!nodes.contains(node)) stop_on_broken_invariant("a resolved basket node belongs to its tree");
  CleanupBasketItem item;
  item.node_id = node;
  item.parent_id = nodes.parent(node);
  item.path = nodes.path(node);
  const StorageSize size = nodes.accounted_size(node);
  item.logical_bytes = size.logical_bytes;
  item.size_on_disk_bytes = size.size_on_disk_bytes;
  item.risk = nodes.risk(node);
  item.existence = BasketExistenceState::Exists;
  item.is_protected = item.risk == RiskLevel::Protected;
  item.cloud_only = cloud_only;
  item.hard_linked = summarize_basket_subtree(tree, node).value_or(false);
  item.modified_at_epoch_seconds = modified_at;
  if (const std::optional<FileIdentity> identity = nodes.identity(node)) {
    item.volume_serial = identity->volume_serial;
    std::string file_id;
    append_hex_bytes(identity->file_id, file_id);
    item.file_id = std::move(file_id);
  }
  return item;
}

bool find_basket_record(std::span<const std::string> paths, std::string_view path) {
  const NormalizedWindowsPath wanted = normalize_windows_path(path);
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& listed) {
    return normalize_windows_path(listed) == wanted;
  });
}

CleanupBasket resolve_basket_view(std::string_view scan_id, const ScanSnapshot& snapshot,
                                  std::vector<BasketRecord> records) {
  const StorageTree& tree = snapshot.tree;
  if (!tree.nodes.contains(tree.root_id)) {
    stop_on_broken_invariant("a StorageTree always contains its root");
  }
  std::vector<BasketRecord> normalized = normalize_basket_records(std::move(records));
  const NormalizedWindowsPath root = normalize_windows_path(tree.nodes.path(tree.root_id));

  std::vector<NormalizedWindowsPath> paths;
  paths.reserve(normalized.size());
  for (const BasketRecord& record : normalized)
    paths.push_back(normalize_windows_path(record.path));
  const std::vector<std::optional<NodeId>> nodes = record_nodes(tree, normalized, paths);

  // The records' paths are disjoint now, and so are their nodes, whose paths are theirs under
  // the normalized comparison: claiming them one by one could only be refused, never find one
  // already claimed, covered or to absorb. Only the refusals are asked for, so that a large
  // basket is not claimed against itself item by item.
  std::vector<CleanupBasketItem> items;
  items.reserve(normalized.size());
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    if (!nodes[i]) {
      const auto existence = windows_path_is_within(paths[i], root) ? BasketExistenceState::Missing
                                                                   : BasketExistenceState::OutsideScan;
      items.push_back(basket_item_of_record(std::move(normalized[i]), existence));
      continue;
    }
    const std::optional<BasketRefusal> refusal = node_refusal(tree.nodes, false, *nodes[i]);
    if (refusal == BasketRefusal::NotInScan || refusal == BasketRefusal::NotConcrete) continue;
    items.push_back(entry_of_snapshot_node(snapshot, *nodes[i]));
  }
  return with_totals(scan_id, std::move(items));
}

CleanupBasket basket_view_without_tree(std::string_view scan_id,
                                       std::vector<BasketRecord> records) {
  return with_totals(scan_id, collect_basket_rows(normalize_basket_records(std::move(records))));
}

BasketAddResolution resolve_basket_add(std::string_view scan_id, const ScanSnapshot& snapshot,
                                       BasketAddition addition, std::vector<BasketRecord> records) {
  CleanupBasket before = resolve_basket_view(scan_id, snapshot, std::move(records));
  const StorageTree& tree = snapshot.tree;
  std::vector<NodeId> none;

  BasketAddResolution resolution;
  resolution.status = BasketAddResolution::Status::Refused;
  if (addition.kind == BasketAddition::Kind::SmallerItems) {
    const NodeClaimOutcome claim = claim_basket_node(none, tree, true, addition.node);
    if (claim.refusal != BasketRefusal::NotConcrete) {
      stop_on_broken_invariant("Smaller Items are rejected before persistence");
    }
    resolution.refusal = claim.refusal;
    resolution.basket = std::move(before);
    return resolution;
  }

  if (tree.nodes.contains(addition.node)) resolution.candidate_path = tree.nodes.path(addition.node);
  const NodeClaimOutcome claim = claim_basket_node(none, tree, false, addition.node);
  if (claim.kind == NodeClaimOutcome::Kind::Refused) {
    resolution.refusal = claim.refusal;
    resolution.basket = std::move(before);
    return resolution;
  }

  BasketCandidateResult added =
      add_basket_candidate(basket_records_from_entries(before.items),
                           basket_record_from_entry(entry_of_snapshot_node(snapshot, addition.node)));
  if (added.case_variant) {
    resolution.refusal = BasketRefusal::CaseVariant;
    resolution.case_variant_path = std::move(added.case_variant);
    resolution.basket = std::move(before);
    return resolution;
  }
  switch (added.outcome.kind) {
    case BasketClaimOutcome::Kind::Added:
      resolution.status = BasketAddResolution::Status::Added;
      resolution.absorbed_paths = std::move(added.outcome.absorbed);
      break;
    case BasketClaimOutcome::Kind::AlreadyPresent:
      resolution.status = BasketAddResolution::Status::AlreadyPresent;
      break;
    case BasketClaimOutcome::Kind::AlreadyIncluded:
      resolution.status = BasketAddResolution::Status::AlreadyIncluded;
      resolution.ancestor_path = std::move(added.outcome.ancestor);
      break;
  }
  resolution.basket = resolve_basket_view(scan_id, snapshot, std::move(added.records));
  return resolution;
}

CleanupBasket resolve_basket_remove(std::string_view scan_id, const ScanSnapshot& snapshot,
                                    std::string_view path, std::vector<BasketRecord> records) {
  const CleanupBasket before = resolve_basket_view(scan_id, snapshot, std::move(records));
  return resolve_basket_view(scan_id, snapshot,
                             remove_basket_path(basket_records_from_entries(before.items), path));
}

CleanupBasket snapshot_basket_view(const ScanSnapshot& snapshot, std::string_view scan_id,
                                   std::vector<BasketRecord> records) {
  return resolve_basket_view(scan_id, snapshot, std::move(records));
}

BasketAddResolution snapshot_basket_add(const ScanSnapshot& snapshot, std::string_view scan_id,
                                        BasketAddition addition,
                                        std::vector<BasketRecord> records) {
  return resolve_basket_add(scan_id, snapshot, addition, std::move(records));
}

CleanupBasket snapshot_basket_remove(const ScanSnapshot& snapshot, std::string_view scan_id,
                                     std::string_view path, std::vector<BasketRecord> records) {
  return resolve_basket_remove(scan_id, snapshot, path, std::move(records));
}

CleanupBasketItem basket_item_of_record(BasketRecord record, BasketExistenceState existence) {
  record.is_protected = record.is_protected || record.risk == RiskLevel::Protected;
  return {std::move(record), std::nullopt, std::nullopt, existence, BasketOverlapState::NoOverlap};
}

std::vector<BasketRecord> basket_records_from_entries(std::span<const CleanupBasketItem> items) {
  std::vector<BasketRecord> records;
  records.reserve(items.size());
  for (const CleanupBasketItem& item : items) records.push_back(basket_record_from_entry(item));
  return records;
}

std::vector<CleanupBasketItem> collect_basket_rows(std::vector<BasketRecord> records) {
  std::vector<CleanupBasketItem> items;
  items.reserve(records.size());
  for (BasketRecord& record : records) {
    items.push_back(basket_item_of_record(std::move(record), BasketExistenceState::OutsideScan));
  }
  return items;
}

std::vector<BasketRecord> filter_basket_candidates(std::vector<BasketRecord> records,
                                                   std::span<const std::string> paths) {
  std::erase_if(records,
                [&](const BasketRecord& record) { return find_basket_record(paths, record.path); });
  return records;
}

}  // namespace tallowbee::storage
