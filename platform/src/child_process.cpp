/*
 * Starts other programs with posix_spawn and follows each through a pidfd, a descriptor that stays
 * bound to that one process even if its number is used again. The ways to start a program all pass
 * through spawn_host and wrap the result in a ChildProcess, which is waited for once or, when
 * dropped, is reaped by a detached thread. A start with administrator rights runs the program
 * directly if this process already has them; otherwise it goes through the prompt program and
 * blocks until the user has answered.
 */
#include "tallowbee/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tallowbee/platform/path_mapping.h"

extern char** environ;

#ifndef P_PIDFD
// For headers without the macro; the calls cast it to idtype_t, so either form of the constant
// works.
#define P_PIDFD 3
#endif

namespace tallowbee::platform {
namespace {

// The prompt program, by its fixed path: a search of PATH could be steered by the caller.
constexpr const char* kPromptProgram = "/usr/bin/pkexec";
// pkexec's exit code when the user dismissed its authentication dialog.
constexpr int kPromptDismissed = 126;
// A pidfd becomes readable on exit but not on exec, so the prompt's change into the program has to
// be polled for.
constexpr auto kPromptPoll = std::chrono::milliseconds(20);

// Takes the number as an argument because the posix_spawn functions return their error instead of
// setting errno.
std::unexpected<HostError> errno_error(int error_number, const char* call) {
  return std::unexpected(HostError::from_errno(error_number, call));
}

// The four steps of posix_spawn's set-up, undone on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  // A copy would destroy the same two spawn objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }

  // Returns 0 or an error number. By default the standard streams are opened on /dev/null, and
  // other descriptors are left to their close-on-exec flags.
  int prepare(bool inherit_streams = false) {
    if (inherit_streams) {
      // Only the three standard streams pass; every other descriptor closes in the child.
      if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;
    }
    for (int fd = 0; fd <= 2 && !inherit_streams; ++fd) {
      const int mode = fd == 0 ? O_RDONLY : O_WRONLY;
      if (int e = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0)) {
        return e;
      }
    }
    // Blocked and ignored signals survive an exec, so without this a child would inherit them: a
    // parent ignoring SIGPIPE would start programs that ignore it too. The two sets have effect
    // only through the flags set last.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &empty)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// `program` must be a host path, as posix_spawn does not search PATH. On success the caller owns
// the child and has to see to its reaping.
std::expected<std::pair<pid_t, UniqueFd>, HostError> spawn_host(
    const std::string& program, const std::vector<std::string>& arguments,
    bool inherit_streams = false) {
  SpawnSetup setup;
  if (int e = setup.prepare(inherit_streams)) return errno_error(e, "posix_spawn");
  std::vector<char*> argv;
  // Two more than the arguments, for the program's own name in front and the closing null: 3
  // arguments make 5 slots. The pointers borrow from the strings, which outlive the call.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int e = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                            argv.data(), environ)) {
    return errno_error(e, "posix_spawn");
  }
  // An exited child keeps its number until it is waited for, so even one that ended at once is
  // still the process opened here.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) {
    // Saved before kill and waitpid can overwrite errno. Without a pidfd no ChildProcess can
    // follow the child, so it is ended and reaped on the spot.
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return errno_error(error, "pidfd_open");
  }
  return std::pair{pid, UniqueFd(static_cast<int>(fd))};
}

std::expected<std::string, HostError> host_program(std::string_view program) {
  auto host = windows_path_to_host(program);
  if (!host) return std::unexpected(host.error().host_error());
  return std::move(*host);
}

}  // namespace

std::expected<ChildProcess, HostError> ChildProcess::spawn(
    std::string_view program, const std::vector<std::string>& arguments) {
  auto host = host_program(program);
  if (!host) return std::unexpected(host.error());
  auto started = spawn_host(*host, arguments);
  if (!started) return std::unexpected(started.error());
  return ChildProcess(started->first, std::move(started->second));
}

std::expected<void, HostError> start_beside(std::string_view program,
                                            const std::vector<std::string>& arguments) {
  auto host = host_program(program);
  if (!host) return std::unexpected(host.error());
  auto started = spawn_host(*host, arguments, true);
  if (!started) return std::unexpected(started.error());
  // Dropped at once: the reaper waits for it in the background.
  { ChildProcess dropped(started->first, std::move(started->second)); }
  return {};
}

// Relies on the move emptying the other pidfd_: release() on the source then finds nothing to
// reap, and its wait() fails with kInvalidHandle.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(std::move(other.pidfd_)), reaped_(other.reaped_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far goes to a reaper first; overwriting pidfd_ directly would leave it a
    // zombie.
    release();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    reaped_ = other.reaped_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

// Gives up the child without ending it. One that was not waited for passes to a detached thread,
// which blocks until the exit and then closes the descriptor.
void ChildProcess::release() {
  if (!pidfd_ || reaped_) {
    pidfd_.reset();
    return;
  }
  // Taken out as a plain number because the thread may outlive this object and must not touch its
  // members.
  const int fd = pidfd_.release();
  // std::thread throws when no thread can be made, and an exception leaving the destructor or the
  // noexcept move assignment would end the process.
  try {
    std::thread([fd] {
      siginfo_t info{};
      while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED) != 0 &&
             errno == EINTR) {
      }
      ::close(fd);
    }).detach();
  } catch (...) {
    ::close(fd);  // without a thread the child stays a zombie until this process ends
  }
}

// Looks without waiting and does not reap, so wait() can still fetch the status afterwards.
bool ChildProcess::has_exited() const {
  if (reaped_) return true;
  pollfd watch{pidfd_.get(), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&watch, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Blocks until the child ends and reaps it. The status can be fetched once; a second call fails
// with kInvalidHandle.
std::expected<ExitStatus, HostError> ChildProcess::wait() {
  if (reaped_ || !pidfd_) {
    return std::unexpected(HostError::from_win32(win32::kInvalidHandle, "waitid"));
  }
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                  WEXITED) != 0) {
    if (errno != EINTR) return errno_error(errno, "waitid");
  }
  reaped_ = true;
  pidfd_.reset();
  ExitStatus status;
  // si_status holds an exit code or a signal number, depending on si_code: exit(3) gives code 3, a
  // child ended by SIGKILL gives signal 9.
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

// Has three outcomes: a running child, an empty optional when the user declined, or an error.
std::expected<std::optional<ChildProcess>, HostError> spawn_with_administrator_rights(
    std::string_view program, const std::vector<std::string>& arguments) {
  if (has_administrator_rights()) {
    auto child = ChildProcess::spawn(program, arguments);
    if (!child) return std::unexpected(child.error());
    return std::optional(std::move(*child));
  }
  auto host = host_program(program);
  if (!host) return std::unexpected(host.error());
  // The prompt would only report a missing program after the user had answered it.
  if (::access(host->c_str(), X_OK) != 0) return errno_error(errno, "access");
  std::vector<std::string> prompt_arguments;
  prompt_arguments.reserve(arguments.size() + 1);
  // The prompt program takes the program to run as its first argument, followed by that program's
  // own arguments.
  prompt_arguments.push_back(*host);
  prompt_arguments.insert(prompt_arguments.end(), arguments.begin(), arguments.end());
  auto started = spawn_host(kPromptProgram, prompt_arguments);
  if (!started) return std::unexpected(started.error());
  ChildProcess child(started->first, std::move(started->second));
  auto answer = wait_for_elevation_prompt(child);
  if (!answer) return std::unexpected(answer.error());
  if (*answer == PromptAnswer::Declined) return std::optional<ChildProcess>{};
  // The prompt replaced itself by exec, so this pid and pidfd now belong to the requested program.
  return std::optional(std::move(child));
}

// Blocks with no time limit while the prompt is open. Declined and the error for an ended prompt
// leave `child` already reaped; Accepted leaves it running.
std::expected<PromptAnswer, HostError> wait_for_elevation_prompt(ChildProcess& child) {
  // The prompt program runs under its own name until it replaces itself with the program
  // (same process, new name); the name is readable even once that runs as root.
  const std::string stat_path = "/proc/" + std::to_string(child.pid()) + "/stat";
  const std::string prompt_name = std::filesystem::path(kPromptProgram).filename();
  while (true) {
    if (child.has_exited()) {
      auto status = child.wait();
      if (!status) return std::unexpected(status.error());
      if (status->code == kPromptDismissed) return PromptAnswer::Declined;
      return std::unexpected(HostError::from_win32(win32::kAccessDenied, "pkexec"));
    }
    // Opened anew in each round to get the current name. If it cannot be read, the line stays
    // empty, no brackets are found, and the loop goes on to the next round.
    std::ifstream stat(stat_path);
    std::string line;
    std::getline(stat, line);
    const std::size_t open = line.find('(');
    // The last bracket is searched for because a name may contain brackets itself: in "42 (a) b)
    // S" open is 3 and close is 8, which gives the 4 characters "a) b". The kernel cuts this name
    // to 15 bytes, so a prompt program with a longer file name would never match and would count
    // as accepted at once.
    const std::size_t close = line.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open &&
        line.substr(open + 1, close - open - 1) != prompt_name) {
      return PromptAnswer::Accepted;
    }
    std::this_thread::sleep_for(kPromptPoll);
  }
}

// The effective user counts, so a program started with root's rights by another user passes too.
bool has_administrator_rights() { return ::geteuid() == 0; }

std::int32_t current_process_id() { return ::getpid(); }

// Once the original parent has ended, this is the process that adopted the orphan, so the value
// can change between calls.
std::int32_t parent_process_id() { return ::getppid(); }

}  // namespace tallowbee::platform
