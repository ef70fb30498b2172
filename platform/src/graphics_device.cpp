/*
 * Detects a graphics processor by scanning a device folder for an entry whose name starts with
 * "renderD"; a folder that cannot be opened counts as having none.
 */
#include "tallowbee/platform/graphics_device.h"

#include <dirent.h>

#include <string_view>

namespace tallowbee::platform {

bool has_render_node_in(const std::string& device_folder) {
  DIR* folder = ::opendir(device_folder.c_str());
  if (folder == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::string_view(entry->d_name).starts_with("renderD")) {
      found = true;
      break;
    }
  }
  ::closedir(folder);
  return found;
}

bool has_graphics_processor() { return has_render_node_in("/dev/dri"); }

}  // namespace tallowbee::platform
