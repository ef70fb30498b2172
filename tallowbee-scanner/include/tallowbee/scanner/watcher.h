// The change watcher of a stored scan's root. watch_scan_root starts one thread,
// "tallowbee-staleness-watcher", that watches every folder below the root and reports what
// changed: the changed paths, sorted and each once, at most one list every 250 ms, or
// WholeScan when it cannot say what changed (lost events, no more watches, a failed wait).
// The host watches one folder at a time, so the thread gives each folder its own watch,
// folders that appear later included; out of watches, it tries again for 2 s (a scan it
// replaces may still hold some) before it reports WholeScan. Dropping the DirectoryWatcher
// stops and joins it.
// The host reports every write, so a write that keeps a file's size is reported too (its
// booking is then 0 bytes); changes of attributes or times alone are not.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tallowbee/scanner/thread_channel.h"

namespace tallowbee::platform {
class ChangeWatch;
}

namespace tallowbee::scanner {

// One message of the watcher: the changed paths, or a change it cannot name.
struct WatchNotice {
  enum class Kind : std::uint8_t {
    Paths,      // full paths below the root, sorted component by component, none twice
    WholeScan,  // something changed below the root, but the watcher cannot say what
  };
  Kind kind = Kind::WholeScan;
  std::vector<std::string> paths;  // never empty for Paths, empty for WholeScan

  static WatchNotice whole_scan() { return {}; }
  static WatchNotice changed(std::vector<std::string> paths) { return {Kind::Paths, std::move(paths)}; }
  friend bool operator==(const WatchNotice&, const WatchNotice&) = default;
};

// Pacing of the path lists and the slice of every wait.
inline constexpr std::chrono::milliseconds kWatchListSpacing{250};
inline constexpr std::chrono::milliseconds kWatchWaitSlice{100};
inline constexpr std::chrono::seconds kWatchStartWait{2};

class DirectoryWatcher {
 public:
  DirectoryWatcher(DirectoryWatcher&&) noexcept = default;
  DirectoryWatcher& operator=(DirectoryWatcher&&) noexcept;
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;
  // Stops the thread, joins it, then lets go of the watch (its descriptors close once
  // the thread has let go too).
  ~DirectoryWatcher();

  // Closed once the thread has ended and every notice was taken.
  Receiver<WatchNotice>& notices() { return notices_; }

 private:
  friend class WatcherStart;
  DirectoryWatcher() = default;
  void stop_and_join();

  Receiver<WatchNotice> notices_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<platform::ChangeWatch> handle_;
  std::thread thread_;
};

// Resolves the root (links followed), places the watch on it and returns once the thread
// has reported its start, or with the failure's text. The other folders are watched by
// the thread afterwards: a drive has more of them than the start may wait for.
std::expected<DirectoryWatcher, std::string> watch_scan_root(std::string_view root_path);

// True when path a comes before path b compared component by component (byte order
// within a component).
bool path_components_less(std::string_view a, std::string_view b);

}  // namespace tallowbee::scanner
