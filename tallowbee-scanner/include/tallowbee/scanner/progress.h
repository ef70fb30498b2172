// Progress of one scan and the gate of running scans. The ProgressReporter counts with
// atomics on the pool threads and sends throttled snapshots (at most one every 100 ms,
// none in the first 100 ms) over the scan's unbounded progress channel; final states are
// sent at once. ScanSlots lets at most two scans hold a slot; a slot is released when its
// holder goes, on every path.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/scanner/thread_channel.h"
#include "tallowbee/scanner/poison.h"

namespace tallowbee::scanner {

using ScanId = std::uint64_t;

enum class ScanState : std::uint8_t {
  Queued = 0,
  Running = 1,
  Completed = 2,
  Cancelled = 3,
  Failed = 4,
  Stale = 5,
};

std::string_view scan_state_name(ScanState state);

struct ProgressSnapshot {
  ScanId scan_id = 0;
  std::string current_path;
  std::uint64_t files_discovered = 0;
  std::uint64_t folders_discovered = 0;
  std::uint64_t bytes_measured = 0;
  std::uint64_t inaccessible_item_count = 0;
  std::chrono::nanoseconds elapsed{0};
  ScanState state = ScanState::Queued;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class ProgressReporter {
 public:
  static constexpr std::chrono::nanoseconds kThrottle{100'000'000};

  // The clock is the steady clock unless a test gives its own.
  ProgressReporter(Sender<ProgressSnapshot> sender, ScanId id, std::string root,
                   MonotonicClock clock = {});

  // Counts one listing buffer and reports the directory as the current path.
  void add_batch(std::string_view directory, std::uint64_t files, std::uint64_t folders,
                 std::uint64_t bytes);
  void record_inaccessible(std::string_view path);
  ProgressSnapshot publish(ScanState state);

  // The run counts the root folder itself and names it as the current path.
  void add_root_folder(std::string_view display_root);

  ScanId id() const { return id_; }

 private:
  // The current path as last reported. A listing's path is kept as it came, into the
  // text's own room, and turned into its display form only when a snapshot names it:
  // most buffers' paths are never shown.
  struct CurrentPath {
    std::string text;
    bool listed = false;  // `text` still wants display_form
  };

  std::chrono::steady_clock::time_point now() const;
  void set_current_path(std::string_view path, bool listed);

  Sender<ProgressSnapshot> sender_;
  MonotonicClock clock_;
  std::chrono::steady_clock::time_point start_;
  ScanId id_;
  PoisonLock<CurrentPath> current_path_;
  PoisonLock<std::chrono::steady_clock::time_point> last_report_;
  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> folders_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> inaccessible_{0};
};

class ScanSlots;

// A held scan slot; dropping it releases the slot.
class ScanSlot {
 public:
  ScanSlot(ScanSlot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
  ScanSlot(const ScanSlot&) = delete;
  ScanSlot& operator=(const ScanSlot&) = delete;
  ScanSlot& operator=(ScanSlot&&) = delete;
  ~ScanSlot();

 private:
  friend class ScanSlots;
  explicit ScanSlot(ScanSlots* slots) : slots_(slots) {}
  ScanSlots* slots_;
};

class ScanSlots {
 public:
  static constexpr std::uint32_t kMaxRunning = 2;
  static constexpr std::chrono::milliseconds kRecheck{25};

  // Nothing when the cancel flag was seen while waiting. A scan that finds a free slot
  // takes it even when already cancelled.
  std::optional<ScanSlot> acquire(const std::atomic<bool>& cancel);
  std::uint32_t held() const;

 private:
  friend class ScanSlot;
  void release();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t count_ = 0;
};

}  // namespace tallowbee::scanner
