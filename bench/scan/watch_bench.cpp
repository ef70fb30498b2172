// Measures what arming the change watcher of a finished scan costs on one host folder: the
// time until watch_scan_root returns, then the time until the watcher thread has placed its
// watches on the whole tree and falls idle, and the processor time that thread spent on it
// (from the kernel's per-thread run time). The watcher is then dropped and, with --repeat,
// armed again. It prints every round and the medians.
//
//   tallowbee-watch-bench FOLDER [--repeat N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/platform/thread_name.h"
#include "tallowbee/scanner/watcher.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace tallowbee;

// Run time of one thread of this process in nanoseconds (its first schedstat field).
std::optional<std::uint64_t> thread_run_ns(int tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  std::uint64_t ns = 0;
  if (!(stat >> ns)) return std::nullopt;
  return ns;
}

std::optional<int> watcher_tid() {
  for (const auto& thread : platform::named_threads()) {
    if (thread.name == "tallowbee-staleness-watcher") return thread.thread_id;
  }
  return std::nullopt;
}

struct Round {
  double start_s = 0;   // until watch_scan_root returned
  double settle_s = 0;  // until the thread fell idle, from the call
  double cpu_s = 0;     // the watcher thread's processor time
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::optional<Round> arm_once(const std::string& root) {
  Round round;
  const auto begin = Clock::now();
  auto watcher = scanner::watch_scan_root(root);
  round.start_s = seconds(Clock::now() - begin);
  if (!watcher) {
    std::fprintf(stderr, "watch_scan_root: %s\n", watcher.error().c_str());
    return std::nullopt;
  }
  std::optional<int> tid;
  for (int i = 0; i < 100 && !tid; ++i) {
    tid = watcher_tid();
    if (!tid) std::this_thread::sleep_for(1ms);
  }
  if (!tid) {
    std::fprintf(stderr, "no watcher thread found\n");
    return std::nullopt;
  }
  // Idle: under 1 ms of run time over the last 200 ms (an idle watcher wakes every 100 ms).
  std::uint64_t last = thread_run_ns(*tid).value_or(0);
  auto last_busy = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(20ms);
    std::uint64_t now_ns = thread_run_ns(*tid).value_or(last);
    auto now = Clock::now();
    if (now_ns - last > 1'000'000) {
      last = now_ns;
      last_busy = now;
    } else if (now - last_busy >= 200ms) {
      round.settle_s = seconds(last_busy - begin);
      round.cpu_s = static_cast<double>(now_ns) / 1e9;
      break;
    }
  }
  return round;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> folder;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (!word.starts_with("--") && !folder) {
      folder = std::filesystem::absolute(word).lexically_normal().string();
    } else {
      std::fprintf(stderr, "usage: tallowbee-watch-bench FOLDER [--repeat N]\n");
      return 2;
    }
  }
  if (!folder || repeat < 1) {
    std::fprintf(stderr, "usage: tallowbee-watch-bench FOLDER [--repeat N]\n");
    return 2;
  }
  auto root = platform::host_path_to_windows(*folder);
  if (!root) {
    std::fprintf(stderr, "%s: %s\n", folder->c_str(), root.error().message().c_str());
    return 1;
  }
  std::vector<double> starts, settles, cpus;
  for (int i = 0; i < repeat; ++i) {
    auto round = arm_once(*root);
    if (!round) return 1;
    std::printf("round %d: started %.3f s, watching everything %.3f s, watcher cpu %.3f s\n", i + 1,
                round->start_s, round->settle_s, round->cpu_s);
    std::fflush(stdout);
    starts.push_back(round->start_s);
    settles.push_back(round->settle_s);
    cpus.push_back(round->cpu_s);
  }
  std::printf("median: started %.3f s, watching everything %.3f s, watcher cpu %.3f s\n",
              median(starts), median(settles), median(cpus));
  return 0;
}
