// A scratch folder on the real disk, named in the Windows form, removed with its contents.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::elevation::testing {

// Makes a uniquely named folder under /tmp and deletes it with its contents on destruction. Paths
// are given relative to it, and an empty one means the folder itself; host() gives the form for
// file calls and windows() the mapped form for the code under test. Parent folders must exist
// before file() or link() is used.
class TempTree {
 public:
  TempTree() {
    std::string pattern = "/tmp/tallowbee-elevation-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    // Resolves symbolic links, so the paths hold even where /tmp is itself a link.
    host_ = std::filesystem::canonical(pattern);
  }
  ~TempTree() {
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::filesystem::path host(const std::string& relative = "") const {
    return relative.empty() ? host_ : host_ / relative;
  }
  // "C:\tmp\...\relative"; "\\?\C:\..." with `verbatim`.
  std::string windows(const std::string& relative = "", bool verbatim = false) const {
    auto mapped = platform::host_path_to_windows(host(relative).native());
    EXPECT_TRUE(mapped);
    return (verbatim ? R"(\\?\)" : "") + mapped.value_or("");
  }

  void folder(const std::string& relative) const { std::filesystem::create_directories(host(relative)); }
  void file(const std::string& relative, std::size_t bytes = 1) const {
    std::ofstream(host(relative), std::ios::binary) << std::string(bytes, 'x');
  }
  void link(const std::string& target, const std::string& relative) const {
    std::filesystem::create_symlink(target, host(relative));
  }

 private:
  std::filesystem::path host_;
};

}  // namespace tallowbee::elevation::testing
