// The folders a restricted top-up asks the helper for, within its limit of targets.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tallowbee/backend/elevation.h"

namespace tallowbee::backend {
namespace {

using storage::NodeId;
using storage::NodeKind;
using storage::StorageNodes;

// The number of nodes in each node's subtree, walked without recursion: Linux trees can be
// deeper than the call stack allows.
std::vector<std::uint32_t> subtree_sizes(const storage::StorageTree& tree) {
  const StorageNodes& nodes = tree.nodes;
  std::vector<std::uint32_t> sizes(nodes.size(), 1);
  struct Frame {
    NodeId node;
    StorageNodes::ChildIterator next;
  };
  std::vector<Frame> stack{{tree.root_id, nodes.children(tree.root_id).begin()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == nodes.children(top.node).end()) {
      const NodeId done = top.node;
      stack.pop_back();
      if (!stack.empty()) sizes[stack.back().node] += sizes[done];
      continue;
    }
    const NodeId child = *top.next++;
    stack.push_back({child, nodes.children(child).begin()});
  }
  return sizes;
}

}  // namespace

std::optional<std::vector<NodeId>> top_up_targets(const storage::StorageTree& tree,
                                                  std::size_t limit) {
  const StorageNodes& nodes = tree.nodes;
  std::vector<NodeId> restricted;
  for (NodeId id = 0; id < nodes.size(); ++id) {
    if (nodes.kind(id) == NodeKind::restricted()) restricted.push_back(id);
  }
  if (restricted.size() <= limit) return restricted;

  // For each folder above a Restricted one: how many of its children lead to one. A folder
  // with two or more is the nearest common ancestor of a group, and can stand in for it.
  std::unordered_map<NodeId, std::uint32_t> leading;
  for (NodeId id : restricted) {
    for (auto parent = nodes.parent(id); parent; id = *parent, parent = nodes.parent(id)) {
      const bool seen = leading.contains(*parent);
      ++leading[*parent];
      if (seen) break;
    }
  }
  const std::vector<std::uint32_t> sizes = subtree_sizes(tree);
  std::vector<NodeId> ancestors;
  for (const auto& [id, count] : leading) {
    if (count >= 2 && id != tree.root_id && nodes.kind(id) == NodeKind::folder()) {
      ancestors.push_back(id);
    }
  }
  // Smallest subtrees first, so the helper measures as little as it can beyond the Restricted
  // folders. A folder comes after every ancestor below it, whose groups it then takes whole:
  // it turns its `count` branches into one target.
  std::ranges::sort(ancestors, [&](NodeId a, NodeId b) {
    return sizes[a] != sizes[b] ? sizes[a] < sizes[b] : a < b;
  });
  std::unordered_set<NodeId> chosen;
  std::size_t targets = restricted.size();
  for (NodeId id : ancestors) {
    if (targets <= limit) break;
    chosen.insert(id);
    targets -= leading.at(id) - 1;
  }

  // The outermost of the chosen folders, and the Restricted folders outside them all.
  const auto inside_chosen = [&](NodeId id) {
    for (auto up = nodes.parent(id); up; up = nodes.parent(*up)) {
      if (chosen.contains(*up)) return true;
    }
    return false;
  };
  std::vector<NodeId> cover;
  for (NodeId id : chosen) {
    if (!inside_chosen(id)) cover.push_back(id);
  }
  for (NodeId id : restricted) {
    if (!inside_chosen(id)) cover.push_back(id);
  }
  // Even the root's children cannot hold them within the limit.
  if (cover.size() > limit) return std::nullopt;
  std::ranges::sort(cover);
  return cover;
}

}  // namespace tallowbee::backend
