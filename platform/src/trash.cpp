#include "tallowbee/platform/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "host_stat.h"
#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/mount_table.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {
namespace {

constexpr size_t kNameMax = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr int kNameAttempts = 10000;

std::unexpected<HostError> errno_error(const char* call) {
  return std::unexpected(HostError::from_errno(errno, call));
}

std::optional<uint64_t> mount_id_at(int dir, const char* name, int flags) {
  struct statx sx;
  if (::statx(dir, name, flags | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0) return std::nullopt;
  if (!(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
  return sx.stx_mnt_id;
}

// A folder of the trash: made owner-only when missing, and never a link or someone else's.
std::expected<UniqueFd, HostError> open_trash_folder(int parent, const char* name,
                                                     bool must_own = true) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return errno_error("mkdirat");
  UniqueFd fd(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno_error("openat");
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno_error("fstat");
  if (must_own && st.st_uid != ::geteuid()) {
    return std::unexpected(HostError::from_errno(EACCES, "fstat"));
  }
  return fd;
}

// Root could replace any folder anyway, and owns /home where that is a link.
bool trusted_link(const struct stat& st) {
  return S_ISLNK(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

constexpr int kMaxLinks = 40;

// Opens `path` (absolute, or relative to `start`) one name at a time, making what is missing.
// A link on the way is followed only when trusted, its target then walked the same way.
std::expected<UniqueFd, HostError> walk_folders(int start, std::string_view path) {
  UniqueFd dir(path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                     : ::openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno_error("openat");
  std::vector<std::string> pending;  // the names still to go, the next one last
  auto push = [&](std::string_view names) {
    std::vector<std::string> split;
    size_t pos = 0;
    while (pos <= names.size()) {
      size_t end = names.find('/', pos);
      if (end == std::string_view::npos) end = names.size();
      if (end > pos) split.emplace_back(names.substr(pos, end - pos));
      pos = end + 1;
    }
    pending.insert(pending.end(), split.rbegin(), split.rend());
  };
  push(path);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name != ".." && ::mkdirat(dir.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
      return errno_error("mkdirat");
    }
    UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next) {
      dir = std::move(next);
      continue;
    }
    const int error = errno;
    struct stat st;
    if ((error != ENOTDIR && error != ELOOP) ||
        ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      return std::unexpected(HostError::from_errno(error, "openat"));
    }
    if (!trusted_link(st)) return std::unexpected(HostError::from_errno(EACCES, "fstatat"));
    if (++links > kMaxLinks) return std::unexpected(HostError::from_errno(ELOOP, "openat"));
    auto target = detail::read_link_at(dir.get(), name.c_str(), static_cast<uint64_t>(st.st_size));
    if (!target) return std::unexpected(HostError::from_errno(target.error(), "readlinkat"));
    if (target->starts_with('/')) {
      UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!root) return errno_error("open");
      dir = std::move(root);
    }
    push(*target);
  }
  return dir;
}

// The data home's Trash, which may be a trusted link but must lead to the user's own folder.
std::expected<UniqueFd, HostError> open_home_trash(int data_home) {
  auto trash = walk_folders(data_home, "Trash");
  if (!trash) return trash;
  struct stat st;
  if (::fstat(trash->get(), &st) != 0) return errno_error("fstat");
  if (st.st_uid != ::geteuid()) return std::unexpected(HostError::from_errno(EACCES, "fstat"));
  return trash;
}

struct TrashFolder {
  UniqueFd files;
  UniqueFd info;
  std::optional<std::string> top;  // host path the info's Path is relative to; none: absolute
};

std::expected<TrashFolder, HostError> finish_trash(UniqueFd trash, std::optional<std::string> top) {
  auto files = open_trash_folder(trash.get(), "files");
  if (!files) return std::unexpected(files.error());
  auto info = open_trash_folder(trash.get(), "info");
  if (!info) return std::unexpected(info.error());
  return TrashFolder{std::move(*files), std::move(*info), std::move(top)};
}

std::optional<std::string> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::string(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::string(home) + "/.local/share";
  }
  return std::nullopt;
}

// The trash of the item's volume, which must be the item's own mount: a rename never leaves it.
std::expected<TrashFolder, HostError> trash_for(uint64_t item_mount) {
  if (auto home = data_home()) {
    auto folder = walk_folders(AT_FDCWD, *home);
    if (folder && mount_id_at(folder->get(), "", AT_EMPTY_PATH) == item_mount) {
      auto trash = open_home_trash(folder->get());
      if (!trash) return std::unexpected(trash.error());
      return finish_trash(std::move(*trash), std::nullopt);
    }
  }
  auto mount = read_mount_entry(item_mount);
  if (!mount) return std::unexpected(HostError::from_errno(EXDEV, "mountinfo"));
  const std::string& top = mount->host_mount_point;
  UniqueFd top_fd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top_fd) return errno_error("open");
  if (mount_id_at(top_fd.get(), "", AT_EMPTY_PATH) != item_mount) {
    return std::unexpected(HostError::from_errno(EXDEV, "statx"));
  }
  const std::string uid = std::to_string(::geteuid());
  // The shared .Trash counts only as a sticky folder that is no link.
  struct stat shared;
  if (::fstatat(top_fd.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
    UniqueFd shared_fd(::openat(top_fd.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shared_fd) {
      if (auto own = open_trash_folder(shared_fd.get(), uid.c_str())) {
        return finish_trash(std::move(*own), top);
      }
    }
  }
  auto own = open_trash_folder(top_fd.get(), (".Trash-" + uid).c_str());
  if (!own) return std::unexpected(own.error());
  return finish_trash(std::move(*own), top);
}

// The Trash's Path value: percent-encoded bytes, '/' and the unreserved characters kept.
std::string encoded_path(std::string_view host_path) {
  std::string out;
  for (unsigned char c : host_path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::expected<void, HostError> write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("write");
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Puts `temp` in place as `name` only when no such name exists yet.
int place_exclusively(int dir, const char* temp, const char* name) {
  if (::renameat2(dir, temp, dir, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link is as exclusive.
  if (::linkat(dir, temp, dir, name, 0) != 0) return errno;
  ::unlinkat(dir, temp, 0);
  return 0;
}

std::string trash_name(const std::string& base, int attempt) {
  std::string suffix = attempt == 0 ? "" : "." + std::to_string(attempt + 1);
  const size_t room = kNameMax - kInfoSuffix.size() - suffix.size();
  return (base.size() > room ? base.substr(0, room) : base) + suffix;
}

// A rename would carry a mount inside the folder into the trash, where emptying it reaches
// the other volume; permanent deletion stops at the same boundaries.
std::expected<void, HostError> refuse_mounts_within(int parent_fd, const char* name,
                                                    const std::string& host_path) {
  const auto parent_mount = mount_id_at(parent_fd, "", AT_EMPTY_PATH);
  if (!parent_mount) return std::unexpected(HostError::from_errno(EXDEV, "statx"));
  auto place = detail::entry_place(parent_fd, name, *parent_mount);
  if (!place) return std::unexpected(HostError::from_errno(place.error(), "statx"));
  if (place->boundary || !place->mount_known) {
    return std::unexpected(HostError::from_errno(EXDEV, "statx"));
  }
  if (!place->is_directory) return {};
  // The parent was opened without links, so the item's path is the one the table uses.
  auto mounts = read_mount_table();
  if (!mounts) return std::unexpected(mounts.error());
  const std::string below = host_path + "/";
  for (const MountEntry& mount : *mounts) {
    if (mount.host_mount_point.starts_with(below)) {
      return std::unexpected(HostError::from_errno(EXDEV, "mountinfo"));
    }
  }
  return {};
}

constexpr std::string_view kTempPrefix = ".tallowbee-";
constexpr std::string_view kTempSuffix = ".tmp";

// The pid in a temporary info's name, ".tallowbee-<pid>-<n>.tmp"; nothing for any other name.
std::optional<pid_t> temp_owner(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
  name = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view pid = name.substr(0, dash);
  if (!digits(pid) || !digits(name.substr(dash + 1))) return std::nullopt;
  pid_t value = 0;
  const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (error != std::errc() || end != pid.data() + pid.size() || value <= 0) return std::nullopt;
  return value;
}

// A process that died while trashing left its temporary info behind; only such files go.
void remove_dead_temps(int info_dir) {
  const int fd = ::openat(info_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const auto owner = temp_owner(entry->d_name);
    if (!owner || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)) continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;  // EPERM: alive, someone else's
    ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

std::atomic<unsigned> temp_counter{0};

}  // namespace

std::expected<void, HostError> move_to_trash(std::string_view windows_path) {
  auto host = windows_path_to_host(windows_path);
  if (!host) return std::unexpected(host.error().host_error());
  auto parent = open_parent(windows_path);
  if (!parent) return std::unexpected(parent.error());
  const int parent_fd = parent->directory.get();
  const char* name = parent->host_name.c_str();
  auto item_mount = mount_id_at(parent_fd, name, AT_SYMLINK_NOFOLLOW);
  if (!item_mount) return errno_error("statx");
  if (auto contained = refuse_mounts_within(parent_fd, name, *host); !contained) return contained;

  auto trash = trash_for(*item_mount);
  if (!trash) return std::unexpected(trash.error());

  std::string original = *host;
  if (trash->top && *trash->top != "/" && original.starts_with(*trash->top + "/")) {
    original = original.substr(trash->top->size() + 1);
  } else if (trash->top && *trash->top == "/") {
    original = original.substr(1);
  }
  const std::string info_text =
      "[Trash Info]\nPath=" + encoded_path(original) + "\nDeletionDate=" + deletion_date() + "\n";

  // The info is written whole under a temporary name, then put in place exclusively.
  const std::string temp = std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                           std::to_string(temp_counter.fetch_add(1)) + std::string(kTempSuffix);
  const int info_dir = ::openat(trash->info.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (info_dir < 0) return errno_error("openat");
  UniqueFd info_dir_fd(info_dir);
  remove_dead_temps(info_dir);
  {
    UniqueFd temp_fd(::openat(info_dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600));
    if (!temp_fd) return errno_error("openat");
    auto written = write_all(temp_fd.get(), info_text);
    if (written && ::fsync(temp_fd.get()) != 0) written = errno_error("fsync");
    if (!written) {
      ::unlinkat(info_dir, temp.c_str(), 0);
      return written;
    }
  }

  const std::string base = parent->host_name;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string chosen = trash_name(base, attempt);
    const std::string info_name = chosen + std::string(kInfoSuffix);
    const int placed = place_exclusively(info_dir, temp.c_str(), info_name.c_str());
    if (placed == EEXIST) continue;
    if (placed != 0) {
      ::unlinkat(info_dir, temp.c_str(), 0);
      return std::unexpected(HostError::from_errno(placed, "renameat2"));
    }
    int moved = ::renameat2(parent_fd, name, trash->files.get(), chosen.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: look first, then rename.
      struct stat taken;
      if (::fstatat(trash->files.get(), chosen.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        moved = ::renameat(parent_fd, name, trash->files.get(), chosen.c_str());
      }
    }
    if (moved == 0) return {};
    const int error = errno;
    // The info goes back to its temporary name so a taken name can be tried again.
    if (error == EEXIST && ::renameat(info_dir, info_name.c_str(), info_dir, temp.c_str()) == 0) {
      continue;
    }
    ::unlinkat(info_dir, info_name.c_str(), 0);
    ::unlinkat(info_dir, temp.c_str(), 0);
    return std::unexpected(HostError::from_errno(error, "renameat2"));
  }
  ::unlinkat(info_dir, temp.c_str(), 0);
  return std::unexpected(HostError::from_errno(EEXIST, "renameat2"));
}

}  // namespace tallowbee::platform
