// Tools of the deletion tests: what a host folder holds, byte for byte, to show that a refused
// or bounded removal changed nothing; and a forked child in a private mount namespace, where a
// test may mount without touching the machine.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tallowbee::platform::testing {

// Relative path -> "dir", "link:<target>" or "file:<bytes>"; nothing is followed.
inline std::map<std::string, std::string> tree_contents(const std::string& host_root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(host_root, error), end; !error && it != end;
       it.increment(error)) {
    const auto relative = fs::relative(it->path(), host_root).string();
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      out[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      out[relative] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      out[relative] = "file:" + bytes.str();
    }
  }
  return out;
}

enum class ChildResult { Passed, Failed, MountsForbidden };

// Runs `body` in a forked child that has its own mount namespace (root only). The child's
// expectation failures are printed by it and reported here as Failed.
inline ChildResult in_private_mount_namespace(const std::function<void()>& body) {
  if (::geteuid() != 0) return ChildResult::MountsForbidden;
  const pid_t child = ::fork();
  if (child < 0) return ChildResult::Failed;
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(77);
    }
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return ChildResult::Failed;
  if (WEXITSTATUS(status) == 77) return ChildResult::MountsForbidden;
  return WEXITSTATUS(status) == 0 ? ChildResult::Passed : ChildResult::Failed;
}

// Mounts or skips the child: exit code 77 tells the parent that mounting is forbidden here.
inline void mount_or_leave(const char* source, const std::string& target, const char* type,
                           unsigned long flags) {
  if (::mount(source, target.c_str(), type, flags, nullptr) != 0) ::_exit(77);
}

}  // namespace tallowbee::platform::testing
