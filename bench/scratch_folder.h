// A folder of empty files "file-<i>.dat" below the temporary folder, removed with the object.
// Only the host layer speaks to the host directly; plain C++ is enough here.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::bench {

class ScratchFolder {
 public:
  explicit ScratchFolder(int files) {
    std::random_device random;
    do {
      host_ =
          (std::filesystem::temp_directory_path() / ("tallowbee-bench-" + std::to_string(random())))
              .string();
    } while (!std::filesystem::create_directory(host_));
    for (int i = 0; i < files; ++i) std::ofstream(host_ + "/" + file_name(i));
    windows_ = *platform::host_path_to_windows(host_);
  }
  ~ScratchFolder() { std::filesystem::remove_all(host_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  static std::string file_name(int i) { return "file-" + std::to_string(i) + ".dat"; }
  const std::string& windows() const { return windows_; }

 private:
  std::string host_, windows_;
};

}  // namespace tallowbee::bench
