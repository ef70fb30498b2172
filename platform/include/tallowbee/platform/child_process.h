// Starting and watching other programs, and what a process knows of itself. A child is
// watched through a process descriptor and is not reaped until wait(), so its process id
// cannot pass to another process while anyone compares it. Administrator rights come from
// the host's elevation prompt (pkexec), or from a direct start when this process already
// has them.
//
//   auto child = ChildProcess::spawn(R"(C:\opt\tool)", {"--pipe", name});
//   if (child->has_exited()) ...;           // never reaps
//   auto status = child->wait();            // reaps
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

// How a process ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class ChildProcess {
 public:
  // Starts the program at the Windows path `program` with `arguments` (argv[1...]), its
  // standard streams on the null device, its signal mask and dispositions reset. A program
  // that cannot be run fails with the reason (ERROR_FILE_NOT_FOUND for a missing one).
  static std::expected<ChildProcess, HostError> spawn(std::string_view program,
                                                      const std::vector<std::string>& arguments);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  // A child never waited for is handed to a reaper that waits for it in the background:
  // it is neither stopped nor left behind as a zombie.
  ~ChildProcess();

  std::int32_t pid() const { return pid_; }

  // Whether the child has ended, without reaping it.
  bool has_exited() const;
  // Blocks until the child ends and reaps it; a second call fails with ERROR_INVALID_HANDLE.
  std::expected<ExitStatus, HostError> wait();

 private:
  friend std::expected<std::optional<ChildProcess>, HostError> spawn_with_administrator_rights(
      std::string_view, const std::vector<std::string>&);
  friend std::expected<void, HostError> start_beside(std::string_view,
                                                     const std::vector<std::string>&);
  ChildProcess(std::int32_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  void release();

  std::int32_t pid_ = 0;
  UniqueFd pidfd_;
  bool reaped_ = false;
};

// Starts `program` with administrator rights: directly when this process has them, else
// through the elevation prompt (pkexec), after checking that the program exists. Like the
// prompt of the system it stands in for, it returns only once the prompt is answered: the
// program, or none when the user declined. A prompt that ends otherwise (no
// authorization could be obtained) fails with ERROR_ACCESS_DENIED.
std::expected<std::optional<ChildProcess>, HostError> spawn_with_administrator_rights(
    std::string_view program, const std::vector<std::string>& arguments);

enum class PromptAnswer : std::uint8_t { Accepted, Declined };

// Blocks while `child`, started as the prompt program, still shows the prompt: Accepted
// once it has become the program it was asked to run, Declined when the user dismissed it.
// The child is not reaped while it may still become the program.
std::expected<PromptAnswer, HostError> wait_for_elevation_prompt(ChildProcess& child);

// Starts `program` beside this process and lets it go: it inherits the environment, the
// working directory and the three standard streams, no other descriptor, and is reaped in
// the background when it ends, never waited for.
std::expected<void, HostError> start_beside(std::string_view program,
                                            const std::vector<std::string>& arguments);

// Whether this process runs with administrator rights (as root).
bool has_administrator_rights();

std::int32_t current_process_id();
// The process that started this one, as the kernel has it now.
std::int32_t parent_process_id();

}  // namespace tallowbee::platform
