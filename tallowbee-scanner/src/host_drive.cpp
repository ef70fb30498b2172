// The drive facts of this host: the mount table, the device database and statvfs.
#include "tallowbee/platform/directory_reader.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/mount_table.h"
#include "tallowbee/platform/volumes.h"
#include "tallowbee/scanner/drive.h"
#include "host_failure.h"

namespace tallowbee::scanner {
namespace {

using detail::failure_of;

// Gathers the drive facts of this host through the platform layer and reshapes them for the
// scanner. One call walks the mount table and adds block device facts where a local device has
// them. The other measures the volume behind one mount point. The class keeps no state, so each
// call reads the host afresh, and a platform error comes back as a HostFailure.
class HostDriveFacts final : public DriveHost {
 public:
  std::expected<std::vector<HostMount>, HostFailure> list_mounts() override {
    auto table = platform::read_mount_table();
    if (!table) return std::unexpected(failure_of(table.error()));
    std::vector<HostMount> mounts;
    mounts.reserve(table->size());
    for (const platform::MountEntry& entry : *table) {
      HostMount mount;
      // Network mounts skip the device lookup. An empty result fails nothing: the mount is still
      // listed, with its block fields left at their defaults.
      auto block = entry.network ? std::nullopt
                                 : platform::read_block_device_facts(entry.device_major,
                                                                     entry.device_minor);
      mount.volume_name = platform::volume_name_of(entry, block ? &*block : nullptr);
      mount.mount_point = entry.mount_point;
      mount.file_system_type = entry.file_system_type;
      mount.file_system_name = platform::windows_file_system_name(entry.file_system_type);
      mount.source = entry.source;
      mount.pseudo = entry.pseudo;
      mount.network = entry.network;
      // A file bind-mounted over a file is no place to scan. Network mounts are not
      // touched here: a dead server would hang the stat.
      if (!entry.network && !entry.pseudo) {
        auto status = platform::read_file_status(entry.mount_point, platform::LinkMode::NoFollow);
        // A status that can't be read counts as a directory, so only a mount point known to be
        // something else is ruled out.
        mount.is_directory =
            !status || (status->attributes & platform::file_attribute::kDirectory) != 0;
      }
      if (block) {
        mount.has_block_device = true;
        mount.label = block->label;
        // A disk on the USB bus counts as removable even when its own removable flag is clear.
        mount.removable = block->removable || block->bus == "usb";
        mount.partition_scheme = block->partition_scheme;
        mount.partition_type = block->partition_type;
        mount.partition_attributes = block->partition_attributes.value_or(0);
        // Matches by prefix, so sr0 and sr1 both count as optical.
        mount.optical = block->disk_name.starts_with("sr");
      }
      mounts.push_back(std::move(mount));
    }
    return mounts;
  }

  std::expected<HostVolumeFacts, HostFailure> read_volume_facts(
      std::string_view mount_point) override {
    auto facts = platform::read_volume_facts(mount_point);
    if (!facts) return std::unexpected(failure_of(facts.error()));
    return HostVolumeFacts{facts->volume_serial, facts->total_bytes, facts->available_bytes,
                           facts->free_bytes, facts->read_only};
  }
};

}  // namespace

std::shared_ptr<DriveHost> host_drive_facts() { return std::make_shared<HostDriveFacts>(); }

}  // namespace tallowbee::scanner
