/*
 * Gathers the machine's folders and turns them into the storage risk rules. system_risk_rules asks
 * a LocationHost for the known folders, the program's path, volume roots and protected subtrees,
 * and passes one locations value through the storage helpers, each taking it by move and handing
 * it back. HostLocations is the host backed by the platform layer; another one can be passed in,
 * since the rules are built through the interface alone.
 */
#include "tallowbee/backend/risk_rules.h"

#include <algorithm>

#include "tallowbee/platform/host_folders.h"
#include "tallowbee/platform/item_identity.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::backend {
namespace {

class HostLocations final : public LocationHost {
 public:
  std::expected<std::string, platform::HostError> known_folder(KnownFolder folder) const override {
    // Other folder kinds give an empty string as a success, so system_risk_rules goes on with an
    // empty entry instead of stopping with an error.
    if (folder != KnownFolder::Profile) return std::string();
    auto profile = platform::read_host_folders().user_profile_folder;
    if (!profile) {
      return std::unexpected(
          platform::HostError::from_win32(platform::win32::kNotFound, "known_folder"));
    }
    return std::move(*profile);
  }
  std::expected<std::string, platform::HostError> executable_path() const override {
    return platform::running_program_path();
  }
  std::optional<std::string> volume_root_of(std::string_view path) const override {
    return platform::volume_root_of(path);
  }
  std::vector<std::string> host_protected_subtrees() const override {
    return platform::read_host_folders().protected_subtrees;
  }
};

// The folder that holds a Windows path; none for a root or a bare name.
std::optional<std::string> parent_folder(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  // "C:\Apps\tool.exe" gives "C:\Apps". A bare "C:\" was cut to "C:" above, has no separator left
  // and gives none.
  const size_t separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string_view parent = path.substr(0, separator);
  // "C:\tool.exe" leaves "C:", which on Windows means the current folder of that drive, so the
  // backslash is put back.
  if (parent.size() == 2 && parent[1] == ':') return std::string(parent) + "\\";
  if (parent.empty()) return std::nullopt;
  return std::string(parent);
}

}  // namespace

const LocationHost& host_locations() {
  // The object is never deleted, so the reference stays valid even while other statics are
  // destroyed at exit.
  static const HostLocations* host = new HostLocations;
  return *host;
}

std::expected<std::string, std::string> known_folder_path(KnownFolder folder,
                                                          const LocationHost& host) {
  auto path = host.known_folder(folder);
  if (!path) return std::unexpected("Could not resolve a protected folder: " + path.error().message());
  return std::move(*path);
}

std::expected<storage::RiskRules, std::string> system_risk_rules(
    const std::vector<std::string>& paths, const LocationHost& host) {
  std::string folders[5];
  // The positions matter: the calls below pick folders by index, with 1 as the profile and 3 and 4
  // as the program folders.
  const KnownFolder order[5] = {KnownFolder::Windows, KnownFolder::Profile, KnownFolder::ProgramData,
                                KnownFolder::ProgramFiles, KnownFolder::ProgramFilesX86};
  for (int i = 0; i < 5; ++i) {
    auto folder = known_folder_path(order[i], host);
    if (!folder) return std::unexpected(std::move(folder).error());
    folders[i] = std::move(*folder);
  }
  auto executable = host.executable_path();
  if (!executable) {
    return std::unexpected("Could not locate Tallowbee: " + executable.error().os_error_message());
  }
  auto install_folder = parent_folder(*executable);
  if (!install_folder) return std::unexpected(std::string("Could not locate the Tallowbee install folder"));
  const std::string& profile = folders[1];

  auto locations = storage::system_locations(folders[0], profile, folders[2], *install_folder);
  locations = storage::add_program_files_folder(std::move(locations), folders[3]);
  locations = storage::add_program_files_folder(std::move(locations), folders[4]);
  std::vector<storage::NormalizedWindowsPath> taken;
  for (const std::string& path : paths) {
    auto root = host.volume_root_of(path);
    if (!root) continue;
    auto normalized = storage::normalize_windows_path(*root);
    // Several paths on one volume add its root once. Roots are compared in normalized form, but
    // the host's own spelling is passed on.
    if (std::ranges::find(taken, normalized) != taken.end()) continue;
    taken.push_back(std::move(normalized));
    locations = storage::add_drive_root(std::move(locations), *root);
  }
  // This must come before default_risk_rules, which takes the locations over.
  locations.host_protected_subtrees = host.host_protected_subtrees();
  auto rules = storage::default_risk_rules(std::move(locations));
  // Without a profile there is no AppData folder to be careful about.
  if (profile.empty()) return rules;
  return storage::add_caution_subtree(std::move(rules), profile + "\\AppData");
}

}  // namespace tallowbee::backend
