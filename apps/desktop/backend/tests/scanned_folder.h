// A pinned folder of the build tree, scanned through the commands as the page would: the
// fixture of the command bodies that look up one scanned item (inspection, elevated rescan).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "tallowbee/backend/commands.h"

namespace tallowbee::backend::testing {

inline std::string windows_of(const std::string& host_path) {
  return platform::host_path_to_windows(host_path).value_or("");
}

// The calls a test double received, in order, one line of text each, from any thread.
class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A scanned pinned folder: "pinned" with "b.txt" and "sub\a.bin" (5000 bytes), and more.
class ScannedFolder : public CommandsTest {
 protected:
  // Pins the folder and scans it; the scan's id once it completed.
  std::string scan_pinned() {
    auto pinned = commands::overview::pin_folder(commands::PinFolderRequest{pinned_}, *state_);
    EXPECT_TRUE(pinned.has_value());
    auto sink = std::make_shared<commands::RecordingChannelSink>(1);
    commands::StartScanRequest request;
    request.target =
        commands::SourceRef{commands::SourceRef::PinnedFolder{pinned ? pinned->pin_id : 0}};
    auto started = commands::storage::start_scan(
        std::move(request), commands::ChannelSender<commands::ScanProgress>(sink), *state_, spy_);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    EXPECT_TRUE(scanner::testing::eventually(
        [&] {
          auto all = sink->messages();
          return !all.empty() && all.back().find("\"completed\"") != std::string::npos;
        },
        std::chrono::milliseconds(20000)));
    return started ? started->scan_id : "";
  }

  // The node id of each path of the scan, as the page would have it.
  std::map<std::string, std::uint64_t> node_ids(const std::string& scan_id) {
    std::map<std::string, std::uint64_t> ids;
    for (const auto& [id, item] : items(scan_id)) ids[item.path] = id;
    return ids;
  }
  // Every item of the scan by node id: the ids run from 0 without a gap.
  std::map<std::uint64_t, commands::StorageItem> items(const std::string& scan_id) {
    std::map<std::uint64_t, commands::StorageItem> found;
    for (std::uint64_t id = 0;; ++id) {
      auto item = lookup_scan_item(commands::ItemRequest{scan_id, id}, *state_);
      if (!item) return found;
      found.emplace(id, std::move(*item));
    }
  }
  commands::ItemRequest item(const std::string& relative) {
    const std::string path = pinned_ + (relative.empty() ? "" : "\\" + relative);
    auto ids = node_ids(scan_id_);
    EXPECT_TRUE(ids.contains(path)) << path;
    return commands::ItemRequest{scan_id_, ids[path]};
  }
  std::uint64_t logical_bytes(const std::string& scan_id, const std::string& path) {
    auto ids = node_ids(scan_id);
    auto found = lookup_scan_item(commands::ItemRequest{scan_id, ids[path]}, *state_);
    return found ? found->logical_bytes : 0;
  }

  std::string scan_id_;
};

}  // namespace tallowbee::backend::testing
