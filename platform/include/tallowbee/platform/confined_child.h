// A child program run as a confined worker: the host's form of a process in a job object.
// The child runs in a process group of its own under resource limits (address space, CPU
// time, open files, no file writes, no core dumps), dies with the thread that started it,
// and inherits nothing but its three standard streams: input and output are pipes held here,
// standard error is the null device. Dropping the ConfinedChild kills the whole group and
// reaps the child, so no process outlives its owner on any path.
//
//   auto child = ConfinedChild::start(program, limits);
//   ChildOutput output = child->take_output();     // drained on a thread of its own
//   child->write_input(request, deadline);
//   child->close_input();
//   while (!child->poll_exit()->has_value()) ...   // poll, then kill_and_wait at the limit
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

using Deadline = std::chrono::steady_clock::time_point;

struct ChildLimits {
  std::uint64_t address_space_bytes = 0;
  std::uint64_t cpu_seconds = 0;
  std::uint64_t open_files = 0;
};

// False in a build under the address sanitizer, whose shadow memory takes terabytes of
// address space: there the child runs without the address-space limit.
bool child_address_space_limit_applies();

struct SpawnError {
  enum class Stage : std::uint8_t {
    Confinement,  // the group, the parent-death signal or a limit could not be set
    Start,        // the pipes, the process or the program itself could not be started
  };
  Stage stage;
  HostError error;
};

struct StreamError {
  bool timed_out = false;  // the deadline passed first
  HostError error;
};

// The read end of a child's standard output.
class ChildOutput {
 public:
  ChildOutput() = default;
  explicit ChildOutput(UniqueFd fd) : fd_(std::move(fd)) {}

  // Reads until the end of the output or until `limit` bytes have arrived, whichever comes
  // first, and closes the pipe. A broken pipe counts as the end.
  std::expected<std::string, StreamError> read_all(std::size_t limit, Deadline deadline);

 private:
  UniqueFd fd_;
};

class ConfinedChild {
 public:
  // Starts the program at `windows_program` without arguments, with this process's
  // environment and current directory. A program named with the Windows suffix ".exe" is
  // the host file of that name without the suffix.
  static std::expected<ConfinedChild, SpawnError> start(std::string_view windows_program,
                                                        const ChildLimits& limits);

  ConfinedChild(ConfinedChild&& other) noexcept;
  ConfinedChild& operator=(ConfinedChild&&) = delete;
  ConfinedChild(const ConfinedChild&) = delete;
  ConfinedChild& operator=(const ConfinedChild&) = delete;
  ~ConfinedChild();

  int process_group() const { return pid_; }

  // The child's standard output; once.
  ChildOutput take_output() { return ChildOutput(std::move(output_)); }

  // Writes all of `data` to the child's standard input by the deadline. A write that
  // accepts nothing fails.
  std::expected<void, StreamError> write_input(std::string_view data, Deadline deadline);

  // Closes the child's standard input: the end of its input.
  void close_input() { input_.reset(); }

  // The child's exit code once it has ended (128 + the signal for a child killed by one),
  // none while it runs. The child is not reaped, so its group id stays its own.
  std::expected<std::optional<int>, HostError> poll_exit();

  // Kills every process of the child's group; its output pipe then ends.
  void kill_group();

  // Kills the group and waits for the child to end.
  void kill_and_wait();

 private:
  ConfinedChild(int pid, UniqueFd input, UniqueFd output)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}

  int pid_ = -1;
  bool reaped_ = false;
  UniqueFd input_;
  UniqueFd output_;
};

// Held while pipes for a child are created and the child is started, by every start of a
// child that inherits descriptors, so that no child inherits another's pipe ends.
std::mutex& child_spawn_lock();

}  // namespace tallowbee::platform
