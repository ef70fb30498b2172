#include "tallowbee/backend/cleanup_services.h"

#include <algorithm>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/host_error.h"
#include "tallowbee/platform/host_folders.h"
#include "tallowbee/platform/mount_table.h"
#include "tallowbee/storage/scan.h"
#include "tallowbee/storage/windows_path.h"

namespace tallowbee::backend {

std::string revalidation_error_text(const ItemIdentityError& error) {
  return error.detail.value_or("the item no longer exists");
}

namespace {

// The root of the mount that holds `path`: the longest mount point it lies within.
std::optional<std::string> volume_root_of(const std::vector<platform::MountEntry>& mounts,
                                          std::string_view path) {
  const auto wanted = storage::normalize_windows_path(path);
  const platform::MountEntry* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& mount : mounts) {
    if (mount.pseudo) continue;
    const auto root = storage::normalize_windows_path(mount.mount_point);
    if (!storage::windows_path_is_within(wanted, root)) continue;
    if (best == nullptr || root.text().size() >= best_length) {
      best = &mount;
      best_length = root.text().size();
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->mount_point;
}

class HostCleanupServices final : public CleanupServices {
 public:
  std::expected<storage::RiskRules, std::string> system_risk_rules(
      const std::vector<std::string>& paths) const override {
    platform::HostFolders folders = platform::read_host_folders();
    if (!folders.install_folder) {
      return std::unexpected(std::string("Could not locate the Tallowbee install folder"));
    }
    const std::string profile = folders.user_profile_folder.value_or("");
    auto locations = storage::system_locations(folders.windows_folder.value_or(""), profile,
                                               folders.program_data_folder.value_or(""),
                                               *folders.install_folder);
    for (const auto& folder : folders.program_files_folders) {
      locations = storage::add_program_files_folder(std::move(locations), folder);
    }
    // A path whose volume cannot be told adds no root and fails nothing.
    auto mounts = platform::read_mount_table();
    std::vector<storage::NormalizedWindowsPath> taken;
    for (const auto& path : paths) {
      if (!mounts) break;
      auto root = volume_root_of(*mounts, path);
      if (!root) continue;
      auto normalized = storage::normalize_windows_path(*root);
      if (std::ranges::find(taken, normalized) != taken.end()) continue;
      taken.push_back(std::move(normalized));
      locations = storage::add_drive_root(std::move(locations), *root);
    }
    locations.host_protected_subtrees = std::move(folders.protected_subtrees);
    auto rules = storage::default_risk_rules(std::move(locations));
    if (profile.empty()) return rules;
    return storage::add_caution_subtree(std::move(rules), profile + "\\AppData");
  }

  std::expected<ItemIdentity, ItemIdentityError> read_item_identity(
      std::string_view path) const override {
    auto status = platform::read_file_status(path);
    if (!status) {
      if (status.error().not_found()) return std::unexpected(ItemIdentityError{});
      return std::unexpected(ItemIdentityError{status.error().message()});
    }
    ItemIdentity identity;
    identity.logical_bytes = status->logical_bytes;
    identity.size_on_disk_bytes = status->allocated_bytes;
    identity.link_count = status->link_count;
    std::string file_id;
    storage::append_hex_bytes(status->file_id, file_id);
    identity.file_id = std::move(file_id);
    return identity;
  }
};

}  // namespace

std::shared_ptr<CleanupServices> host_cleanup_services() {
  return std::make_shared<HostCleanupServices>();
}

}  // namespace tallowbee::backend
