// Running the real helper (and a misbehaving stand-in) under a test server.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tallowbee/elevation/pipe.h"
#include "tallowbee/platform/path_mapping.h"

extern char** environ;

namespace tallowbee::scan_helper::testing {

// The two programs as the build made them, as Windows paths.
inline std::string windows_of(const std::string& host) {
  return platform::host_path_to_windows(host).value_or("");
}
inline std::string helper_program() { return windows_of(TALLOWBEE_SCAN_HELPER_PROGRAM); }
inline std::string fake_helper_program() { return windows_of(TALLOWBEE_FAKE_HELPER_PROGRAM); }

// A program started by this test process with its standard error kept in a file.
class ProgramRun {
 public:
  ProgramRun(const std::string& host_program, const std::vector<std::string>& arguments,
      bool through_shell = false) {
    char pattern[] = "/tmp/tallowbee-helper-stderr-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ::close(fd);
    error_file_ = pattern;
    std::vector<std::string> argv;
    if (through_shell) {
      // The shell stays the program's parent: it runs the program and then exits itself.
      argv = {"/bin/sh", "-c", "\"$0\" \"$@\"; exit $?", host_program};
    } else {
      argv = {host_program};
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, error_file_.c_str(), O_WRONLY | O_APPEND, 0);
    posix_spawn_file_actions_addopen(&actions, 2, error_file_.c_str(), O_WRONLY | O_APPEND, 0);
    EXPECT_EQ(::posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramRun() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(error_file_.c_str());
  }

  pid_t pid() const { return pid_; }
  // The exit code (-1 for a signal) and everything it wrote to standard output and error.
  std::pair<int, std::string> finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    std::ifstream in(error_file_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

 private:
  pid_t pid_ = 0;
  bool waited_ = false;
  std::string error_file_;
};

// The accepted connection, or none when nobody connected within the time; the pending
// accept is then released.
inline std::optional<elevation::PipeConnection> accept_within(elevation::PipeServer server,
                                                              std::chrono::seconds limit) {
  const std::string name = server.name();
  auto accepted = std::make_shared<std::promise<std::optional<elevation::PipeConnection>>>();
  auto future = accepted->get_future();
  std::thread([server = std::move(server), accepted]() mutable {
    auto connection = elevation::accept_helper_connection(std::move(server));
    accepted->set_value(connection ? std::optional(std::move(*connection)) : std::nullopt);
  }).detach();
  if (future.wait_for(limit) == std::future_status::ready) return future.get();
  static_cast<void>(platform::connect_local(name.substr(9), std::chrono::milliseconds(100)));
  future.wait();
  return std::nullopt;
}

}  // namespace tallowbee::scan_helper::testing
