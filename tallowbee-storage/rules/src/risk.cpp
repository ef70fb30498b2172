/*
 * Gives a Windows path a risk level from lists of exact and subtree rules, and builds those lists
 * from the host's system folders. A single path goes through classify_risk, which scans the lists.
 * RiskRuleIndex holds the same lists as a tree of path components: trail walks down to a folder
 * once, and classify_step then judges one child from that folder's trail. Both routes test in the
 * same order, protected, managed, known location, caution, so a change to the precedence in one
 * must be made in the other. Rules and paths meet only in normalized form, which makes plain text
 * comparison enough.
 */
#include "tallowbee/storage/risk.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "tallowbee/storage/known_locations.h"

namespace tallowbee::storage {
namespace {

// The platform's join: a backslash goes between unless the folder already ends with one.
std::string joined(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.ends_with('\\')) path += '\\';
  path += name;
  return path;
}

// Rules are normalized on the way in, because the matching below compares text byte for byte with
// normalized paths.
void append(std::vector<NormalizedWindowsPath>& list, std::string_view path) {
  list.push_back(normalize_windows_path(path));
}

// A folder the host does not have comes as empty text; as a rule it would match every path
// that begins with a backslash.
void append_folder(std::vector<NormalizedWindowsPath>& list, std::string_view path) {
  if (!path.empty()) append(list, path);
}

// The switch has no default, so a compiler can warn when a new kind is left without a level.
RiskLevel risk_of_known_location(KnownLocationKind kind) {
  switch (kind) {
    case KnownLocationKind::downloads:
      return RiskLevel::Safe;
    case KnownLocationKind::recycleBin:
    case KnownLocationKind::windowsUpdateCache:
    case KnownLocationKind::componentStore:
    case KnownLocationKind::systemRestore:
    case KnownLocationKind::storeApps:
      return RiskLevel::Protected;
    case KnownLocationKind::temporaryFiles:
    case KnownLocationKind::appCache:
      return RiskLevel::Caution;
    case KnownLocationKind::previousWindowsInstallation:
    case KnownLocationKind::oneDrive:
    case KnownLocationKind::cloudSyncFolder:
    case KnownLocationKind::dockerData:
    case KnownLocationKind::wslDistribution:
    case KnownLocationKind::hyperV:
    case KnownLocationKind::virtualMachines:
    case KnownLocationKind::steamLibrary:
    case KnownLocationKind::epicGamesLibrary:
    case KnownLocationKind::xboxGames:
    case KnownLocationKind::deviceBackups:
      return RiskLevel::Managed;
  }
  return RiskLevel::Protected;  // unreachable; the strictest level if it ever were
}

bool equals_any(const std::vector<NormalizedWindowsPath>& list, const NormalizedWindowsPath& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

// Matches the entry itself as well as what lies below it; an empty list matches nothing.
bool within_any(const std::vector<NormalizedWindowsPath>& list, const NormalizedWindowsPath& path) {
  return std::any_of(list.begin(), list.end(), [&](const NormalizedWindowsPath& ancestor) {
    return windows_path_is_within(path, ancestor);
  });
}

void print_list(std::ostream& out, std::string_view name,
                const std::vector<NormalizedWindowsPath>& list) {
  out << ", " << name << ": [";
  for (std::size_t i = 0; i < list.size(); ++i) out << (i ? ", " : "") << list[i];
  out << ']';
}

}  // namespace

// A value outside the table gives empty text instead of a read past its end.
std::string_view wire_text(RiskLevel level) noexcept {
  const auto index = static_cast<std::size_t>(level);
  return index < std::size(kRiskLevelWireTexts) ? kRiskLevelWireTexts[index] : std::string_view{};
}

// The position in the table is taken as the enum value, so the table must keep the order of the
// enumerators. The match is exact, case included; unknown text gives nullopt.
std::optional<RiskLevel> risk_level_from_wire_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < std::size(kRiskLevelWireTexts); ++i)
    if (kRiskLevelWireTexts[i] == text) return static_cast<RiskLevel>(i);
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, RiskLevel level) {
  return out << wire_text(level);
}

std::ostream& operator<<(std::ostream& out, const RiskRules& rules) {
  out << "RiskRules { include_known_locations: "
      << (rules.include_known_locations ? "true" : "false");
  print_list(out, "protected_exact", rules.protected_exact);
  print_list(out, "protected_subtrees", rules.protected_subtrees);
  print_list(out, "managed_exact", rules.managed_exact);
  print_list(out, "managed_subtrees", rules.managed_subtrees);
  print_list(out, "caution_subtrees", rules.caution_subtrees);
  return out << " }";
}

// Drive roots, Program Files folders and host-protected subtrees are not set here; the first two
// are added through the functions below.
SystemLocations system_locations(std::string windows_folder, std::string user_profile_folder,
                                 std::string program_data_folder, std::string install_folder) {
  SystemLocations locations;
  locations.windows_folder = std::move(windows_folder);
  locations.user_profile_folder = std::move(user_profile_folder);
  locations.program_data_folder = std::move(program_data_folder);
  locations.install_folder = std::move(install_folder);
  return locations;
}

// Takes and returns the value so that calls can be chained; each call adds one root and keeps the
// earlier ones.
SystemLocations add_drive_root(SystemLocations locations, std::string_view path) {
  locations.drive_roots.emplace_back(path);
  return locations;
}

SystemLocations add_program_files_folder(SystemLocations locations, std::string_view path) {
  locations.program_files_folders.emplace_back(path);
  return locations;
}

// A folder can stand in two lists on purpose. The program data folder is an exact protected rule
// and a managed subtree: the folder itself comes out Protected, because that is tested first, and
// what it holds comes out Managed. The user profile is only an exact rule, so its contents are
// left to the later tests.
RiskRules default_risk_rules(SystemLocations locations) {
  RiskRules rules;
  append_folder(rules.protected_subtrees, locations.windows_folder);
  append_folder(rules.protected_exact, locations.user_profile_folder);
  append_folder(rules.protected_exact, locations.program_data_folder);
  append_folder(rules.protected_subtrees, locations.install_folder);
  append_folder(rules.managed_subtrees, locations.program_data_folder);
  for (const std::string& folder : locations.program_files_folders) {
    // The check must come before joined, which would turn an empty folder into \WindowsApps, a
    // text append_folder could no longer recognize as empty.
    if (folder.empty()) continue;
    append(rules.protected_exact, folder);
    // Lies inside the managed subtree added next, yet wins, because protected subtrees are tested
    // before managed ones.
    append(rules.protected_subtrees, joined(folder, "WindowsApps"));
    append(rules.managed_subtrees, folder);
  }
  for (const std::string& root : locations.drive_roots) {
    if (root.empty()) continue;
    append(rules.protected_exact, root);
    append(rules.protected_subtrees, joined(root, "$Recycle.Bin"));
    append(rules.protected_subtrees, joined(root, "System Volume Information"));
    append(rules.protected_exact, joined(root, "pagefile.sys"));
    append(rules.protected_exact, joined(root, "hiberfil.sys"));
    append(rules.protected_exact, joined(root, "swapfile.sys"));
  }
  for (const std::string& folder : locations.host_protected_subtrees)
    append_folder(rules.protected_subtrees, folder);
  rules.include_known_locations = true;
  return rules;
}

// Covers this one path and not its contents; those need add_managed_subtree.
RiskRules add_managed_exact(RiskRules rules, std::string_view path) {
  append(rules.managed_exact, path);
  return rules;
}

RiskRules add_managed_subtree(RiskRules rules, std::string_view path) {
  append(rules.managed_subtrees, path);
  return rules;
}

RiskRules add_caution_subtree(RiskRules rules, std::string_view path) {
  append(rules.caution_subtrees, path);
  return rules;
}

// The first match decides, so the order of the tests is the precedence of the rules, whatever the
// depth of the entries. A managed entry deep inside a protected subtree therefore changes nothing.
RiskLevel classify_risk(const RiskRules& rules, const NormalizedWindowsPath& path) {
  if (equals_any(rules.protected_exact, path)) return RiskLevel::Protected;
  if (within_any(rules.protected_subtrees, path)) return RiskLevel::Protected;
  if (equals_any(rules.managed_exact, path)) return RiskLevel::Managed;
  if (within_any(rules.managed_subtrees, path)) return RiskLevel::Managed;
  if (rules.include_known_locations) {
    // A known location ends the search even when its level is Safe: a downloads folder inside a
    // caution subtree is Safe, not Caution.
    if (const auto kind = known_location_kind(path)) return risk_of_known_location(*kind);
  }
  if (within_any(rules.caution_subtrees, path)) return RiskLevel::Caution;
  return RiskLevel::Safe;
}

namespace {

// One bit for each list, because a node can be in several. Program data carries 1 | 8 = 9 under
// the default rules.
constexpr std::uint8_t kProtectedExact = 1;
constexpr std::uint8_t kProtectedSubtree = 2;
constexpr std::uint8_t kManagedExact = 4;
constexpr std::uint8_t kManagedSubtree = 8;
constexpr std::uint8_t kCautionSubtree = 16;
// The marks that pass down to everything below a node; exact marks hold for the node alone.
constexpr std::uint8_t kSubtreeMarks = kProtectedSubtree | kManagedSubtree | kCautionSubtree;
// The same value as the trail's off-rules marker, so the result of child can be stored in
// rule_node unchanged.
constexpr std::uint32_t kNoChild = RiskTrail::kOffRules;

}  // namespace

RiskRuleIndex::RiskRuleIndex(const RiskRules& rules)
    : include_known_locations_(rules.include_known_locations) {
  // Node 0 is the root above all first components. It must exist before add_entries, which starts
  // each descent there.
  nodes_.push_back(Node{{}, kNoChild, kNoChild, 0});
  add_entries(rules.protected_exact, kProtectedExact);
  add_entries(rules.protected_subtrees, kProtectedSubtree);
  add_entries(rules.managed_exact, kManagedExact);
  add_entries(rules.managed_subtrees, kManagedSubtree);
  add_entries(rules.caution_subtrees, kCautionSubtree);
}

// The entries are split at every backslash, empty pieces kept, so that a path lies within an
// entry exactly when the entry's pieces begin its own.
void RiskRuleIndex::add_entries(const std::vector<NormalizedWindowsPath>& list, std::uint8_t mark) {
  // For c:\windows\temp the walk makes or reuses the nodes c:, windows and temp and marks only
  // temp. The nodes on the way stay unmarked unless another entry ends there.
  for (const NormalizedWindowsPath& entry : list) {
    const std::string_view text = entry.text();
    std::uint32_t node = 0;
    for (std::size_t start = 0;;) {
      // The minimum turns "not found" into the end of the text, so the last piece takes the same
      // route as the others.
      const std::size_t end = std::min(text.find('\\', start), text.size());
      node = add_child(node, text.substr(start, end - start));
      if (end == text.size()) break;
      start = end + 1;
    }
    // Or-ed in, so a folder already marked from another list keeps that mark.
    nodes_[node].marks |= mark;
  }
}

std::uint32_t RiskRuleIndex::child(std::uint32_t node, std::string_view component) const {
  for (std::uint32_t c = nodes_[node].first_child; c != kNoChild; c = nodes_[c].next_sibling) {
    if (nodes_[c].component == component) return c;
  }
  return kNoChild;
}

// Siblings stay unique because an existing child is reused. Nodes refer to each other by index,
// since push_back may move the whole array; a reference to a node held across it could dangle.
std::uint32_t RiskRuleIndex::add_child(std::uint32_t node, std::string_view component) {
  if (std::uint32_t existing = child(node, component); existing != kNoChild) return existing;
  const auto added = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{std::string(component), kNoChild, nodes_[node].first_child, 0});
  nodes_[node].first_child = added;
  return added;
}

// Gathers what classify_step needs to know about a folder: the subtree marks met on the way down,
// the node reached and the known-location state.
RiskTrail RiskRuleIndex::trail(const NormalizedWindowsPath& folder) const {
  RiskTrail trail;
  if (include_known_locations_) trail.known = known_location_trail(folder);
  // Without a root node there is nothing to descend from, and child would index an empty array.
  if (nodes_.empty()) return trail;
  const std::string_view text = folder.text();
  std::uint32_t node = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(text.find('\\', start), text.size());
    node = child(node, text.substr(start, end - start));
    // No rule goes deeper along this path, but the marks gathered so far still hold. With a
    // protected subtree c:\windows, the folder c:\windows\temp\x leaves the tree at temp with
    // within = 2.
    if (node == kNoChild) break;
    trail.within |= nodes_[node].marks & kSubtreeMarks;
    if (end == text.size()) break;
    start = end + 1;
  }
  trail.rule_node = node;
  return trail;
}

// Judges the entry named component directly inside folder, and fills below, if given, for the next
// step down. The component must be one name in normalized form, since child compares it as it
// stands.
RiskLevel RiskRuleIndex::classify_step(const RiskTrail& folder, std::string_view component,
                                       RiskTrail* below) const {
  std::uint32_t node = kNoChild;
  std::uint8_t marks = 0;
  if (folder.rule_node != kNoChild) {
    node = child(folder.rule_node, component);
    if (node != kNoChild) marks = nodes_[node].marks;
  }
  // A path lies within a subtree entry when its folder does or when it is the entry itself.
  const std::uint8_t within = folder.within | (marks & kSubtreeMarks);
  // A protected or managed subtree outranks known locations here and at every depth below, so
  // their step can be skipped. A caution subtree does not, and an exact mark says nothing about
  // the children.
  const bool fixed = (within & (kProtectedSubtree | kManagedSubtree)) != 0;
  // Must not be the same object as folder: known is cleared here, before folder.known is read
  // further down.
  if (below != nullptr) {
    below->rule_node = node;
    below->within = within;
    below->known = KnownLocationTrail{};  // unread below a protected or managed subtree
  }

  std::optional<KnownLocationKind> kind;
  if (include_known_locations_ && !fixed) {
    const KnownLocationStep step = known_location_step(folder.known, component);
    kind = step.kind;
    if (below != nullptr) below->known = step.trail;
  }
  if ((marks & kProtectedExact) != 0 || (within & kProtectedSubtree) != 0) {
    return RiskLevel::Protected;
  }
  if ((marks & kManagedExact) != 0 || (within & kManagedSubtree) != 0) return RiskLevel::Managed;
  if (kind) return risk_of_known_location(*kind);
  if ((within & kCautionSubtree) != 0) return RiskLevel::Caution;
  return RiskLevel::Safe;
}

// Normalizes and scans all the lists on each call; for walking a folder tree the index avoids
// both.
RiskLevel risk_of_path(const RiskRules& rules, std::string_view path) {
  return classify_risk(rules, normalize_windows_path(path));
}

RiskLevel risk_of_path(const RiskRules& rules, std::u16string_view path) {
  return classify_risk(rules, normalize_windows_path(path));
}

}  // namespace tallowbee::storage
