// The debug forms of the tree's values, as tests and failure messages print them.
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tallowbee/storage/tree.h"

namespace tallowbee::storage {

namespace {

// Writes None for an empty value and otherwise wraps the value's own operator<< output, so an
// optional size of 5 and 8 bytes prints Some(StorageSize { logical_bytes: 5, size_on_disk_bytes: 8
// }). Text and node ids have their own helpers below, since plain streaming would drop the quotes
// or the NodeId wrapper.
template <typename T>
void print_optional(std::ostream& out, const std::optional<T>& value) {
  if (!value) {
    out << "None";
    return;
  }
  out << "Some(" << *value << ")";
}

// The surrounding quotes keep an empty text, or one with spaces at its ends, visible in a failure
// message.
void print_text(std::ostream& out, std::string_view text) {
  out << '"';
  for (char c : text) {
    // A backslash goes before each quote and each backslash, so a quote inside the text can't be
    // taken for the closing one: C:\Temp prints as "C:\\Temp". Other characters, line breaks
    // included, pass through unchanged.
    if (c == '"' || c == '\\') out << '\\';
    out << c;
  }
  out << '"';
}

// Kept apart from print_optional, which would stream the string bare. A missing text prints None,
// while a text that reads None prints Some("None").
void print_optional_text(std::ostream& out, const std::optional<std::string>& text) {
  if (!text) {
    out << "None";
    return;
  }
  out << "Some(";
  print_text(out, *text);
  out << ")";
}

// An id streams as a bare number, so the wrapper is added here, and the printers below call this
// wherever they show an id.
void print_node_id(std::ostream& out, NodeId id) {
  out << "NodeId(" << id << ")";
}

// A missing node prints None and stays distinct from node 0, which prints Some(NodeId(0)).
void print_optional_node_id(std::ostream& out, const std::optional<NodeId>& id) {
  if (!id) {
    out << "None";
    return;
  }
  out << "Some(";
  print_node_id(out, *id);
  out << ")";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const StorageSize& size) {
  return out << "StorageSize { logical_bytes: " << size.logical_bytes
             << ", size_on_disk_bytes: " << size.size_on_disk_bytes << " }";
}

std::ostream& operator<<(std::ostream& out, const EntryFlags& flags) {
  // The cast makes the bits print as a number even if they are held in a byte type, which a stream
  // would write as a character.
  return out << "EntryFlags(" << static_cast<unsigned>(flags.bits()) << ")";
}

std::ostream& operator<<(std::ostream& out, const FileIdentity& identity) {
  out << "FileIdentity { volume_serial: " << identity.volume_serial << ", file_id: [";
  for (std::size_t i = 0; i < identity.file_id.size(); ++i) {
    // The separator goes before each element except the first, so no comma trails. The cast prints
    // a byte as its number, 65 rather than the letter A.
    out << (i == 0 ? "" : ", ") << static_cast<unsigned>(identity.file_id[i]);
  }
  return out << "] }";
}

std::ostream& operator<<(std::ostream& out, const HardLinkInfo& info) {
  out << "HardLinkInfo { owner: ";
  print_node_id(out, info.owner);
  return out << ", paths_seen: " << info.paths_seen << " }";
}

// The switch has no default label, so a compiler can warn when a new enumerator has no name here.
// A value outside the listed ones prints nothing.
std::ostream& operator<<(std::ostream& out, NameSurrogateKind kind) {
  switch (kind) {
    case NameSurrogateKind::SymbolicLink:
      return out << "SymbolicLink";
    case NameSurrogateKind::Junction:
      return out << "Junction";
    case NameSurrogateKind::VolumeMountPoint:
      return out << "VolumeMountPoint";
    case NameSurrogateKind::Other:
      return out << "Other";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const NodeKind& kind) {
  switch (kind.variant()) {
    case NodeKind::Variant::Drive:
      return out << "Drive";
    case NodeKind::Variant::Folder:
      return out << "Folder";
    case NodeKind::Variant::File:
      return out << "File";
    case NodeKind::Variant::Restricted:
      return out << "Restricted";
    case NodeKind::Variant::NameSurrogate:
      // The surrogate kind is dereferenced only under this variant, so a node of this variant must
      // carry one. A junction prints as NameSurrogate(Junction).
      return out << "NameSurrogate(" << *kind.surrogate_kind() << ")";
    case NodeKind::Variant::UnknownSpace:
      return out << "UnknownSpace";
  }
  return out;
}

// Goes through operator<< so that both forms give the same text. ElevatedMergeError::message()
// uses it to name the two kinds in a mismatch.
std::string debug_string(const NodeKind& kind) {
  std::ostringstream out;
  out << kind;
  return out.str();
}

std::ostream& operator<<(std::ostream& out, FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::Ntfs:
      return out << "Ntfs";
    case FileSystemKind::ReFs:
      return out << "ReFs";
    case FileSystemKind::Fat32:
      return out << "Fat32";
    case FileSystemKind::ExFat:
      return out << "ExFat";
    case FileSystemKind::Other:
      return out << "Other";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, ApproximationReason reason) {
  switch (reason) {
    case ApproximationReason::ReFsBlockCloning:
      return out << "ReFsBlockCloning";
    case ApproximationReason::DeduplicatedContent:
      return out << "DeduplicatedContent";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const VolumeUsage& usage) {
  return out << "VolumeUsage { used_bytes: " << usage.used_bytes
             << ", file_system: " << usage.file_system << " }";
}

// Prints everything on one line in a fixed order, so reordering or respelling a field changes the
// text that tests see. The node's own id isn't printed; within a printed StorageTree it is the
// node's position in the nodes list, counted from 0.
std::ostream& operator<<(std::ostream& out, const StorageNode& node) {
  out << "StorageNode { parent: ";
  print_optional_node_id(out, node.parent);
  out << ", path: ";
  print_text(out, node.path);
  out << ", kind: " << node.kind << ", children: [";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i != 0) out << ", ";
    print_node_id(out, node.children[i]);
  }
  out << "], measured_size: ";
  print_optional(out, node.measured_size);
  out << ", accounted_size: " << node.accounted_size << ", flags: " << node.flags
      << ", risk: " << node.risk << ", own_risk: " << node.own_risk << ", identity: ";
  print_optional(out, node.identity);
  out << ", hard_link: ";
  print_optional(out, node.hard_link);
  out << ", link_target: ";
  print_optional_text(out, node.link_target);
  return out << " }";
}

std::ostream& operator<<(std::ostream& out, const StorageTree& tree) {
  out << "StorageTree { root_id: ";
  print_node_id(out, tree.root_id);
  out << ", nodes: [";
  // Ids are the indexes of the node list, so counting up from 0 reaches each node in stored order.
  // The output is flat, and the nesting shows only in the parent and children fields.
  for (NodeId id = 0; id < tree.nodes.size(); ++id) {
    out << (id == 0 ? "" : ", ") << tree.nodes.node(id);
  }
  out << "], unknown_space_id: ";
  print_optional_node_id(out, tree.unknown_space_id);
  out << ", restricted_count: " << tree.restricted_count << ", volume_used_bytes: ";
  print_optional(out, tree.volume_used_bytes);
  out << ", file_system: ";
  print_optional(out, tree.file_system);
  out << ", approximation_reasons: [";
  for (std::size_t i = 0; i < tree.approximation_reasons.size(); ++i) {
    out << (i == 0 ? "" : ", ") << tree.approximation_reasons[i];
  }
  // The words are spelled out because a stream writes a bool as 1 or 0 unless boolalpha is set.
  out << "], includes_administrator_measurements: "
      << (tree.includes_administrator_measurements ? "true" : "false")
      << ", risk_rules: " << tree.risk_rules << " }";
  return out;
}

// Kinds that concern a node leave the switch with an open parenthesis, and the shared lines after
// it add the id and close it: SizeOverflow at node 4 prints SizeOverflow(NodeId(4)).
std::ostream& operator<<(std::ostream& out, const StorageTreeBuildError& error) {
  switch (error.kind()) {
    case StorageTreeBuildError::Kind::UnknownParent:
      out << "UnknownParent(";
      break;
    case StorageTreeBuildError::Kind::ParentCannotHaveChildren:
      out << "ParentCannotHaveChildren(";
      break;
    // Returns at once, because this kind names no node and must not get the id and closing
    // parenthesis added below.
    case StorageTreeBuildError::Kind::VolumeUsageRequiresDrive:
      return out << "VolumeUsageRequiresDrive";
    case StorageTreeBuildError::Kind::SizeOverflow:
      out << "SizeOverflow(";
      break;
  }
  print_node_id(out, error.node());
  return out << ")";
}

std::ostream& operator<<(std::ostream& out, const StorageTreeError& error) {
  switch (error.kind()) {
    case StorageTreeError::Kind::UnknownTarget:
      out << "UnknownTarget(";
      print_node_id(out, error.node());
      return out << ")";
    case StorageTreeError::Kind::NotAContainer:
      out << "NotAContainer(";
      print_node_id(out, error.node());
      return out << ")";
    case StorageTreeError::Kind::PathMismatch:
      return out << "PathMismatch";
    case StorageTreeError::Kind::RootKindMismatch:
      return out << "RootKindMismatch";
    // The inner error exists for this kind and is printed by the operator above, which gives
    // nested text such as Build(SizeOverflow(NodeId(4))).
    case StorageTreeError::Kind::Build:
      return out << "Build(" << *error.build_error() << ")";
  }
  return out;
}

// Unlike the two error printers above, this one streams the display text, so rewording a message
// changes the debug form too.
std::ostream& operator<<(std::ostream& out, const ElevatedMergeError& error) {
  return out << error.message();
}

}  // namespace tallowbee::storage
