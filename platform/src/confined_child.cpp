/*
 * Starts a program as a child process under resource limits, feeds it input, reads its output and
 * ends it with its whole process group. The starting call makes three pipes, forks, and waits on
 * the third pipe: a failure record means the child never became the program, end of file means the
 * pipe closed without one. After that the caller writes, reads and polls for exit against
 * deadlines. The process id and the reaped flag tie the later steps together, since signals may go
 * to the group only until the child has been waited for.
 */
#include "tallowbee/platform/confined_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "tallowbee/platform/path_mapping.h"

extern char** environ;

namespace tallowbee::platform {
namespace {

std::unexpected<SpawnError> start_error(int error_number, const char* call) {
  return std::unexpected(
      SpawnError{SpawnError::Stage::Start, HostError::from_errno(error_number, call)});
}

// Moves a descriptor above the standard three, so that a parent started with a closed
// standard stream cannot hand the child a pipe end in the wrong slot.
std::expected<UniqueFd, int> above_standard_streams(int fd) {
  // Takes ownership first, so the low descriptor is closed on return once its duplicate exists,
  // and also when fcntl fails.
  UniqueFd owned(fd);
  if (fd > STDERR_FILENO) return owned;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(errno);
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  // Both ends get an owner before either result is tested, so a failure on one cannot leak the
  // other.
  auto read = above_standard_streams(ends[0]);
  auto write = above_standard_streams(ends[1]);
  if (!read) return std::unexpected(read.error());
  if (!write) return std::unexpected(write.error());
  return Pipe{std::move(*read), std::move(*write)};
}

// What the child reports through its error pipe when it cannot become the program.
struct ChildFailure {
  int stage;  // 0 confinement, 1 start
  int error_number;
};

// Copies errno before any other call can change it. The record is far smaller than PIPE_BUF, so it
// arrives whole, and _exit skips the exit handlers and stdio buffers inherited from the parent.
[[noreturn]] void child_fails(int report_fd, int stage) {
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] const ssize_t n = ::write(report_fd, &failure, sizeof failure);
  ::_exit(127);
}

// Sets the soft and hard limit to the same value, so an unprivileged program cannot raise it
// again.
bool set_limit(int resource, std::uint64_t value) {
  const struct rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  return ::setrlimit(resource, &limit) == 0;
}

void close_from(int first, int keep, int highest) {
  for (int fd = first; fd <= highest; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// Runs in the child between fork and exec: only calls that are safe there.
[[noreturn]] void become_child(const char* program, const ChildLimits& limits, pid_t parent,
                               int input, int output, int null_device, int report,
                               int highest_fd) {
  if (::setpgid(0, 0) != 0) child_fails(report, 0);
  // The order matters: a parent that died before this call sends no signal, so the getppid check
  // must come after it. Linux counts the forking thread as the parent here, so the child also dies
  // when that thread ends.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(report, 0);
  if (::getppid() != parent) ::_exit(127);  // the parent is already gone
  if (child_address_space_limit_applies() &&
      !set_limit(RLIMIT_AS, limits.address_space_bytes)) {
    child_fails(report, 0);
  }
  // The open-file limit must be at least 3, because the dup2 calls below fail for a target number
  // at or above it. Descriptors already open beyond the limit stay usable until they are closed.
  if (!set_limit(RLIMIT_CPU, limits.cpu_seconds) ||
      !set_limit(RLIMIT_NOFILE, limits.open_files) || !set_limit(RLIMIT_FSIZE, 0) ||
      !set_limit(RLIMIT_CORE, 0)) {
    child_fails(report, 0);
  }
  // A file write then fails instead of killing the child.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_DFL);
  // The signal mask is inherited through fork and kept across exec, so without this the program
  // would start with whatever the forking thread had blocked.
  sigset_t none;
  ::sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);

  // The copies made by dup2 lack the close-on-exec flag, so they survive execve while the pipe
  // ends they came from do not.
  if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
      ::dup2(null_device, STDERR_FILENO) < 0) {
    child_fails(report, 1);
  }
  // Everything else goes, whatever its close-on-exec flag; the report pipe closes on exec.
  const int first = STDERR_FILENO + 1;
  // The ranges include both ends, so two calls leave out just the report pipe: with report 9 they
  // cover 3 to 8 and 10 upwards. If either fails, as on a kernel without close_range, the loop
  // closes descriptors one by one.
  if (::close_range(first, report - 1, 0) != 0 ||
      ::close_range(report + 1, ~0U, 0) != 0) {
    close_from(first, report, highest_fd);
  }
  char* const argv[] = {const_cast<char*>(program), nullptr};
  ::execve(program, argv, environ);
  // Reached only when execve failed, as it does not return on success.
  child_fails(report, 1);
}

// Writes with SIGPIPE held back for this thread, so a child that closed its input gives
// EPIPE instead of ending this process.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    ::sigemptyset(&pipe_);
    ::sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalBlock() {
    // A SIGPIPE raised by the write is still pending here and would be delivered as soon as the
    // old mask is back. The zero timeout takes it without waiting.
    if (raised_) {
      const struct timespec now{};
      while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool raised_ = false;
};

int milliseconds_until(Deadline deadline) {
  // Rounds up so that poll does not wake just short of the deadline: 2.3 ms left gives 3. A past
  // deadline gives 0, one check without waiting, where a negative value would make poll wait
  // forever.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// Waits until `fd` is ready for `events` or the deadline passes; false at the deadline.
std::expected<bool, StreamError> wait_ready(int fd, short events, Deadline deadline) {
  while (true) {
    struct pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, milliseconds_until(deadline));
    // Hang-up and error events count as ready too; the read or write that follows finds out which
    // it was.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) {
      return std::unexpected(StreamError{false, HostError::from_errno(errno, "poll")});
    }
  }
}

std::unexpected<StreamError> timed_out(const char* call) {
  return std::unexpected(StreamError{true, HostError::from_win32(win32::kTimeout, call)});
}

}  // namespace

// The address and thread checkers reserve terabytes of shadow memory at start, which no
// address-space limit leaves room for.
bool child_address_space_limit_applies() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

std::mutex& child_spawn_lock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: children may start late
  return *lock;
}

std::expected<ConfinedChild, SpawnError> ConfinedChild::start(std::string_view windows_program,
                                                               const ChildLimits& limits) {
  auto host = windows_path_to_host(windows_program);
  if (!host) return std::unexpected(SpawnError{SpawnError::Stage::Start, host.error().host_error()});
  std::string program = std::move(*host);
  // Only the lower-case ending is dropped: "tool.exe" runs "tool", while "tool.EXE" keeps its
  // name.
  if (program.ends_with(".exe")) program.resize(program.size() - 4);

  UniqueFd null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_device) return start_error(errno, "open");
  struct rlimit open_files;
  const int highest_fd = ::getrlimit(RLIMIT_NOFILE, &open_files) == 0 &&
                                 open_files.rlim_cur != RLIM_INFINITY
                             ? static_cast<int>(std::min<rlim_t>(open_files.rlim_cur, INT_MAX))
                             : 65536;
  const pid_t parent = ::getpid();

  // Held from the first pipe until the fork, so two starts cannot interleave in that stretch. An
  // early return releases it as well.
  std::unique_lock spawning(child_spawn_lock());
  auto input = make_pipe();
  if (!input) return start_error(input.error(), "pipe2");
  auto output = make_pipe();
  if (!output) return start_error(output.error(), "pipe2");
  auto report = make_pipe();
  if (!report) return start_error(report.error(), "pipe2");

  const pid_t pid = ::fork();
  if (pid < 0) return start_error(errno, "fork");
  if (pid == 0) {
    become_child(program.c_str(), limits, parent, input->read.get(), output->write.get(),
                 null_device.get(), report->write.get(), highest_fd);
  }
  spawning.unlock();
  // Also set here, so the group exists whichever of the two runs first.
  ::setpgid(pid, pid);
  // From here on the object owns the process, so each later return with an error also kills and
  // reaps it.
  ConfinedChild child(pid, std::move(input->write), std::move(output->read));
  // The parent must drop its copies of the child's ends. With the report writer still open the
  // read below would never see end of file, and the same goes for the output later.
  input->read.reset();
  output->write.reset();
  report->write.reset();

  ChildFailure failure{};
  ssize_t n;
  do {
    // Blocks until the child execs or fails. A successful exec closes the last writer and gives 0
    // bytes; a failure gives one full record.
    n = ::read(report->read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    child.kill_and_wait();
    const auto stage = failure.stage == 0 ? SpawnError::Stage::Confinement : SpawnError::Stage::Start;
    return std::unexpected(
        SpawnError{stage, HostError::from_errno(failure.error_number,
                                                failure.stage == 0 ? "setrlimit" : "execve")});
  }
  // The input end writes without blocking, so a deadline can bound the write.
  const int flags = ::fcntl(child.input_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(child.input_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return start_error(errno, "fcntl");
  }
  return child;
}

// The source is left with id -1, which turns its destructor and kill calls into no-ops, so just
// one object ever reaps the child.
ConfinedChild::ConfinedChild(ConfinedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)) {}

ConfinedChild::~ConfinedChild() {
  input_.reset();
  output_.reset();
  if (pid_ > 0 && !reaped_) kill_and_wait();
}

std::expected<void, StreamError> ConfinedChild::write_input(std::string_view data,
                                                            Deadline deadline) {
  // Must outlive every write below, as its destructor collects the pending signal.
  PipeSignalBlock block;
  while (!data.empty()) {
    auto ready = wait_ready(input_.get(), POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return timed_out("write");
    const ssize_t n = ::write(input_.get(), data.data(), data.size());
    if (n > 0) {
      // A pipe may take only part: of 100000 bytes with 65536 accepted, 34464 remain for the next
      // round.
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      return std::unexpected(StreamError{false, HostError::from_win32(win32::kBrokenPipe, "write")});
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == EPIPE) block.raised();
    return std::unexpected(StreamError{false, HostError::from_errno(errno, "write")});
  }
  return {};
}

std::expected<std::optional<int>, HostError> ConfinedChild::poll_exit() {
  siginfo_t info{};
  // WNOWAIT leaves the exited child unreaped, so its id stays reserved, kill_group remains valid
  // and this can be asked again.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return std::unexpected(HostError::from_errno(errno, "waitid"));
  }
  // With WNOHANG a child still running leaves si_pid at 0, which is why info starts zeroed.
  if (info.si_pid == 0) return std::optional<int>{};
  if (info.si_code == CLD_EXITED) return std::optional<int>{info.si_status};
  // Death by signal follows the shell's convention: SIGKILL, 9, gives 137.
  return std::optional<int>{128 + info.si_status};
}

void ConfinedChild::kill_group() {
  // Only before the child is reaped: until then its id cannot name another group.
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

void ConfinedChild::kill_and_wait() {
  if (pid_ <= 0 || reaped_) return;
  // The group is signalled before the wait, while the id is still reserved. SIGKILL cannot be
  // caught or ignored, so the wait ends; it covers only the direct child.
  kill_group();
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::expected<std::string, StreamError> ChildOutput::read_all(std::size_t limit,
                                                              Deadline deadline) {
  // Moves the descriptor out, so the output can be read once and the pipe closes on every return.
  UniqueFd fd = std::move(fd_);
  std::string data;
  constexpr std::size_t kChunk = 64 * 1024;
  // Reaching the limit is a success, so a result of exactly that size may be cut short. With a
  // limit of 100000 the second read asks for at most 34464 bytes after a full first chunk.
  while (data.size() < limit) {
    auto ready = wait_ready(fd.get(), POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return timed_out("read");
    const std::size_t at = data.size();
    const std::size_t want = std::min(kChunk, limit - at);
    data.resize(at + want);
    const ssize_t n = ::read(fd.get(), data.data() + at, want);
    if (n < 0) {
      data.resize(at);
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EPIPE) break;
      return std::unexpected(StreamError{false, HostError::from_errno(errno, "read")});
    }
    data.resize(at + static_cast<std::size_t>(n));
    // End of file comes only when every holder of the write end has closed it, including processes
    // the child itself started.
    if (n == 0) break;
  }
  return data;
}

}  // namespace tallowbee::platform
