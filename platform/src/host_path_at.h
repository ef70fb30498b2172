// A host path split for the *at calls: a folder and a name below it that one call takes. The
// scanner reaches folders one name at a time, so it lists items whose whole path is longer
// than any single host call accepts; reads of such an item go through here.
#pragma once

#include <fcntl.h>

#include <expected>
#include <string>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform::detail {

struct HostPathAt {
  UniqueFd folder;  // none: `rest` is the whole absolute path
  std::string rest;

  int dir() const { return folder ? folder.get() : AT_FDCWD; }
};

// A path shorter than PATH_MAX is kept whole. A longer one has its leading folders opened a
// piece at a time, each piece resolved as one open of the whole path would resolve it, links
// included, until the rest fits one call.
std::expected<HostPathAt, HostError> reach_host_path(const std::string& host_path);

}  // namespace tallowbee::platform::detail
