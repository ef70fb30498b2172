// The seam of the change watcher: where its ChangeWatch comes from. The real one is the
// host's inotify; tests give a fake that runs out of watches or loses events.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tallowbee/platform/change_watch.h"
#include "tallowbee/scanner/watcher.h"

namespace tallowbee::scanner {

using ChangeWatchFactory =
    std::function<std::expected<std::unique_ptr<platform::ChangeWatch>, platform::HostError>()>;

// watch_scan_root over the watch that `open` gives (the host's when `open` is empty).
std::expected<DirectoryWatcher, std::string> watch_scan_root(std::string_view root_path,
                                                             const ChangeWatchFactory& open);

}  // namespace tallowbee::scanner
