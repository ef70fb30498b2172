// The volume name of a host mount, in the form of a Windows volume GUID path. Directory
// reading (a mount root met in a listing) and the drive list name a volume alike.
#pragma once

#include <cstdio>
#include <string>

#include "tallowbee/platform/mount_table.h"

namespace tallowbee::scanner {

// "\\?\Volume{00000000-0000-0000-MMMM-mmmmmmmmmmmm}\" from the device numbers, which are
// the same for every mount of one file system.
inline std::string mount_volume_name(const platform::MountEntry& mount) {
  char text[64];
  std::snprintf(text, sizeof text, R"(\\?\Volume{00000000-0000-0000-%04x-%012x}\)",
                mount.device_major & 0xFFFFu, mount.device_minor);
  return text;
}

}  // namespace tallowbee::scanner
