/*
 * Answers metadata questions about a Windows path by mapping it to a host path and asking statx.
 * The three public functions share statx_of, which reaches the item through a directory descriptor
 * plus a remaining path. Links are followed, save for a second look when access is denied. Birth
 * time, owner and link count are used only if the returned mask says the file system supplied
 * them.
 */
#include "tallowbee/platform/item_metadata.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "host_path_at.h"
#include "host_stat.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {
namespace {

constexpr unsigned kMetadataFields = STATX_TYPE | STATX_SIZE | STATX_ATIME | STATX_MTIME |
                                     STATX_BTIME | STATX_UID | STATX_NLINK;

std::expected<struct statx, HostError> statx_of(const std::string& host_path, int flags) {
  auto at = detail::reach_host_path(host_path);
  if (!at) return std::unexpected(at.error());
  struct statx sx;
  if (::statx(at->dir(), at->rest.c_str(), flags | AT_NO_AUTOMOUNT, kMetadataFields, &sx) != 0) {
    return std::unexpected(HostError::from_errno(errno, "statx"));
  }
  return sx;
}

std::expected<struct statx, HostError> statx_following(std::string_view windows_path) {
  auto host = windows_path_to_host(windows_path);
  if (!host) return std::unexpected(host.error().host_error());
  return statx_of(*host, 0);
}

}  // namespace

std::expected<ItemMetadataRead, HostError> read_item_metadata(std::string_view windows_path) {
  auto host = windows_path_to_host(windows_path);
  if (!host) return std::unexpected(host.error().host_error());
  auto sx = statx_of(*host, 0);
  // Following the path can be denied where the entry itself can still be described, so it is asked
  // again without following a final link. That answer counts only for an entry that is no link;
  // otherwise a link's own size and times would pass for its target's, so the first error stands.
  if (!sx && sx.error().code() == win32::kAccessDenied) {
    auto entry = statx_of(*host, AT_SYMLINK_NOFOLLOW);
    if (entry && (entry->stx_mode & S_IFMT) != S_IFLNK) sx = entry;
  }
  if (!sx) return std::unexpected(sx.error());
  ItemMetadataRead read;
  if (sx->stx_mask & STATX_BTIME) read.creation_time = detail::file_time_from(sx->stx_btime);
  read.last_access_time = detail::file_time_from(sx->stx_atime);
  read.last_write_time = detail::file_time_from(sx->stx_mtime);
  read.size = sx->stx_size;
  return read;
}

std::optional<std::string> owner_account_name(std::string_view windows_path) {
  auto sx = statx_following(windows_path);
  if (!sx || !(sx->stx_mask & STATX_UID)) return std::nullopt;
  // sysconf gives -1 when there is no fixed limit, and the buffer then starts at 1024 bytes.
  // ERANGE doubles it, 1024 to 2048 and so on, until it has reached 1 MiB.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (true) {
    const int error = ::getpwuid_r(sx->stx_uid, &entry, buffer.data(), buffer.size(), &found);
    if (error != ERANGE || buffer.size() >= (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  // getpwuid_r leaves found null both for an unknown user id and on an error, so both end here
  // without a name.
  if (found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') {
    return std::nullopt;
  }
  return host_name_to_windows(found->pw_name);
}

std::optional<uint32_t> hard_link_count_of(std::string_view windows_path) {
  auto sx = statx_following(windows_path);
  if (!sx || !(sx->stx_mask & STATX_NLINK)) return std::nullopt;
  return std::min<uint64_t>(sx->stx_nlink, UINT32_MAX);
}

}  // namespace tallowbee::platform
