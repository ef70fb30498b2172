// A VolumeHost with scripted volumes and disk kinds; folders are looked up on the real disk.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tallowbee/backend/volume_host.h"

namespace tallowbee::backend::testing {

class FakeVolumes : public VolumeHost {
 public:
  std::vector<scanner::DriveRecord> records;
  std::optional<std::string> enumeration_failure;
  std::map<std::string, commands::DriveType> hardware;  // by device path
  std::vector<std::string> asked_devices;
  // Pairs of paths that name one folder, as two mounts of one volume show it.
  std::vector<std::pair<std::string, std::string>> same_folders;

  std::expected<std::vector<scanner::DriveRecord>, std::string> enumerate_drives(
      std::chrono::nanoseconds) override {
    if (enumeration_failure) return std::unexpected(*enumeration_failure);
    return records;
  }
  std::optional<commands::DriveType> drive_hardware(std::string_view device) override {
    asked_devices.emplace_back(device);
    auto found = hardware.find(std::string(device));
    if (found == hardware.end()) return std::nullopt;
    return found->second;
  }
  std::expected<std::string, std::string> canonical_path(std::string_view path) override {
    return disk_->canonical_path(path);
  }
  bool is_folder(std::string_view path) override { return disk_->is_folder(path); }
  bool same_folder(std::string_view a, std::string_view b) override {
    for (const auto& [x, y] : same_folders) {
      if ((x == a && y == b) || (x == b && y == a)) return true;
    }
    return disk_->same_folder(a, b);
  }

 private:
  std::shared_ptr<VolumeHost> disk_ = host_volumes();
};

// An online fixed volume with readable information, mounted at `mount`.
inline scanner::DriveRecord fixed_volume(std::string mount, std::string volume_name,
                                         std::uint32_t serial = 0x1234) {
  scanner::DriveRecord record;
  record.kind = scanner::DriveKind::Fixed;
  record.mount_paths = {std::move(mount)};
  record.volume_name = std::move(volume_name);
  record.volume_serial = serial;
  record.file_system = "NTFS";
  record.total_bytes = 1000;
  record.free_bytes = 400;
  record.available_bytes = 300;
  record.online = true;
  record.volume_information_read = true;
  record.partition = scanner::PartitionFacts{0, scanner::PartitionKind::BasicData, false};
  return record;
}

}  // namespace tallowbee::backend::testing
