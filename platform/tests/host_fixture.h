// A scratch folder on the real disk, removed with everything in it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace tallowbee::platform::testing
