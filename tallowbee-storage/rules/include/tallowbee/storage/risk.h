// How much the user should hesitate before deleting a path. A RiskRules set lists protected,
// managed and caution paths; default_risk_rules builds the standard set from the machine's
// folders (SystemLocations), callers extend it with the builders, and classify_risk applies it.
// Every entry is normalized when added. A rule set is built once and then only read.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/storage/known_locations.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::storage {

// Ordered: a subtree's level is the highest level in it.
enum class RiskLevel : std::uint8_t {
  Safe = 0,
  Caution = 1,
  Managed = 2,
  Protected = 3,
};

// The level's wire text, by level: the command contract writes and reads these.
inline constexpr std::array<std::string_view, 4> kRiskLevelWireTexts = {"safe", "caution",
                                                                         "managed", "protected"};

std::string_view wire_text(RiskLevel level) noexcept;
std::optional<RiskLevel> risk_level_from_wire_text(std::string_view text) noexcept;
std::ostream& operator<<(std::ostream& out, RiskLevel level);

struct RiskRules {
  bool include_known_locations = false;
  std::vector<NormalizedWindowsPath> protected_exact;
  std::vector<NormalizedWindowsPath> protected_subtrees;
  std::vector<NormalizedWindowsPath> managed_exact;
  std::vector<NormalizedWindowsPath> managed_subtrees;
  std::vector<NormalizedWindowsPath> caution_subtrees;

  friend bool operator==(const RiskRules&, const RiskRules&) = default;
};

// Debug form: RiskRules { include_known_locations: ..., protected_exact: [...], ... }.
std::ostream& operator<<(std::ostream& out, const RiskRules& rules);

// The machine's folders as the system gives them, normalized only when the rules are built.
// An empty text names no folder (one the host does not have) and adds no rule.
struct SystemLocations {
  std::vector<std::string> drive_roots;  // each with its trailing backslash: C:\ .
  std::string windows_folder;
  std::string user_profile_folder;
  std::string program_data_folder;
  std::string install_folder;
  std::vector<std::string> program_files_folders;
  // The host's own system folders (on Linux C:\usr, C:\etc, ...); protected after all else.
  std::vector<std::string> host_protected_subtrees;
};

SystemLocations system_locations(std::string windows_folder, std::string user_profile_folder,
                                 std::string program_data_folder, std::string install_folder);
SystemLocations add_drive_root(SystemLocations locations, std::string_view path);
SystemLocations add_program_files_folder(SystemLocations locations, std::string_view path);

RiskRules default_risk_rules(SystemLocations locations);

RiskRules add_managed_exact(RiskRules rules, std::string_view path);
RiskRules add_managed_subtree(RiskRules rules, std::string_view path);
RiskRules add_caution_subtree(RiskRules rules, std::string_view path);

RiskLevel classify_risk(const RiskRules& rules, const NormalizedWindowsPath& path);

// Normalizes any path first.
RiskLevel risk_of_path(const RiskRules& rules, std::string_view path);
RiskLevel risk_of_path(const RiskRules& rules, std::u16string_view path);

// What a rule set still says about the paths below one folder: the subtree entries that hold
// the folder, its place among the paths of the rule entries (only entries below it can still
// match), and its known-location trail.
struct RiskTrail {
  static constexpr std::uint32_t kOffRules = 0xFFFFFFFFu;

  KnownLocationTrail known;
  std::uint32_t rule_node = kOffRules;  // no rule entry lies at or below the folder
  std::uint8_t within = 0;              // RiskRuleIndex's subtree marks

  friend bool operator==(const RiskTrail&, const RiskTrail&) = default;
};

// A rule set prepared for classifying a tree's paths one by one, each folder before what lies
// below it: the rule entries' paths form a tree of components, and a path one component below
// a folder is classified from the folder's trail and that component alone, with the level
// classify_risk gives the whole path. Made once per rule set; only read afterwards.
class RiskRuleIndex {
 public:
  RiskRuleIndex() = default;  // the empty rule set
  explicit RiskRuleIndex(const RiskRules& rules);

  // The trail of any normalized path.
  RiskTrail trail(const NormalizedWindowsPath& folder) const;

  // The level of the path one component below a folder with trail `folder`: the folder's
  // text, a backslash and `component`, itself a normalized path (so the folder is neither the
  // empty path nor a lone UNC marker). `component` is not empty, holds no backslash and does
  // not end with ":". When `below` is given, it receives that path's own trail.
  RiskLevel classify_step(const RiskTrail& folder, std::string_view component,
                          RiskTrail* below) const;

 private:
  struct Node {
    std::string component;
    std::uint32_t first_child;
    std::uint32_t next_sibling;
    std::uint8_t marks;  // the lists holding the node's path as an entry
  };

  std::uint32_t child(std::uint32_t node, std::string_view component) const;
  std::uint32_t add_child(std::uint32_t node, std::string_view component);
  void add_entries(const std::vector<NormalizedWindowsPath>& list, std::uint8_t mark);

  std::vector<Node> nodes_;  // node 0 is the path before its first component
  bool include_known_locations_ = false;
};

}  // namespace tallowbee::storage
