#include "tallowbee/scanner/watcher.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/thread_name.h"
#include "tallowbee/scanner/verbatim_path.h"
#include "path_text.h"
#include "watcher_host.h"

namespace tallowbee::scanner {

namespace change = platform::change;
using Clock = std::chrono::steady_clock;
using detail::join_path;

bool path_components_less(std::string_view a, std::string_view b) {
  for (;;) {
    std::size_t a_end = std::min(a.find('\\'), a.size());
    std::size_t b_end = std::min(b.find('\\'), b.size());
    int order = a.substr(0, a_end).compare(b.substr(0, b_end));
    if (order != 0) return order < 0;
    bool a_done = a_end == a.size();
    bool b_done = b_end == b.size();
    if (a_done || b_done) return a_done && !b_done;
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

namespace {

struct PathLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return path_components_less(a, b);
  }
};

// Success, or the text of the failure that kept the watch from starting.
struct StartReport {
  std::optional<std::string> failure;
};

// Every watched folder by its watch, and the folders still to be watched. A folder is kept
// as its parent's watch and its own name, not as its whole path: a drive's folders are
// watched for as long as its scan is kept, often beside a newer scan's. A folder that
// appears after the start is "caught up": whatever it already holds is reported, since it
// may have been filled before its watch was in place.
class FolderWatches {
 public:
  static constexpr std::size_t kFoldersPerRound = 64;

  FolderWatches(platform::ChangeWatch& watch, std::string root) : watch_(watch), root_(std::move(root)) {}

  std::expected<void, std::string> watch_root() {
    auto placed = watch_.watch_folder(root_, platform::WatchListing::Folders, entries_);
    if (!placed) return std::unexpected(placed.error().error.message());
    root_watch_ = *placed;
    folders_[*placed] = Folder{kNoWatch, root_};
    take_listing(*placed, root_, false);
    return {};
  }

  // How long the thread may wait for events before it places more watches.
  std::chrono::milliseconds placement_due(std::chrono::milliseconds slice) const {
    if (pending_.empty()) return slice;
    if (!retry_at_) return std::chrono::milliseconds(0);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*retry_at_ - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), slice);
  }

  // Watches a bounded number of waiting folders, so stops and events are not held up
  // by a drive's worth of them.
  void place_some(const std::atomic<bool>& stop) {
    if (retry_at_ && Clock::now() < *retry_at_) return;
    retry_at_.reset();
    for (std::size_t i = 0; i < kFoldersPerRound && !pending_.empty(); ++i) {
      if (stop.load(std::memory_order_relaxed)) return;
      Pending next = std::move(pending_.front());
      pending_.pop_front();
      // A folder whose parent was dropped (moved away) meanwhile is no longer where it was.
      auto parent = path_of(next.parent);
      if (!parent) continue;
      std::string path = join_path(*parent, next.name);
      auto listing =
          next.catch_up ? platform::WatchListing::Everything : platform::WatchListing::Folders;
      auto placed = watch_.watch_folder(path, listing, entries_);
      if (!placed) {
        // Out of watches. The scan this one replaces lets go of its watches only once this
        // one runs, so the limit is given a while to make room; then the rest cannot be
        // followed. A folder that is gone or cannot be read is left out, as the scan left it out.
        if (placed.error().watch_limit_reached) {
          const Clock::time_point now = Clock::now();
          if (!limit_reached_at_) limit_reached_at_ = now;
          if (now - *limit_reached_at_ < kWatchLimitPatience) {
            pending_.push_front(std::move(next));
            retry_at_ = now + kWatchLimitRetry;
            return;
          }
          pending_.clear();
          exhausted_ = true;
          whole_scan_ = true;
        }
        continue;
      }
      limit_reached_at_.reset();
      take_listing(*placed, path, next.catch_up);
      folders_[*placed] = Folder{next.parent, std::move(next.name)};
    }
  }

  void handle(const platform::ChangeEvent& event) {
    if ((event.mask & change::kOverflow) != 0) {
      whole_scan_ = true;
      return;
    }
    if (!folders_.contains(event.watch)) return;
    if (event.name.empty()) {
      handle_self(event);
      return;
    }
    auto folder = path_of(event.watch);
    if (!folder) return;
    std::string path = join_path(*folder, event.name);
    if ((event.mask & change::kIsDirectory) != 0) {
      if ((event.mask & change::kMovedFrom) != 0) forget_below(path, event.name);
      if ((event.mask & (change::kCreated | change::kMovedTo)) != 0 && !exhausted_) {
        pending_.push_back(Pending{event.watch, event.name, true});
      }
    }
    changed_.insert(std::move(path));
  }

  std::set<std::string, PathLess>& changed() { return changed_; }
  bool take_whole_scan() { return std::exchange(whole_scan_, false); }
  // The root itself went away: nothing more can be watched.
  bool root_gone() const { return root_gone_; }

 private:
  static constexpr int kNoWatch = -1;
  static constexpr std::chrono::seconds kWatchLimitPatience{2};
  static constexpr std::chrono::milliseconds kWatchLimitRetry{100};

  struct Folder {
    int parent;        // kNoWatch for the root
    std::string name;  // the root's whole path
  };
  struct Pending {
    int parent;
    std::string name;
    bool catch_up;
  };

  // The folder's whole path; none when a folder above it is no longer watched.
  std::optional<std::string> path_of(int watch) const {
    std::vector<const std::string*> names;
    for (int at = watch; at != kNoWatch;) {
      auto found = folders_.find(at);
      if (found == folders_.end()) return std::nullopt;
      names.push_back(&found->second.name);
      at = found->second.parent;
    }
    std::string path = *names.back();
    for (auto name = names.rbegin() + 1; name != names.rend(); ++name) path = join_path(path, **name);
    return path;
  }

  void handle_self(const platform::ChangeEvent& event) {
    bool is_root = event.watch == root_watch_;
    if (is_root && (event.mask & (change::kSelfDeleted | change::kSelfMoved | change::kUnmounted)) != 0) {
      whole_scan_ = true;
      root_gone_ = true;
    }
    if ((event.mask & change::kWatchRemoved) != 0) {
      folders_.erase(event.watch);
      if (is_root) {
        whole_scan_ = true;
        root_gone_ = true;
      }
    }
  }

  // A folder moved away keeps its watches under their old paths; they are dropped, and
  // the folder is watched afresh where it lands, if that is below the root. The folders
  // at `path` are those named `name` there; every folder below one of them goes too.
  void forget_below(const std::string& path, const std::string& name) {
    std::unordered_map<int, bool> below;  // by watch: at or below `path`
    for (const auto& [watch, folder] : folders_) {
      if (folder.name == name && watch != root_watch_ && path_of(watch) == path) below.emplace(watch, true);
    }
    std::vector<int> chain;
    for (const auto& entry : folders_) {
      // Up to the first folder whose answer is known, then the answer down the chain.
      bool answer = false;
      for (int at = entry.first;;) {
        if (auto known = below.find(at); known != below.end()) {
          answer = known->second;
          break;
        }
        auto found = folders_.find(at);
        if (found == folders_.end() || found->second.parent == kNoWatch) break;
        chain.push_back(at);
        at = found->second.parent;
      }
      for (int at : chain) below.emplace(at, answer);
      chain.clear();
    }
    for (const auto& [watch, is_below] : below) {
      if (!is_below || watch == root_watch_) continue;
      watch_.remove_watch(watch);
      folders_.erase(watch);
    }
  }

  // The folders of a listing wait for their watches; a folder caught up reports all it holds.
  void take_listing(int watch, const std::string& folder, bool catch_up) {
    for (auto& entry : entries_) {
      if (!catch_up && (!entry.plain_folder || exhausted_)) continue;
      if (catch_up) changed_.insert(join_path(folder, entry.name));
      if (entry.plain_folder && !exhausted_) pending_.push_back(Pending{watch, std::move(entry.name), catch_up});
    }
    entries_.clear();
  }

  platform::ChangeWatch& watch_;
  std::string root_;
  int root_watch_ = kNoWatch;
  std::unordered_map<int, Folder> folders_;
  std::deque<Pending> pending_;
  std::set<std::string, PathLess> changed_;
  std::vector<platform::WatchedEntry> entries_;  // the last listing, reused
  bool exhausted_ = false;
  bool whole_scan_ = false;
  bool root_gone_ = false;
  std::optional<Clock::time_point> limit_reached_at_;  // since when no watch could be placed
  std::optional<Clock::time_point> retry_at_;
};

void watch_folders(const std::string& root, platform::ChangeWatch& watch,
                   const std::atomic<bool>& stop, const Sender<WatchNotice>& notices,
                   Sender<StartReport>& start) {
  FolderWatches folders(watch, root);
  if (auto placed = folders.watch_root(); !placed) {
    start.send(StartReport{placed.error()});
    return;
  }
  start.send(StartReport{});
  start.reset();

  // The first list goes out without delay.
  Clock::time_point last_sent = Clock::now() - kWatchListSpacing;
  std::vector<platform::ChangeEvent> events;
  for (;;) {
    if (stop.load()) return;
    folders.place_some(stop);
    if (folders.take_whole_scan() && !stop.load()) notices.send(WatchNotice::whole_scan());
    if (folders.root_gone()) return;

    std::chrono::milliseconds slice = folders.placement_due(kWatchWaitSlice);
    auto& changed = folders.changed();
    if (!changed.empty()) {
      Clock::time_point now = Clock::now();
      Clock::time_point due = last_sent + kWatchListSpacing;
      if (now >= due) {
        std::vector<std::string> paths;
        paths.reserve(changed.size());
        for (auto it = changed.begin(); it != changed.end();) {
          paths.push_back(std::move(changed.extract(it++).value()));
        }
        if (!notices.send(WatchNotice::changed(std::move(paths)))) return;
        last_sent = now;
      } else {
        // Changes that come in meanwhile join the waiting list.
        slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(due - now));
      }
    }

    auto waited = watch.wait(slice, events);
    if (!waited) {
      if (!stop.load()) notices.send(WatchNotice::whole_scan());
      return;
    }
    if (*waited == platform::WaitOutcome::Stopped) return;
    for (const auto& event : events) folders.handle(event);
  }
}

// The body of the watcher thread.
void run_directory_watcher(std::string root, std::shared_ptr<platform::ChangeWatch> handle,
                           std::shared_ptr<std::atomic<bool>> stop, Sender<WatchNotice> notices,
                           Sender<StartReport> start) {
  platform::set_current_thread_name("tallowbee-staleness-watcher");
  try {
    watch_folders(root, *handle, *stop, notices, start);
  } catch (...) {
    // A fault ends the watch; the consumer sees the notice channel close.
  }
}

}  // namespace

// Builds the DirectoryWatcher, whose members only the watcher module sets.
class WatcherStart {
 public:
  static std::expected<DirectoryWatcher, std::string> start(std::string_view root_path,
                                                            const ChangeWatchFactory& open) {
    auto canonical = platform::resolve_final_path(root_path);
    if (!canonical) return std::unexpected(canonical.error().message());
    std::string root = display_form(*canonical);

    auto opened = open ? open() : platform::open_change_watch();
    if (!opened) return std::unexpected(opened.error().message());

    DirectoryWatcher watcher;
    watcher.stop_ = std::make_shared<std::atomic<bool>>(false);
    watcher.handle_ = std::shared_ptr<platform::ChangeWatch>(std::move(*opened));
    auto [notice_tx, notice_rx] = unbounded_channel<WatchNotice>();
    auto [start_tx, start_rx] = bounded_channel<StartReport>(1);
    watcher.notices_ = std::move(notice_rx);
    try {
      watcher.thread_ = std::thread(run_directory_watcher, std::move(root), watcher.handle_,
                                    watcher.stop_, std::move(notice_tx), std::move(start_tx));
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }

    auto report = start_rx.recv_for(kWatchStartWait);
    if (auto* started = std::get_if<StartReport>(&report)) {
      if (!started->failure) return watcher;
      return std::unexpected(std::move(*started->failure));
    }
    bool timed_out = std::get<RecvStatus>(report) == RecvStatus::Timeout;
    watcher.stop_->store(true);
    return std::unexpected(std::string("the directory watcher did not start: ") +
                           (timed_out ? "no start report within 2 s"
                                      : "the watcher thread ended without a start report"));
  }
};

DirectoryWatcher& DirectoryWatcher::operator=(DirectoryWatcher&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    notices_ = std::move(other.notices_);
    stop_ = std::move(other.stop_);
    handle_ = std::move(other.handle_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

DirectoryWatcher::~DirectoryWatcher() { stop_and_join(); }

void DirectoryWatcher::stop_and_join() {
  if (stop_) stop_->store(true);
  if (handle_) handle_->stop();  // ends a pending wait at once
  if (thread_.joinable()) thread_.join();
  notices_.reset();
  stop_.reset();
  handle_.reset();
}

std::expected<DirectoryWatcher, std::string> watch_scan_root(std::string_view root_path,
                                                             const ChangeWatchFactory& open) {
  return WatcherStart::start(root_path, open);
}

std::expected<DirectoryWatcher, std::string> watch_scan_root(std::string_view root_path) {
  return WatcherStart::start(root_path, {});
}

}  // namespace tallowbee::scanner
