/*
 * Watches folders for changes with inotify and turns the kernel's records into ChangeEvent values
 * with Windows names. open_change_watch makes two descriptors, the inotify queue and an eventfd
 * for stopping, and the watch object owns both. Adding a watch opens the folder first and watches
 * it through that descriptor; watch_folder also lists the folder, after the watch is in place.
 * wait polls both descriptors for one time slice, lets a stop win over queued changes, and
 * otherwise drains the queue into the caller's vector.
 */
#include "tallowbee/platform/change_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host_stat.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {

// Masks pass between callers and the kernel without translation, in add_watch and in the events of
// wait, so each constant must equal its inotify bit.
static_assert(change::kModified == IN_MODIFY && change::kAttributes == IN_ATTRIB &&
              change::kMovedFrom == IN_MOVED_FROM && change::kMovedTo == IN_MOVED_TO &&
              change::kCreated == IN_CREATE && change::kDeleted == IN_DELETE &&
              change::kSelfDeleted == IN_DELETE_SELF && change::kSelfMoved == IN_MOVE_SELF &&
              change::kUnmounted == IN_UNMOUNT && change::kOverflow == IN_Q_OVERFLOW &&
              change::kWatchRemoved == IN_IGNORED && change::kIsDirectory == IN_ISDIR);

namespace {

// The listing of a watched folder. Only an entry the listing calls a folder (or leaves
// untyped) is read, to tell a mount root or an entry of another mount from a plain folder.
void list_watched(int fd, WatchListing listing, std::vector<WatchedEntry>& entries) {
  struct statx own;
  const uint64_t mount_id =
      ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &own) == 0 ? detail::statx_mount_id(own) : 0;
  alignas(detail::LinuxDirent64) char buffer[32768];
  for (;;) {
    // One call returns many records of varying length; d_reclen is the step to the next one, so
    // the inner loop ends exactly at `bytes`.
    const long bytes = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (bytes <= 0) return;  // the end, or a folder that went away meanwhile
    for (long offset = 0; offset < bytes;) {
      const auto* d = reinterpret_cast<const detail::LinuxDirent64*>(buffer + offset);
      offset += d->d_reclen;
      if (detail::is_dot_or_dot_dot(d->d_name)) continue;
      bool plain_folder = false;
      if (d->d_type == DT_DIR || d->d_type == DT_UNKNOWN) {
        // Not synced: a dead share mounted here must not stall the watcher on its root; the
        // type and mount facts come from the cached entry.
        auto place = detail::entry_place(fd, d->d_name, mount_id, AT_STATX_DONT_SYNC);
        // Any other failure keeps the entry but leaves plain_folder false, so a full listing still
        // names it while a Folders listing drops it.
        if (!place && place.error() == ENOENT) continue;  // removed since the listing
        plain_folder = place && place->is_directory && !place->boundary;
      }
      // A Folders listing holds plain folders alone: files, links and folders on a mount boundary
      // are skipped here. The other listing keeps them with plain_folder false.
      if (!plain_folder && listing == WatchListing::Folders) continue;
      WatchedEntry& entry = entries.emplace_back();
      append_host_name_as_windows(entry.name, d->d_name);
      entry.plain_folder = plain_folder;
    }
  }
}

class InotifyChangeWatch final : public ChangeWatch {
 public:
  InotifyChangeWatch(UniqueFd inotify, UniqueFd stop_event)
      : inotify_(std::move(inotify)), stop_event_(std::move(stop_event)) {}

  std::expected<int, AddWatchError> add_watch(std::string_view windows_path,
                                              uint32_t events) override;
  std::expected<int, AddWatchError> watch_folder(std::string_view windows_path,
                                                 WatchListing listing,
                                                 std::vector<WatchedEntry>& entries) override;
  // The kernel answers a removal with a queued IN_IGNORED event, so wait can still deliver events
  // for this number afterwards, kWatchRemoved among them.
  void remove_watch(int watch) override { inotify_rm_watch(inotify_.get(), watch); }
  std::expected<WaitOutcome, HostError> wait(std::chrono::milliseconds slice,
                                             std::vector<ChangeEvent>& events) override;
  // Nothing reads the eventfd back to zero, so a stop is lasting: the current wait wakes up, and
  // later calls of wait return Stopped as well.
  void stop() override {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stop_event_.get(), &one, sizeof one);
  }

 private:
  std::expected<int, AddWatchError> watch_opened(int fd, std::string_view windows_path,
                                                 uint32_t events);

  UniqueFd inotify_;
  UniqueFd stop_event_;
};

}  // namespace

std::expected<std::unique_ptr<ChangeWatch>, HostError> open_change_watch() {
  UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return std::unexpected(HostError::from_errno(errno, "inotify_init1"));
  UniqueFd stop_event(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_event) return std::unexpected(HostError::from_errno(errno, "eventfd"));
  return std::make_unique<InotifyChangeWatch>(std::move(inotify), std::move(stop_event));
}

std::expected<int, AddWatchError> InotifyChangeWatch::add_watch(std::string_view windows_path,
                                                                uint32_t events) {
  // The folder is opened without following links, then watched through its
  // descriptor, so the watch lands on exactly what was opened.
  auto fd = open_directory(windows_path);
  if (!fd) return std::unexpected(AddWatchError{false, fd.error()});
  return watch_opened(fd->get(), windows_path, events);
}

std::expected<int, AddWatchError> InotifyChangeWatch::watch_folder(
    std::string_view windows_path, WatchListing listing, std::vector<WatchedEntry>& entries) {
  // Cleared before anything can fail, so after an error the caller holds no entries of an earlier
  // folder.
  entries.clear();
  auto fd = open_directory(windows_path);
  if (!fd) return std::unexpected(AddWatchError{false, fd.error()});
  auto watch = watch_opened(fd->get(), windows_path, change::kScanChanges);
  // Listing comes after watching on purpose. An entry created between the two steps shows up in
  // the listing, as an event, or both; in the reverse order it could be missed by both. Callers
  // must therefore accept an entry they hear of twice.
  if (watch) list_watched(fd->get(), listing, entries);
  return watch;
}

// Adds the watch for an open folder. The watch belongs to the inode, so it outlives `fd`, which
// the callers close on return. Watching the same inode again yields the same number and replaces
// its event mask.
std::expected<int, AddWatchError> InotifyChangeWatch::watch_opened(int fd,
                                                                  std::string_view windows_path,
                                                                  uint32_t events) {
  // IN_ONLYDIR makes the kernel refuse anything but a folder, which matters for the path fallback
  // below; IN_EXCL_UNLINK ends events for children once they are unlinked.
  const uint32_t mask = events | IN_ONLYDIR | IN_EXCL_UNLINK;
  char proc_path[32];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  // The entry under /proc/self/fd is itself a link, so IN_DONT_FOLLOW must not be set here: the
  // kernel has to follow it to reach the opened folder.
  int watch = inotify_add_watch(inotify_.get(), proc_path, mask);
  if (watch < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    // Without /proc, the path itself; its last component is still not followed.
    auto host = windows_path_to_host(windows_path);
    if (host) watch = inotify_add_watch(inotify_.get(), host->c_str(), mask | IN_DONT_FOLLOW);
  }
  if (watch < 0) {
    const int error = errno;
    // ENOSPC is flagged apart from other errors because inotify reports it when the user's limit
    // of watches is used up, which is no fault of this folder.
    return std::unexpected(
        AddWatchError{error == ENOSPC, HostError::from_errno(error, "inotify_add_watch")});
  }
  return watch;
}

std::expected<WaitOutcome, HostError> InotifyChangeWatch::wait(std::chrono::milliseconds slice,
                                                               std::vector<ChangeEvent>& events) {
  events.clear();
  pollfd fds[2] = {{stop_event_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
  // The slice goes to poll as it is: 0 only looks, and a negative value waits without limit.
  const int ready = ::poll(fds, 2, static_cast<int>(slice.count()));
  if (ready < 0) {
    // A signal ends the slice early and counts as a timeout, so the caller must not take TimedOut
    // as proof that the whole slice has passed.
    if (errno == EINTR) return WaitOutcome::TimedOut;
    return std::unexpected(HostError::from_errno(errno, "poll"));
  }
  if (fds[0].revents & POLLIN) return WaitOutcome::Stopped;
  if (ready == 0 || !(fds[1].revents & POLLIN)) return WaitOutcome::TimedOut;

  alignas(inotify_event) char buffer[65536];
  // Drains what is queued, in a bounded number of reads so a flood cannot hold us.
  for (int round = 0; round < 16; ++round) {
    const ssize_t bytes = ::read(inotify_.get(), buffer, sizeof buffer);
    if (bytes < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      return std::unexpected(HostError::from_errno(errno, "read"));
    }
    for (ssize_t offset = 0; offset < bytes;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + offset);
      // `len` counts the name with its padding of zero bytes, and is 0 for an event on the watched
      // folder itself. A name "a.txt" is padded to 16 bytes, so its record takes 16 + 16 = 32
      // bytes.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      ChangeEvent& event = events.emplace_back();
      event.watch = e->wd;
      event.mask = e->mask;
      event.cookie = e->cookie;
      // The view is built from the pointer and so ends at the first zero byte; using `len` would
      // carry the padding into the name.
      if (e->len > 0) append_host_name_as_windows(event.name, std::string_view(e->name));
    }
  }
  return events.empty() ? WaitOutcome::TimedOut : WaitOutcome::Events;
}

}  // namespace tallowbee::platform
