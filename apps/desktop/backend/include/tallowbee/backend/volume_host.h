// The machine as the real back end asks about it: the volumes, the kind of disk under a
// fixed volume, and folders the user names. host_volumes() answers from this host; tests
// replace the drive list and the disk kinds to give machines the host does not have.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/commands/scan.h"
#include "tallowbee/scanner/drive.h"

namespace tallowbee::backend {

class VolumeHost {
 public:
  virtual ~VolumeHost() = default;
  // The volumes in enumeration order, or the enumeration's display text.
  virtual std::expected<std::vector<scanner::DriveRecord>, std::string> enumerate_drives(
      std::chrono::nanoseconds probe_limit) = 0;
  // Nvme, Ssd or HardDrive for a device path ("\\.\C:", "\\?\Volume{...}"); none when the
  // device cannot be asked.
  virtual std::optional<commands::DriveType> drive_hardware(std::string_view device_path) = 0;
  // The final absolute path of an existing item, links resolved, or the system's error text.
  virtual std::expected<std::string, std::string> canonical_path(std::string_view path) = 0;
  // Whether the path names a folder, a final link followed.
  virtual bool is_folder(std::string_view path) = 0;
  // Whether two paths of one volume name the same folder (false when either cannot be read).
  virtual bool same_folder(std::string_view a, std::string_view b) = 0;
};

std::shared_ptr<VolumeHost> host_volumes();

}  // namespace tallowbee::backend
