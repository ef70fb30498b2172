// A directory host that hands every call on to another one, for the hosts that change how
// only a few calls are served (the scan root kept open, the volume a walk already knows).
#pragma once

#include "tallowbee/scanner/windows_fs.h"

namespace tallowbee::scanner::detail {

class ForwardingDirectoryHost : public DirectoryHost {
 public:
  explicit ForwardingDirectoryHost(DirectoryHost& inner) : inner_(inner) {}

  std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_directory(
      std::string_view path) override {
    return inner_.open_directory(path);
  }
  std::expected<std::unique_ptr<OpenDirectory>, HostFailure> open_listed_directory(
      std::string_view path, std::uint32_t serial, std::uint64_t mark) override {
    return inner_.open_listed_directory(path, serial, mark);
  }
  std::optional<std::string> volume_name_for_mount_point(std::string_view path) override {
    return inner_.volume_name_for_mount_point(path);
  }
  std::optional<std::string> read_link_substitute_name(std::string_view path) override {
    return inner_.read_link_substitute_name(path);
  }
  std::optional<std::string> full_path_name(std::string_view path) override {
    return inner_.full_path_name(path);
  }
  std::expected<std::string, HostFailure> canonical_path(std::string_view path) override {
    return inner_.canonical_path(path);
  }
  std::optional<std::int64_t> last_write_time(std::string_view path) override {
    return inner_.last_write_time(path);
  }

 protected:
  DirectoryHost& inner() { return inner_; }

 private:
  DirectoryHost& inner_;
};

}  // namespace tallowbee::scanner::detail
