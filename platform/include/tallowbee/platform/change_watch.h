// Change notification on the host: a thin inotify wrapper for the staleness watcher.
// inotify watches one directory, not a subtree, so the caller adds a watch per folder.
// wait() blocks for at most one time slice and ends at once when stop() is called
// from another thread (an eventfd beside the inotify descriptor). A lost-events
// overflow and an exhausted watch limit are reported apart from other failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// What a watch reports (the values are inotify's).
namespace change {
inline constexpr uint32_t kModified = 0x002;    // content written (any write, same size too)
inline constexpr uint32_t kAttributes = 0x004;  // metadata changed
inline constexpr uint32_t kMovedFrom = 0x040;
inline constexpr uint32_t kMovedTo = 0x080;
inline constexpr uint32_t kCreated = 0x100;
inline constexpr uint32_t kDeleted = 0x200;
inline constexpr uint32_t kSelfDeleted = 0x400;  // the watched folder itself
inline constexpr uint32_t kSelfMoved = 0x800;
inline constexpr uint32_t kUnmounted = 0x2000;  // the folder's file system went away
inline constexpr uint32_t kOverflow = 0x4000;   // events were lost: rescan everything
inline constexpr uint32_t kWatchRemoved = 0x8000;
inline constexpr uint32_t kIsDirectory = 0x40000000;
// Names and sizes, as a scan cares about them.
inline constexpr uint32_t kScanChanges =
    kModified | kMovedFrom | kMovedTo | kCreated | kDeleted | kSelfDeleted | kSelfMoved;
}  // namespace change

struct ChangeEvent {
  int watch = -1;       // the watch it belongs to; -1 for an overflow
  uint32_t mask = 0;    // change::* bits
  uint32_t cookie = 0;  // pairs the two halves of a rename
  std::string name;     // the entry's Windows name; empty for the watched folder itself
};

struct AddWatchError {
  // The user's inotify watch limit is used up (ENOSPC from inotify_add_watch, which is
  // not a full disk here): the caller can only fall back to coarser tracking.
  bool watch_limit_reached = false;
  HostError error;
};

enum class WaitOutcome { Events, TimedOut, Stopped };

// What watch_folder found in the folder it watched.
struct WatchedEntry {
  std::string name;           // the entry's Windows name
  bool plain_folder = false;  // a folder of the same mount, no link: to be watched as well
};

// Which entries watch_folder lists: the plain folders alone, or everything.
enum class WatchListing { Folders, Everything };

// The watch as the staleness watcher uses it; open_change_watch() gives the real one,
// FakeChangeWatch (fake_change_watch.h) one that can run out of watches or lose events.
class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;

  // Watches one folder (no link followed on the way to it, none at its end).
  virtual std::expected<int, AddWatchError> add_watch(std::string_view windows_path,
                                                      uint32_t events = change::kScanChanges) = 0;
  // Watches one folder and lists it, through one opening of it: the listing starts after
  // the watch is in place, so nothing added meanwhile is missed by both. A watch placed
  // on a folder that cannot be listed lists nothing. Entries are told apart by what the
  // listing says of them, so a file costs no metadata read. (Without /proc the watch is
  // placed by path, and a folder replaced in between may be watched apart from its listing.)
  virtual std::expected<int, AddWatchError> watch_folder(std::string_view windows_path,
                                                         WatchListing listing,
                                                         std::vector<WatchedEntry>& entries) = 0;
  // Removing a watch that is already gone is no error.
  virtual void remove_watch(int watch) = 0;

  // Waits up to `slice`. Events: `events` holds every event that was queued (an
  // overflow as one event with change::kOverflow). Stopped: stop() was called; it stays
  // stopped.
  virtual std::expected<WaitOutcome, HostError> wait(std::chrono::milliseconds slice,
                                                     std::vector<ChangeEvent>& events) = 0;

  // Safe from any thread, also while another thread waits.
  virtual void stop() = 0;
};

// An inotify descriptor and an eventfd to stop its waits.
std::expected<std::unique_ptr<ChangeWatch>, HostError> open_change_watch();

}  // namespace tallowbee::platform
