// A scratch folder on the real disk for the deletion tests, removed with everything in it,
// and a private data home so that the Trash used is the test's own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::cleanup::testing {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallowbee-cleanup-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    char* real = ::realpath(pattern.c_str(), nullptr);
    host_ = real;
    std::free(real);
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    std::filesystem::create_directory(host_ + "/data");
    ::setenv("XDG_DATA_HOME", (host_ + "/data").c_str(), 1);
  }
  ~Scratch() {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }

  std::string host(const std::string& relative = "") const {
    return relative.empty() ? host_ : host_ + "/" + relative;
  }
  std::string windows(const std::string& relative = "") const {
    return *platform::host_path_to_windows(host(relative));
  }
  void folder(const std::string& relative) const { std::filesystem::create_directories(host(relative)); }
  void file(const std::string& relative, const std::string& content = "x") const {
    std::ofstream(host(relative), std::ios::binary) << content;
  }
  void link(const std::string& target, const std::string& relative) const {
    std::filesystem::create_symlink(target, host(relative));
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  bool exists(const std::string& relative) const {
    struct stat st;
    return ::lstat(host(relative).c_str(), &st) == 0;
  }

 private:
  std::string host_;
  std::optional<std::string> saved_;
};

}  // namespace tallowbee::cleanup::testing
