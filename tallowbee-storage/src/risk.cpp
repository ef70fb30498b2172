/*
 * Grades a Windows path by how risky it is to touch, using lists of exact paths and subtrees.
 * default_risk_rules builds the lists from the folders gathered in a SystemLocations, and the add_
 * functions extend either value by taking it and handing it back. risk_of_path normalizes its text
 * and passes it to classify_risk, where the first matching rule decides, from the strictest lists
 * to the mildest. Rule paths go through the same normalization when they are added, so both sides
 * compare in one form.
 */
#include "tallowbee/storage/risk.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "tallowbee/storage/known_locations.h"

namespace tallowbee::storage {
namespace {

// Indexed by the numeric value of RiskLevel: wire_text reads by level and
// risk_level_from_wire_text casts the index back, so the order here must follow the enum.
constexpr std::string_view kRiskWireTexts[] = {"safe", "caution", "managed", "protected"};

// The platform's join: a backslash goes between unless the folder already ends with one.
std::string joined(std::string_view folder, std::string_view name) {
  // "C:\" and "pagefile.sys" give "C:\pagefile.sys", with no doubled backslash. An empty folder
  // would give a path that starts with a backslash, so default_risk_rules skips those before
  // joining.
  std::string path(folder);
  if (!path.ends_with('\\')) path += '\\';
  path += name;
  return path;
}

void append(std::vector<NormalizedWindowsPath>& list, std::string_view path) {
  list.push_back(normalize_windows_path(path));
}

// A folder the host does not have comes as empty text; as a rule it would match every path
// that begins with a backslash.
void append_folder(std::vector<NormalizedWindowsPath>& list, std::string_view path) {
  if (!path.empty()) append(list, path);
}

RiskLevel risk_of_known_location(KnownLocationKind kind) {
  // There is no default label, so a compiler that checks enum switches can point out a new kind
  // that has no level yet.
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

// Matches the listed path itself and nothing below it, which lets a folder be stricter than its
// contents.
bool equals_any(const std::vector<NormalizedWindowsPath>& list, const NormalizedWindowsPath& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

bool within_any(const std::vector<NormalizedWindowsPath>& list, const NormalizedWindowsPath& path) {
  return std::any_of(list.begin(), list.end(), [&](const NormalizedWindowsPath& ancestor) {
    return windows_path_is_within(path, ancestor);
  });
}

void print_list(std::ostream& out, std::string_view name,
                const std::vector<NormalizedWindowsPath>& list) {
  // Starts with a comma, so it has to follow a field already printed.
  out << ", " << name << ": [";
  for (std::size_t i = 0; i < list.size(); ++i) out << (i ? ", " : "") << list[i];
  out << ']';
}

}  // namespace

std::string_view wire_text(RiskLevel level) noexcept {
  const auto index = static_cast<std::size_t>(level);
  // A value outside the table gives an empty text instead of a read past its end.
  return index < std::size(kRiskWireTexts) ? kRiskWireTexts[index] : std::string_view{};
}

// The match is exact, case included: "managed" gives Managed, while "Managed" or an empty text
// gives no level.
std::optional<RiskLevel> risk_level_from_wire_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < std::size(kRiskWireTexts); ++i)
    if (kRiskWireTexts[i] == text) return static_cast<RiskLevel>(i);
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

// Any of the four texts may be empty for a folder the host lacks; default_risk_rules then makes no
// rule from it. Drive roots and program folders are added one by one afterwards.
SystemLocations system_locations(std::string windows_folder, std::string user_profile_folder,
                                 std::string program_data_folder, std::string install_folder) {
  SystemLocations locations;
  locations.windows_folder = std::move(windows_folder);
  locations.user_profile_folder = std::move(user_profile_folder);
  locations.program_data_folder = std::move(program_data_folder);
  locations.install_folder = std::move(install_folder);
  return locations;
}

SystemLocations add_drive_root(SystemLocations locations, std::string_view path) {
  locations.drive_roots.emplace_back(path);
  return locations;
}

SystemLocations add_program_files_folder(SystemLocations locations, std::string_view path) {
  locations.program_files_folders.emplace_back(path);
  return locations;
}

RiskRules default_risk_rules(SystemLocations locations) {
  RiskRules rules;
  append_folder(rules.protected_subtrees, locations.windows_folder);
  append_folder(rules.protected_exact, locations.user_profile_folder);
  // The same folder also goes into managed_subtrees below. Exact protected rules are tried first,
  // so the folder itself is Protected while ordinary contents are Managed.
  append_folder(rules.protected_exact, locations.program_data_folder);
  append_folder(rules.protected_subtrees, locations.install_folder);
  append_folder(rules.managed_subtrees, locations.program_data_folder);
  for (const std::string& folder : locations.program_files_folders) {
    if (folder.empty()) continue;
    append(rules.protected_exact, folder);
    // Lies inside the managed subtree added next, but stays Protected because classify_risk tries
    // the protected lists before the managed ones.
    append(rules.protected_subtrees, joined(folder, "WindowsApps"));
    append(rules.managed_subtrees, folder);
  }
  for (const std::string& root : locations.drive_roots) {
    if (root.empty()) continue;
    // Exact only: as a subtree rule the root would make everything on the drive Protected.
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

RiskRules add_managed_exact(RiskRules rules, std::string_view path) {
  append(rules.managed_exact, path);
  return rules;
}

RiskRules add_managed_subtree(RiskRules rules, std::string_view path) {
  append(rules.managed_subtrees, path);
  return rules;
}

// Caution rules are consulted last, so this cannot lower or raise a path that a protected or
// managed rule or a known location already decides.
RiskRules add_caution_subtree(RiskRules rules, std::string_view path) {
  append(rules.caution_subtrees, path);
  return rules;
}

// The order of the tests is the precedence of the rules. With "C:\Program Files" as a program
// folder, that path is Protected by the exact list, an "App" folder in it is Managed by the
// subtree, and anything below its "WindowsApps" is Protected again.
RiskLevel classify_risk(const RiskRules& rules, const NormalizedWindowsPath& path) {
  if (equals_any(rules.protected_exact, path)) return RiskLevel::Protected;
  if (within_any(rules.protected_subtrees, path)) return RiskLevel::Protected;
  if (equals_any(rules.managed_exact, path)) return RiskLevel::Managed;
  if (within_any(rules.managed_subtrees, path)) return RiskLevel::Managed;
  if (rules.include_known_locations) {
    // A known location settles the level even when it is milder than a later rule: a path
    // recognized as downloads is Safe although a caution subtree may contain it.
    if (const auto kind = known_location_kind(path)) return risk_of_known_location(*kind);
  }
  if (within_any(rules.caution_subtrees, path)) return RiskLevel::Caution;
  return RiskLevel::Safe;
}

RiskLevel risk_of_path(const RiskRules& rules, std::string_view path) {
  return classify_risk(rules, normalize_windows_path(path));
}

// Both text forms normalize to the same path type, so they share one set of rules and one order of
// tests.
RiskLevel risk_of_path(const RiskRules& rules, std::u16string_view path) {
  return classify_risk(rules, normalize_windows_path(path));
}

}  // namespace tallowbee::storage
