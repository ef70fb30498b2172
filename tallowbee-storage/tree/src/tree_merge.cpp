// Combining finished trees: a fresh measurement of one branch in place of the old one, and
// results measured with administrator rights.
#include <algorithm>
#include <iterator>
#include <vector>

#include "tree_passes.h"
#include "node_writer.h"
#include "tallowbee/storage/tree.h"

namespace tallowbee::storage {

using detail::checked_root;
using detail::kNoNode;
using detail::NodeRecord;
using detail::NodeWriter;
using detail::to_index;

namespace {

// Compares the normalized forms, so two spellings that normalize_windows_path reduces to the same
// text count as one path.
bool paths_match(const StorageNodes& a, NodeId a_id, const StorageNodes& b, NodeId b_id) {
  return normalize_windows_path(a.path(a_id)) == normalize_windows_path(b.path(b_id));
}

// A Restricted target may also become a Folder, which is how a branch that could not be read
// before gets its contents. Other targets need a root of exactly their own kind, so a File root is
// refused for a Restricted target.
bool accepts_root_kind(NodeKind target, NodeKind root) {
  if (target == NodeKind::restricted()) {
    return root == NodeKind::folder() || root == NodeKind::restricted();
  }
  return target == root;
}

}  // namespace

// Wraps the single pair in a span of length one, so one replacement follows the same checks and
// copying as many.
std::expected<StorageTree, StorageTreeError> replace_subtree(const StorageTree& tree, NodeId target,
                                                             const StorageTree& replacement) {
  const SubtreeReplacement one{target, &replacement};
  return replace_subtrees(tree, std::span(&one, 1));
}

// For callers that don't need to know where each node came from; the source list is filled and
// dropped.
std::expected<StorageTree, StorageTreeError> replace_subtrees(
    const StorageTree& tree, std::span<const SubtreeReplacement> replacements) {
  std::vector<NodeSource> sources;
  return replace_subtrees(tree, replacements, sources);
}

// Checks all replacements, copies the old tree into a new node list while switching to a
// replacement at each target, then reaccounts the result. The input trees aren't changed. Entry i
// of sources tells which tree and node the result's node i was copied from; it holds pointers to
// the input trees, so they must outlive its use. A failed check returns before sources is cleared.
std::expected<StorageTree, StorageTreeError> replace_subtrees(
    const StorageTree& tree, std::span<const SubtreeReplacement> replacements,
    std::vector<NodeSource>& sources) {
  const StorageNodes& old_nodes = tree.nodes;
  std::vector<SubtreeReplacement> sorted(replacements.begin(), replacements.end());
  std::size_t replacement_nodes = 0;
  // Runs in the caller's order, before sorting, so the first bad entry given decides the error. An
  // entry that a later duplicate overrides is checked as well.
  for (const SubtreeReplacement& each : sorted) {
    const NodeId target = each.target;
    if (!old_nodes.contains(target)) return std::unexpected(StorageTreeError::unknown_target(target));
    NodeKind target_kind = old_nodes.kind(target);
    if (!target_kind.holds_entries() && target_kind != NodeKind::restricted()) {
      return std::unexpected(StorageTreeError::not_a_container(target));
    }
    const StorageTree& replacement = *each.replacement;
    std::uint32_t replacement_root = checked_root(replacement);
    if (!paths_match(old_nodes, target, replacement.nodes, replacement_root)) {
      return std::unexpected(StorageTreeError::path_mismatch());
    }
    if (!accepts_root_kind(target_kind, replacement.nodes.kind(replacement_root))) {
      return std::unexpected(StorageTreeError::root_kind_mismatch());
    }
    // An upper bound for the reservation: replaced nodes and overridden duplicates are counted
    // although they won't be copied.
    replacement_nodes += replacement.nodes.size();
  }
  // The sort must be stable, since it keeps duplicates in the order given. Targets 7 (A), 3 (B), 7
  // (C) become 3 (B), 7 (A), 7 (C); looking up 7 steps back from the end to C, and looking up 5
  // steps back to 3, which differs, and so finds nothing.
  std::ranges::stable_sort(sorted, {}, &SubtreeReplacement::target);
  // A node is looked up among a few targets; the last one given for a node wins.
  auto replacement_of = [&](std::uint32_t id) -> const StorageTree* {
    auto after = std::ranges::upper_bound(sorted, NodeId{id}, {}, &SubtreeReplacement::target);
    if (after == sorted.begin() || std::prev(after)->target != id) return nullptr;
    return std::prev(after)->replacement;
  };
  std::uint32_t root = checked_root(tree);

  StorageNodes nodes;
  NodeWriter::reserve_exactly(nodes, old_nodes.size() + replacement_nodes);
  sources.clear();
  sources.reserve(old_nodes.size() + replacement_nodes);

  // Depth-first pre-order copy with an explicit stack: each frame is a copied node whose
  // children are still being copied, with the next child to visit in its source list.
  struct Frame {
    const StorageTree* source;
    // An index into the source's own nodes, or kNoNode once the children are used up.
    std::uint32_t next_child;
    // The node's index in the new list, which its children get as their parent.
    std::uint32_t copy;
  };
  std::vector<Frame> stack;
  auto copy_node = [&](const StorageTree* source, std::uint32_t id, std::uint32_t parent) {
    // Targets are ids of the old tree, so they are looked up only while copying from it; the same
    // number inside a replacement means another node. A target below another target is therefore
    // never reached, and the outer replacement stands alone.
    if (source == &tree) {
      if (const StorageTree* replacement = replacement_of(id)) {
        source = replacement;
        id = checked_root(*replacement);
      }
    }
    const StorageNodes& from = source->nodes;
    // Unknown Space is left out from old tree and replacements alike, because its size belongs to
    // the totals before the change.
    if (from.kind(id) == NodeKind::unknown_space()) return;
    std::uint32_t copy = NodeWriter::append_copy(nodes, from, id, parent);
    // Must follow each append directly, so that sources and the new nodes keep matching indexes.
    sources.push_back(NodeSource{source, id});
    stack.push_back(Frame{source, NodeWriter::record(from, id).first_child, copy});
  };
  copy_node(&tree, root, kNoNode);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_child == kNoNode) {
      stack.pop_back();
      continue;
    }
    std::uint32_t child = top.next_child;
    const StorageNodes& from = top.source->nodes;
    if (!from.contains(child)) stop_on_broken_invariant("source node belongs to tree");
    // Advance before the copy: copy_node may push a frame and reallocate the stack, which leaves
    // top dangling. The arguments below are passed by value, so they are read before that happens.
    top.next_child = NodeWriter::record(from, child).next_sibling;
    copy_node(top.source, child, top.copy);
  }

  // The first node copied is the root, hence id 0. The volume facts and risk rules come from the
  // old tree, not from the replacements. The old Unknown Space id is not carried over, as node ids
  // change in the copy.
  StorageTree result;
  result.root_id = 0;
  result.nodes = std::move(nodes);
  result.volume_used_bytes = tree.volume_used_bytes;
  result.file_system = tree.file_system;
  result.includes_administrator_measurements = tree.includes_administrator_measurements;
  result.risk_rules = tree.risk_rules;
  if (auto reaccounted = reaccount_tree(result); !reaccounted) {
    return std::unexpected(StorageTreeError::build(reaccounted.error()));
  }
  sources.resize(result.nodes.size());  // the Unknown Space the reaccounting may have added
  return result;
}

// Takes the elevated tree by value and turns it into the result. The existing tree supplies only
// its risk rules and the root path and kind to check against; its nodes are not merged in.
std::expected<StorageTree, ElevatedMergeError> merge_elevated_full_tree(const StorageTree& tree,
                                                                        StorageTree elevated) {
  std::uint32_t root = checked_root(tree);
  std::uint32_t elevated_root = checked_root(elevated);
  if (!paths_match(tree.nodes, root, elevated.nodes, elevated_root)) {
    return std::unexpected(ElevatedMergeError::elevated_root_mismatch(
        tree.nodes.path(root), elevated.nodes.path(elevated_root)));
  }
  NodeKind kind = tree.nodes.kind(root);
  NodeKind elevated_kind = elevated.nodes.kind(elevated_root);
  if (kind != elevated_kind) {
    return std::unexpected(ElevatedMergeError::elevated_root_kind_mismatch(kind, elevated_kind));
  }
  elevated.risk_rules = tree.risk_rules;
  if (elevated.unknown_space_id) {
    // Only the last node can be removed without shifting the ids of others, so in a tree of 10
    // nodes Unknown Space must have id 9.
    if (*elevated.unknown_space_id + 1 != elevated.nodes.size()) {
      return std::unexpected(ElevatedMergeError::unknown_space_not_final());
    }
    auto unknown_space = to_index(*elevated.unknown_space_id);
    // Unlink first, while the node still exists; popping it first would leave the root's child
    // list pointing at a removed node. Reaccounting then starts without the old remainder.
    NodeWriter::unlink_child(elevated.nodes, elevated_root, unknown_space);
    NodeWriter::pop_last(elevated.nodes);
    elevated.unknown_space_id.reset();
  }
  if (auto reaccounted = reaccount_tree(elevated); !reaccounted) {
    return std::unexpected(ElevatedMergeError::build(reaccounted.error()));
  }
  elevated.includes_administrator_measurements = true;
  return elevated;
}

// Writes the elevated branch straight into the tree, and treats a broken precondition as a broken
// invariant rather than a returned error. Path and kind aren't compared here, so the caller must
// pass a matching target. No reaccounting runs either, which leaves totals that depend on the
// target to the caller.
void merge_elevated_top_ups(StorageTree& tree, NodeId target, const StorageTree& elevated) {
  // Reading and appending to the same node list would mix old and new nodes, so the source is
  // copied first. The copy has another address, so this recursion goes one level deep.
  if (&tree == &elevated) {
    StorageTree copy = elevated;
    merge_elevated_top_ups(tree, target, copy);
    return;
  }
  StorageNodes& nodes = tree.nodes;
  if (!nodes.contains(target)) stop_on_broken_invariant("a top-up target belongs to its tree");
  const StorageNodes& source = elevated.nodes;
  std::uint32_t source_root = checked_root(elevated);
  std::uint32_t node = to_index(target);

  // The target takes the elevated root's fields in place, keeping its parent and its place
  // in the parent's children.
  NodeWriter::clear_children(nodes, node);
  NodeWriter::clear_hard_link(nodes, node);
  const NodeRecord& from = NodeWriter::record(source, source_root);
  NodeRecord& into = NodeWriter::record(nodes, node);
  into.size = from.size;
  into.kind = from.kind;
  into.flags = from.flags;
  into.risk = from.risk;
  into.own_risk = from.own_risk;
  // Takes only the measured bit from the elevated root and keeps the target's other bits. If the
  // target had it set and the elevated root doesn't, it ends up clear.
  into.bits = static_cast<std::uint8_t>((into.bits & ~NodeRecord::kHasMeasured) |
                                        (from.bits & NodeRecord::kHasMeasured));
  // Through the accessor, as the two lists may share different volume serials.
  NodeWriter::set_identity(nodes, node, source.identity(source_root));
  NodeWriter::set_accounted(nodes, node, source.accounted_size(source_root));
  NodeWriter::set_path(nodes, node, source.path(source_root));
  NodeWriter::set_link_target(nodes, node, source.link_target(source_root));

  // Maps elevated indexes to indexes in this tree, with kNoNode for nodes not copied. With target
  // 5 in a tree of 20 nodes, the elevated root 0 maps to 5, its child 1 to 20 and that child's
  // child 2 to 21.
  std::vector<std::uint32_t> mapped(source.size(), kNoNode);
  mapped[source_root] = node;
  for (std::uint32_t id = 0; id < source.size(); ++id) {
    if (id == source_root || source.kind(id) == NodeKind::unknown_space()) continue;
    std::optional<NodeId> parent = source.parent(id);
    if (!parent) stop_on_broken_invariant("every non-root StorageTree node has a parent");
    // One ascending pass works only if each parent has a smaller id and has been mapped already.
    // This also stops on a child of Unknown Space, which is skipped and so never mapped.
    if (*parent >= id || mapped[*parent] == kNoNode) {
      stop_on_broken_invariant("elevated parents precede their children");
    }
    mapped[id] = NodeWriter::append_copy(nodes, source, id, mapped[*parent]);
  }
}

}  // namespace tallowbee::storage
