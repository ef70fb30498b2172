// The display texts of the tree's errors.
#include <string>

#include "tallowbee/storage/tree.h"

namespace tallowbee::storage {

// Picks the text by kind and adds the node's number where the kind concerns a node: SizeOverflow
// at node 4 gives "size overflow at node 4".
std::string StorageTreeBuildError::message() const {
  switch (kind_) {
    case Kind::UnknownParent:
      return "node " + std::to_string(node_) + " does not exist";
    case Kind::ParentCannotHaveChildren:
      return "node " + std::to_string(node_) + " cannot have children";
    case Kind::VolumeUsageRequiresDrive:
      return "volume usage can only be applied to a Drive scan";
    case Kind::SizeOverflow:
      return "size overflow at node " + std::to_string(node_);
  }
  // Reached only if the kind is none of the listed values; the text is then empty.
  return {};
}

std::string StorageTreeError::message() const {
  switch (kind_) {
    case Kind::UnknownTarget:
      return "node " + std::to_string(node_) + " does not exist";
    case Kind::NotAContainer:
      return "node " + std::to_string(node_) + " is not a container";
    case Kind::PathMismatch:
      return "replacement root path does not match target";
    case Kind::RootKindMismatch:
      return "replacement root kind does not match target";
    case Kind::Build:
      // The inner text is passed on without a prefix, so it reads the same as the build error on
      // its own. The debug form, in contrast, wraps it in Build(...).
      return build_->message();
  }
  return {};
}

// Moves in the path that message() appends for this kind. The factories below follow the same
// pattern: each fills exactly the fields that message() reads for its kind, so a new kind needs
// both a factory and a case there.
ElevatedMergeError ElevatedMergeError::result_repeated(std::string path) {
  ElevatedMergeError error(Kind::ResultRepeated);
  error.path_ = std::move(path);
  return error;
}

ElevatedMergeError ElevatedMergeError::result_not_restricted(std::string path) {
  ElevatedMergeError error(Kind::ResultNotRestricted);
  error.path_ = std::move(path);
  return error;
}

// The existing root goes into path_ and the elevated one into elevated_path_, while message()
// names the elevated root first. With existing C: and elevated D: the text is "elevated root D:
// does not match C:".
ElevatedMergeError ElevatedMergeError::elevated_root_mismatch(std::string existing_root,
                                                              std::string elevated_root) {
  ElevatedMergeError error(Kind::ElevatedRootMismatch);
  error.path_ = std::move(existing_root);
  error.elevated_path_ = std::move(elevated_root);
  return error;
}

// Both kinds must be set, because message() dereferences both. An existing Folder and an elevated
// File give "elevated root kind File does not match Folder".
ElevatedMergeError ElevatedMergeError::elevated_root_kind_mismatch(NodeKind existing,
                                                                   NodeKind elevated) {
  ElevatedMergeError error(Kind::ElevatedRootKindMismatch);
  error.existing_kind_ = existing;
  error.elevated_kind_ = elevated;
  return error;
}

ElevatedMergeError ElevatedMergeError::top_up_root_not_folder(std::string path) {
  ElevatedMergeError error(Kind::TopUpRootNotFolder);
  error.path_ = std::move(path);
  return error;
}

// Needs no fields, as the text for this kind is fixed.
ElevatedMergeError ElevatedMergeError::unknown_space_not_final() {
  return ElevatedMergeError(Kind::UnknownSpaceNotFinal);
}

// Keeps the whole inner error, so message() can hand the wording over to it.
ElevatedMergeError ElevatedMergeError::build(StorageTreeBuildError inner) {
  ElevatedMergeError error(Kind::Build);
  error.build_ = inner;
  return error;
}

std::string ElevatedMergeError::message() const {
  switch (kind_) {
    case Kind::ResultRepeated:
      return "elevated result repeated " + path_;
    case Kind::ResultNotRestricted:
      return "elevated result does not match a Restricted path: " + path_;
    case Kind::ElevatedRootMismatch:
      return "elevated root " + elevated_path_ + " does not match " + path_;
    case Kind::ElevatedRootKindMismatch:
      return "elevated root kind " + debug_string(*elevated_kind_) + " does not match " +
             debug_string(*existing_kind_);
    case Kind::TopUpRootNotFolder:
      return "elevated top-up root must be a folder: " + path_;
    case Kind::UnknownSpaceNotFinal:
      return "Unknown Space is not the final node in the Scan";
    case Kind::Build:
      return build_->message();
  }
  return {};
}

}  // namespace tallowbee::storage
