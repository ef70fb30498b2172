// The values one node of a storage tree is described by: its id, its two sizes, its flags,
// its file identity and hard-link record, and its kind. Plain values, shared by the tree
// (tree.h), its arena and everything that reads a node.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace tallowbee::storage {

// Index of a node in its tree; the root of every tree built here is 0.
using NodeId = std::uint64_t;

struct StorageSize {
  std::uint64_t logical_bytes = 0;
  std::uint64_t size_on_disk_bytes = 0;

  friend bool operator==(const StorageSize&, const StorageSize&) = default;
};

// One byte of independent bits; bits above 8 are never kept.
class EntryFlags {
 public:
  static constexpr std::uint8_t kCloudOnly = 1;
  static constexpr std::uint8_t kCompressed = 2;
  static constexpr std::uint8_t kSparse = 4;
  static constexpr std::uint8_t kDeduplicated = 8;

  constexpr EntryFlags() = default;
  constexpr explicit EntryFlags(std::uint8_t bits) : bits_(bits & 0x0F) {}

  constexpr std::uint8_t bits() const { return bits_; }
  constexpr bool cloud_only() const { return (bits_ & kCloudOnly) != 0; }
  constexpr bool compressed() const { return (bits_ & kCompressed) != 0; }
  constexpr bool sparse() const { return (bits_ & kSparse) != 0; }
  constexpr bool deduplicated() const { return (bits_ & kDeduplicated) != 0; }

  friend bool operator==(const EntryFlags&, const EntryFlags&) = default;

 private:
  std::uint8_t bits_ = 0;
};

// Two entries with one identity are hard links of one file.
struct FileIdentity {
  std::uint64_t volume_serial = 0;
  std::array<std::uint8_t, 16> file_id{};

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::uint64_t hash_file_identity(const FileIdentity& identity) noexcept;

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& identity) const noexcept {
    return static_cast<std::size_t>(hash_file_identity(identity));
  }
};

struct HardLinkInfo {
  NodeId owner = 0;              // the member whose size is counted
  std::uint64_t paths_seen = 0;  // member paths found so far

  friend bool operator==(const HardLinkInfo&, const HardLinkInfo&) = default;
};

enum class NameSurrogateKind : std::uint8_t { SymbolicLink, Junction, VolumeMountPoint, Other };

class NodeKind {
 public:
  enum class Variant : std::uint8_t {
    Drive,
    Folder,
    File,
    Restricted,
    NameSurrogate,
    UnknownSpace
  };

  static constexpr NodeKind drive() { return NodeKind(Variant::Drive); }
  static constexpr NodeKind folder() { return NodeKind(Variant::Folder); }
  static constexpr NodeKind file() { return NodeKind(Variant::File); }
  static constexpr NodeKind restricted() { return NodeKind(Variant::Restricted); }
  static constexpr NodeKind unknown_space() { return NodeKind(Variant::UnknownSpace); }
  static constexpr NodeKind name_surrogate(NameSurrogateKind kind) {
    return NodeKind(Variant::NameSurrogate, kind);
  }

  constexpr Variant variant() const { return variant_; }
  // The inner kind of a name surrogate; none for every other variant.
  constexpr std::optional<NameSurrogateKind> surrogate_kind() const {
    if (variant_ != Variant::NameSurrogate) return std::nullopt;
    return surrogate_;
  }
  // Only drives and folders receive entries while a tree is built.
  constexpr bool holds_entries() const {
    return variant_ == Variant::Drive || variant_ == Variant::Folder;
  }

  friend constexpr bool operator==(const NodeKind& a, const NodeKind& b) {
    if (a.variant_ != b.variant_) return false;
    return a.variant_ != Variant::NameSurrogate || a.surrogate_ == b.surrogate_;
  }

 private:
  constexpr explicit NodeKind(Variant variant,
                              NameSurrogateKind surrogate = NameSurrogateKind::SymbolicLink)
      : variant_(variant), surrogate_(surrogate) {}

  Variant variant_;
  NameSurrogateKind surrogate_;
};


// Debug forms.
std::ostream& operator<<(std::ostream& out, const StorageSize& size);
std::ostream& operator<<(std::ostream& out, const EntryFlags& flags);
std::ostream& operator<<(std::ostream& out, const FileIdentity& identity);
std::ostream& operator<<(std::ostream& out, const HardLinkInfo& info);
std::ostream& operator<<(std::ostream& out, NameSurrogateKind kind);
std::ostream& operator<<(std::ostream& out, const NodeKind& kind);
std::string debug_string(const NodeKind& kind);

}  // namespace tallowbee::storage

template <>
struct std::hash<tallowbee::storage::FileIdentity> : tallowbee::storage::FileIdentityHash {};
