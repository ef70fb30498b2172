// Helpers of the watcher and repository tests: a real folder below the temporary folder,
// waiting for a condition with a deadline, and what the process has left behind (named
// threads, open inotify descriptors).
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "eventually.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/platform/thread_name.h"

namespace tallowbee::scanner::testing {

namespace fs = std::filesystem;

class RealFolder {
 public:
  RealFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("tallowbee-watch-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~RealFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  RealFolder(const RealFolder&) = delete;
  RealFolder& operator=(const RealFolder&) = delete;

  const fs::path& path() const { return path_; }
  // The Windows form of a path below the folder ("" is the folder itself).
  std::string windows(const std::string& relative = "") const {
    fs::path host = relative.empty() ? path_ : path_ / relative;
    return platform::host_path_to_windows(host.native()).value_or("");
  }
  void write(const std::string& relative, std::size_t bytes) const {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream out(path_ / relative, std::ios::binary);
    out << std::string(bytes, 'x');
  }

 private:
  fs::path path_;
};

inline std::size_t threads_named(std::string_view prefix) {
  std::size_t count = 0;
  for (const auto& thread : platform::named_threads()) count += thread.name.starts_with(prefix) ? 1 : 0;
  return count;
}

// Waits for the repository thread of the scan numbered `scan` to end: a scan whose last
// snapshot has arrived is stored, and gone from the running ones, only then.
inline bool repository_thread_ended(std::string_view scan) {
  const std::string name = "tallowbee-scan-repository-" + std::string(scan);
  return eventually([&] { return threads_named(name) == 0; });
}

inline std::size_t open_inotify_descriptors() {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored).native() == "anon_inode:inotify") ++count;
  }
  return count;
}

}  // namespace tallowbee::scanner::testing
