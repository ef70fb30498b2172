// A stand-in for the inspection worker that misbehaves on request. The final component of the
// request's path names what it does; it records its process id (and that of any process it
// starts) as an empty file "<path>.pid-<id>" beside that path, so a test can check that none
// of them outlives the run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/inspection_worker/protocol.h"
#include "tallowbee/json/writer.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/platform/standard_streams.h"

namespace {

using namespace tallowbee;

constexpr std::string_view kAnswer =
    "TALLOWBEE_INSPECTION_RESULT:{\"kind\":\"media\",\"value\":{\"kind\":\"audio\"}}\n";

std::string host_path;

void record_pid() {
  const std::string name = host_path + ".pid-" + std::to_string(::getpid());
  const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void say(std::string_view text) { static_cast<void>(platform::write_standard_output(text)); }

[[noreturn]] void sleep_forever() {
  while (true) ::pause();
}

std::string limit_text(int resource) {
  struct rlimit limit;
  ::getrlimit(resource, &limit);
  return limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
}

// What the confinement looks like from inside: open descriptors, group, limits, stderr.
std::string report() {
  std::string fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    std::vector<int> open;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) open.push_back(fd);
    }
    ::closedir(dir);
    std::sort(open.begin(), open.end());
    for (int fd : open) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
  }
  char stderr_target[256] = {};
  static_cast<void>(::readlink("/proc/self/fd/2", stderr_target, sizeof stderr_target - 1));
  return "fds=" + fds + " group=" + (::getpgrp() == ::getpid() ? "own" : "shared") +
         " as=" + limit_text(RLIMIT_AS) + " cpu=" + limit_text(RLIMIT_CPU) +
         " nofile=" + limit_text(RLIMIT_NOFILE) + " fsize=" + limit_text(RLIMIT_FSIZE) +
         " core=" + limit_text(RLIMIT_CORE) + " stderr=" + stderr_target;
}

}  // namespace

int main(int, char** argv) {
  // Started under a name ending in "-noread", it never reads its input: it ends at once,
  // or with "-noreadhang" it waits forever.
  const std::string_view program = argv[0];
  if (program.ends_with("-noread") || program.ends_with("-noreadhang")) {
    host_path = program;
    record_pid();
    if (program.ends_with("-noreadhang")) sleep_forever();
    return 3;
  }

  auto input = platform::read_standard_input(1 << 20);
  if (!input) return 2;
  auto request = inspection_worker::decode_request(*input);
  if (!request) return 2;
  const auto* audio = std::get_if<inspection_worker::Request::Audio>(&request->value);
  if (audio == nullptr) return 2;
  auto host = platform::windows_path_to_host(audio->path);
  if (!host) return 2;
  host_path = *host;
  record_pid();
  const std::string mode = host_path.substr(host_path.rfind('/') + 1);

  if (mode == "answer") {
    say(kAnswer);
  } else if (mode == "size") {
    say("TALLOWBEE_INSPECTION_RESULT:{\"kind\":\"media\",\"value\":{\"kind\":\"audio\","
        "\"durationMillis\":" + std::to_string(input->size()) + "}}\n");
  } else if (mode == "report") {
    std::string text;
    json::append_json_string(text, report());
    say("TALLOWBEE_INSPECTION_RESULT:{\"kind\":\"media\",\"value\":{\"kind\":\"audio\","
        "\"title\":" + text + "}}\n");
  } else if (mode == "failed") {
    say("TALLOWBEE_INSPECTION_RESULT:{\"kind\":\"failed\"}\n");
  } else if (mode == "hang") {
    if (::fork() == 0) {
      record_pid();
      sleep_forever();
    }
    sleep_forever();
  } else if (mode == "limit" || mode == "flood") {
    // The answer, then one line of padding up to exactly the limit, or one byte past it.
    const std::size_t total = 8'388'608 + (mode == "flood" ? 1 : 0);
    std::string out(kAnswer);
    out.append(total - out.size() - 1, 'x').push_back('\n');
    say(out);
  } else if (mode == "badutf8") {
    say("\xFF\n");
    say(kAnswer);
  } else if (mode == "nomarker") {
    say("hello\n");
  } else if (mode == "exit1") {
    say(kAnswer);
    return 1;
  } else if (mode == "crash") {
    say(kAnswer);
    std::abort();
  } else if (mode == "allocate") {
    // Past the memory limit: the allocation fails and the worker dies of it.
    std::vector<char> block(512u << 20, 1);
    const volatile char* touched = block.data() + block.size() - 1;
    if (*touched == 1) say(kAnswer);
  }
  return 0;
}
