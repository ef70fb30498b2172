/*
 * Answers the back end's questions about drives and folders from the machine it runs on. Scanner
 * and platform errors become text, an empty value or false, so callers behind VolumeHost do not
 * handle platform error types.
 */
#include "tallowbee/backend/volume_host.h"

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/volumes.h"

namespace tallowbee::backend {
namespace {

class HostVolumes final : public VolumeHost {
 public:
  std::expected<std::vector<scanner::DriveRecord>, std::string> enumerate_drives(
      std::chrono::nanoseconds probe_limit) override {
    auto records = scanner::enumerate_drives(probe_limit);
    if (!records) return std::unexpected(records.error().message());
    return std::move(*records);
  }

  std::optional<commands::DriveType> drive_hardware(std::string_view device_path) override {
    auto hardware = platform::read_drive_hardware(device_path);
    // Unknown hardware stays without a value and is not passed off as a hard drive.
    if (!hardware) return std::nullopt;
    switch (*hardware) {
      case platform::DriveHardware::Nvme: return commands::DriveType::Nvme;
      case platform::DriveHardware::Ssd: return commands::DriveType::Ssd;
      case platform::DriveHardware::HardDrive: break;
    }
    return commands::DriveType::HardDrive;
  }

  std::expected<std::string, std::string> canonical_path(std::string_view path) override {
    auto resolved = platform::resolve_final_path(path);
    if (!resolved) return std::unexpected(resolved.error().message());
    return std::move(*resolved);
  }

  bool is_folder(std::string_view path) override {
    // Follows links, so a link to a folder counts as a folder. A path whose status cannot be read
    // gives false.
    auto status = platform::read_file_status(path, platform::LinkMode::Follow);
    return status && (status->attributes & platform::file_attribute::kDirectory) != 0;
  }

  bool same_folder(std::string_view a, std::string_view b) override {
    auto first = platform::read_file_status(a, platform::LinkMode::Follow);
    auto second = platform::read_file_status(b, platform::LinkMode::Follow);
    // Compares file ids and not text, so two spellings of one folder match. If either status
    // cannot be read, the answer is false.
    return first && second && first->file_id == second->file_id;
  }
};

}  // namespace

std::shared_ptr<VolumeHost> host_volumes() { return std::make_shared<HostVolumes>(); }

}  // namespace tallowbee::backend
