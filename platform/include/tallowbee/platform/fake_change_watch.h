// A ChangeWatch for tests of the staleness watcher: it watches whatever path it is
// given (unless told the path is missing), runs out of watches at a set limit, and
// delivers the event batches a test pushes, an overflow included. watch_folder lists the
// real folder, if there is one.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "tallowbee/platform/change_watch.h"
#include "tallowbee/platform/directory_reader.h"

namespace tallowbee::platform {

class FakeChangeWatch final : public ChangeWatch {
 public:
  // add_watch beyond this many live watches reports the exhausted watch limit.
  void set_watch_limit(size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }
  void set_missing(const std::string& windows_path) {
    std::lock_guard lock(mutex_);
    missing_.insert(windows_path);
  }
  // The next wait that finds it returns this batch.
  void push(std::vector<ChangeEvent> batch) {
    std::lock_guard lock(mutex_);
    batches_.push_back(std::move(batch));
    changed_.notify_all();
  }
  void push_overflow() { push({ChangeEvent{-1, change::kOverflow, 0, {}}}); }
  // The live watches: id to path.
  std::map<int, std::string> watches() const {
    std::lock_guard lock(mutex_);
    return watches_;
  }

  std::expected<int, AddWatchError> add_watch(std::string_view windows_path,
                                              uint32_t = change::kScanChanges) override {
    std::lock_guard lock(mutex_);
    if (missing_.contains(std::string(windows_path))) {
      return std::unexpected(
          AddWatchError{false, HostError::from_win32(win32::kFileNotFound, "inotify_add_watch")});
    }
    if (limit_ && watches_.size() >= *limit_) {
      return std::unexpected(
          AddWatchError{true, HostError::from_win32(win32::kDiskFull, "inotify_add_watch")});
    }
    watches_[next_] = std::string(windows_path);
    return next_++;
  }
  std::expected<int, AddWatchError> watch_folder(std::string_view windows_path,
                                                 WatchListing listing,
                                                 std::vector<WatchedEntry>& entries) override {
    entries.clear();
    auto watch = add_watch(windows_path);
    if (!watch) return watch;
    auto reader = DirectoryReader::open(windows_path);
    std::vector<DirectoryRecord> records;
    while (reader && reader->read_batch(records).value_or(false)) {
      for (const auto& record : records) {
        const bool folder = (record.status.attributes & file_attribute::kDirectory) != 0 &&
                            (record.status.attributes & file_attribute::kReparsePoint) == 0;
        if (folder || listing == WatchListing::Everything) entries.push_back({record.name, folder});
      }
    }
    return watch;
  }
  void remove_watch(int watch) override {
    std::lock_guard lock(mutex_);
    watches_.erase(watch);
  }
  std::expected<WaitOutcome, HostError> wait(std::chrono::milliseconds slice,
                                             std::vector<ChangeEvent>& events) override {
    events.clear();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, slice, [&] { return stopped_ || !batches_.empty(); });
    if (stopped_) return WaitOutcome::Stopped;
    if (batches_.empty()) return WaitOutcome::TimedOut;
    events = std::move(batches_.front());
    batches_.pop_front();
    return WaitOutcome::Events;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<size_t> limit_;
  std::set<std::string> missing_;
  std::deque<std::vector<ChangeEvent>> batches_;
  std::map<int, std::string> watches_;
  int next_ = 1;
  bool stopped_ = false;
};

}  // namespace tallowbee::platform
