// A scratch folder on the real disk, removed with everything in it, and a file made again in
// the inode its deleted self left free.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tallowbee/platform/file_identity.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallowbee-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    // The temporary folder may itself lie below a link (/tmp on some systems).
    char* real = ::realpath(pattern.c_str(), nullptr);
    host_ = real;
    std::free(real);
  }
  ~ScratchFolder() { std::filesystem::remove_all(host_); }

  const std::string& host() const { return host_; }
  std::string host(const std::string& relative) const { return host_ + "/" + relative; }
  std::string windows(const std::string& relative = "") const {
    return *host_path_to_windows(relative.empty() ? host_ : host(relative));
  }

  void make_folder(const std::string& relative) const {
    ASSERT_EQ(::mkdir(host(relative).c_str(), 0755), 0);
  }
  void make_file(const std::string& relative, const std::string& content = "x") const {
    int fd = ::open(host(relative).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  void make_link(const std::string& target, const std::string& relative) const {
    ASSERT_EQ(::symlink(target.c_str(), host(relative).c_str()), 0);
  }

 private:
  std::string host_;
};

// The file id this host gives the item: its inode, then its birth time in nanoseconds, or 0
// where the file system keeps none.
inline FileId file_id_on_disk(const std::string& host_path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, host_path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) !=
      0) {
    ADD_FAILURE() << host_path;
  }
  const uint64_t born =
      (sx.stx_mask & STATX_BTIME)
          ? static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1'000'000'000u + sx.stx_btime.tv_nsec
          : 0;
  return file_id_from_inode(sx.stx_ino, born);
}

inline bool has_reuse_stamp(const FileId& id) {
  for (int i = 8; i < 16; ++i) {
    if (id[i] != 0) return true;
  }
  return false;
}

// Deletes the file and writes it again with the same bytes and times, as a restore does (cp -p,
// tar, rsync), in the inode the old one left free. ext4 gives a new file the lowest free inode
// of its group, so the new bytes are written to files beside it that fill the lower free
// inodes first, and the one that gets the old inode is renamed into place, as rsync does.
// False when the file system never hands the inode out again.
inline bool remake_in_freed_inode(const std::string& host_path) {
  struct stat old;
  if (::lstat(host_path.c_str(), &old) != 0) return false;
  const FileId old_id = file_id_on_disk(host_path);
  std::string bytes;
  {
    std::ifstream in(host_path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The clock must move on from the old file's birth, or the stamp could not tell them apart.
  while (has_reuse_stamp(old_id)) {
    const std::string probe = host_path + ".probe";
    std::ofstream(probe).put('p');
    const FileId probe_id = file_id_on_disk(probe);
    ::unlink(probe.c_str());
    if (!std::equal(probe_id.begin() + 8, probe_id.end(), old_id.begin() + 8)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (::unlink(host_path.c_str()) != 0) return false;
  const struct timespec times[2] = {old.st_atim, old.st_mtim};
  std::vector<std::string> fillers;
  bool placed = false;
  for (int attempt = 0; attempt < 20000 && !placed; ++attempt) {
    const std::string part = host_path + ".part" + std::to_string(attempt);
    std::ofstream(part, std::ios::binary) << bytes;
    struct stat made;
    if (::lstat(part.c_str(), &made) != 0) break;
    if (made.st_ino != old.st_ino) {
      fillers.push_back(part);
      continue;
    }
    placed = ::utimensat(AT_FDCWD, part.c_str(), times, 0) == 0 &&
             ::rename(part.c_str(), host_path.c_str()) == 0;
    if (!placed) fillers.push_back(part);
  }
  for (const std::string& filler : fillers) ::unlink(filler.c_str());
  return placed;
}

}  // namespace tallowbee::platform::testing
