// An in-memory DirectoryHost: directories with scripted listing buffers per level and
// scripted failures, for the cases a real disk cannot give.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tallowbee/scanner/windows_fs.h"

namespace tallowbee::scanner::testing {

// Puts the code into the low 16 bits under 0x80070000, so 5 becomes 0x80070005, and spells it in
// decimal in the message: 0x12 reads "failure 18". Tests compare that text, so its wording counts.
inline HostFailure win32_failure(std::uint32_t code) {
  return {0x80070000u | code, "failure " + std::to_string(code)};
}

struct FakeLevel {
  // Buffers returned by successive calls; after them the listing ends.
  std::vector<std::vector<ListingRecord>> buffers;
  // A failure returned at this call index instead of a buffer.
  std::optional<std::size_t> fail_at_call;
  HostFailure failure;
};

struct FakeDirectory {
  std::uint32_t serial = 0x1234;
  std::optional<std::string> file_system = "NTFS";
  std::optional<HostFailure> open_failure;
  std::optional<HostFailure> serial_failure;
  // A level with no entry here fails with code 87, while an entry with no buffers ends at once
  // with 0x12.
  std::map<ListingLevel, FakeLevel> levels;
};

class FakeDirectoryHost : public DirectoryHost {
 public:
  std::map<std::string, FakeDirectory> directories;
  std::map<std::string, std::string> mount_points;   // path with trailing '\' -> volume
  std::map<std::string, std::string> link_names;     // link path -> substitute name
  std::vector<std::string> full_path_identity;       // paths full_path_name gives back unchanged
  std::vector<ListingLevel> calls;
  std::set<std::string> unresolvable;                 // canonical_path fails for these
  std::function<void(std::string_view)> on_open;      // runs on the listing thread, may block or throw
  std::function<void()> on_canonical;                 // runs on the coordinator, may throw
  // Guards calls alone; the scripted maps and the hooks are read without it.
  std::mutex mutex;

  // The common case: a directory listed in one buffer at level 1.
  FakeDirectory& add(const std::string& path, std::vector<ListingRecord> entries,
                     std::uint32_t serial = 0x1234) {
    // Adding a path again replaces its serial and its buffers but keeps failures scripted earlier.
    // The returned reference stays valid while the entry exists, because map nodes do not move.
    auto& dir = directories[path];
    dir.serial = serial;
    dir.levels[ListingLevel::IdExtended].buffers = {std::move(entries)};
    return dir;
  }

  std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_directory(
      std::string_view path) override {
    // The hook runs before the lookup and without the mutex, so it can block one opening while
    // other threads go on, and what it changes in directories already applies to this call.
    if (on_open) on_open(path);
    auto it = directories.find(std::string(path));
    if (it == directories.end()) return std::unexpected(win32_failure(3));
    if (it->second.open_failure) return std::unexpected(*it->second.open_failure);
    // Open keeps a pointer to the map entry, not a copy: script changes made later show through
    // it, and both host and entry must outlive it.
    return std::make_unique<Open>(this, &it->second);
  }

  std::optional<std::string> volume_name_for_mount_point(std::string_view path) override {
    auto it = mount_points.find(std::string(path));
    if (it == mount_points.end()) return std::nullopt;
    return it->second;
  }

  std::optional<std::string> read_link_substitute_name(std::string_view path) override {
    auto it = link_names.find(std::string(path));
    if (it == link_names.end()) return std::nullopt;
    return it->second;
  }

  std::optional<std::string> full_path_name(std::string_view path) override {
    for (const auto& p : full_path_identity) {
      if (p == path) return p;
    }
    return std::string(path) + "-resolved-elsewhere";
  }

  std::expected<std::string, HostFailure> canonical_path(std::string_view path) override {
    if (on_canonical) on_canonical();
    if (unresolvable.contains(std::string(path))) return std::unexpected(win32_failure(2));
    // A path that has the prefix is not prefixed twice. C:\r becomes \\?\C:\r, so the keys of
    // directories need the prefix for a scan to find them.
    if (path.starts_with(R"(\\?\)")) return std::string(path);
    return R"(\\?\)" + std::string(path);
  }

  std::optional<std::int64_t> last_write_time(std::string_view) override {
    // Ten million more than record() uses, so in the modified times a scan's root reads 2 and a
    // listed entry reads 1.
    return 116444736000000000 + 20'000'000;
  }

 private:
  class Open : public OpenDirectory {
   public:
    Open(FakeDirectoryHost* host, FakeDirectory* dir) : host_(host), dir_(dir) {}
    std::expected<std::uint32_t, HostFailure> volume_serial() override {
      if (dir_->serial_failure) return std::unexpected(*dir_->serial_failure);
      return dir_->serial;
    }
    std::optional<std::string> file_system_name() override { return dir_->file_system; }
    std::expected<void, HostFailure> list(ListingLevel level, bool restart,
                                          std::vector<ListingRecord>& records) override {
      {
        std::lock_guard lock(host_->mutex);
        host_->calls.push_back(level);
      }
      if (restart) position_[level] = 0;
      auto it = dir_->levels.find(level);
      if (it == dir_->levels.end()) return std::unexpected(win32_failure(87));
      // The position moves on even when the call fails. With fail_at_call at 1, call 0 returns the
      // first buffer and call 1 the failure, which is tested before the end of the buffers and so
      // can also replace the normal end.
      std::size_t call = position_[level]++;
      if (it->second.fail_at_call == call) return std::unexpected(it->second.failure);
      if (call >= it->second.buffers.size()) return std::unexpected(win32_failure(0x12));
      records = it->second.buffers[call];
      return {};
    }

   private:
    FakeDirectoryHost* host_;
    FakeDirectory* dir_;
    std::map<ListingLevel, std::size_t> position_;
  };
};

// Holds a thread (a listing, a scan's walk) until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate lets a thread pass that arrives after release() and sends spurious wakeups
    // back to waiting. The gate does not close again.
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

// Fields not set here, such as reparse_tag, keep their defaults; a test that needs a link sets the
// tag itself.
inline ListingRecord record(std::string name, std::uint32_t attributes = 0,
                            std::int64_t eof = 0, std::int64_t allocation = 0) {
  ListingRecord r;
  r.name = std::move(name);
  r.attributes = attributes;
  r.end_of_file = eof;
  r.allocation_size = allocation;
  r.last_write_time = 116444736000000000 + 10'000'000;
  return r;
}

}  // namespace tallowbee::scanner::testing
