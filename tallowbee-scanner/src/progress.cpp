/*
 * Counts what a scan has found, turns the counts into progress snapshots, and limits how many
 * scans run at once. Workers add to atomic counters and set the current path; a batch also
 * publishes a snapshot when enough time has passed since the last one. The slots are a counter
 * behind a mutex, given back by the ScanSlot destructor.
 */
#include "tallowbee/scanner/progress.h"

#include <limits>
#include <utility>

#include "tallowbee/scanner/verbatim_path.h"

namespace tallowbee::scanner {

std::string_view scan_state_name(ScanState state) {
  switch (state) {
    case ScanState::Queued: return "Queued";
    case ScanState::Running: return "Running";
    case ScanState::Completed: return "Completed";
    case ScanState::Cancelled: return "Cancelled";
    case ScanState::Failed: return "Failed";
    case ScanState::Stale: return "Stale";
  }
  return "Failed";
}

// now() reads clock_, so the clock has to be initialized before the start time. The throttle timer
// begins at the start time too, so the first batch report comes no sooner than one interval in.
ProgressReporter::ProgressReporter(Sender<ProgressSnapshot> sender, ScanId id, std::string root,
                                   MonotonicClock clock)
    : sender_(std::move(sender)),
      clock_(std::move(clock)),
      start_(now()),
      id_(id),
      // The elevated helper's root is the validated verbatim path: shown short from the start.
      current_path_("progress path poisoned", CurrentPath{display_form(root), false}),
      last_report_("progress timer poisoned", start_) {}

std::chrono::steady_clock::time_point ProgressReporter::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The text is stored as given; `listed` marks a path that publish still has to shorten, which
// spares that work for paths no snapshot shows.
void ProgressReporter::set_current_path(std::string_view path, bool listed) {
  auto guard = current_path_.lock();
  guard->text.assign(path);
  guard->listed = listed;
}

void ProgressReporter::add_batch(std::string_view directory, std::uint64_t files,
                                 std::uint64_t folders, std::uint64_t bytes) {
  files_.fetch_add(files, std::memory_order_relaxed);
  folders_.fetch_add(folders, std::memory_order_relaxed);
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  // Set after the counters. A snapshot that shows this directory has taken the path lock later, so
  // it also includes the batch's counts.
  set_current_path(directory, true);
  bool report = false;
  {
    // Check and update share one lock, so of several workers arriving together only one reports.
    // It is released before publishing.
    auto guard = last_report_.lock();
    auto t = now();
    if (t - *guard >= kThrottle) {
      *guard = t;
      report = true;
    }
  }
  if (report) publish(ScanState::Running);
}

void ProgressReporter::record_inaccessible(std::string_view path) {
  inaccessible_.fetch_add(1, std::memory_order_relaxed);
  set_current_path(path, false);
}

void ProgressReporter::add_root_folder(std::string_view display_root) {
  folders_.fetch_add(1, std::memory_order_relaxed);
  set_current_path(display_root, false);
}

// Not throttled itself, so state changes go out at once.
ProgressSnapshot ProgressReporter::publish(ScanState state) {
  ProgressSnapshot snapshot;
  {
    auto guard = current_path_.lock();
    snapshot.current_path = guard->listed ? display_form(guard->text) : guard->text;
    snapshot.files_discovered = files_.load(std::memory_order_relaxed);
    snapshot.folders_discovered = folders_.load(std::memory_order_relaxed);
    snapshot.bytes_measured = bytes_.load(std::memory_order_relaxed);
    snapshot.inaccessible_item_count = inaccessible_.load(std::memory_order_relaxed);
    snapshot.elapsed = now() - start_;
  }
  snapshot.scan_id = id_;
  snapshot.state = state;
  sender_.send(snapshot);  // nobody listening is no failure
  return snapshot;
}

ScanSlot::~ScanSlot() {
  // A slot without an owner gives nothing back.
  if (slots_) slots_->release();
}

std::optional<ScanSlot> ScanSlots::acquire(const std::atomic<bool>& cancel) {
  std::unique_lock lock(mutex_);
  while (count_ >= kMaxRunning) {
    if (cancel.load()) return std::nullopt;
    // Setting the cancel flag wakes nobody here, so the wait is cut into short spells and the flag
    // is read again after each. A free slot is granted without looking at the flag.
    changed_.wait_for(lock, kRecheck);
  }
  ++count_;
  return ScanSlot(this);
}

void ScanSlots::release() {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) --count_;
  }
  changed_.notify_one();
}

std::uint32_t ScanSlots::held() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace tallowbee::scanner
