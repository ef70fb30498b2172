// Helpers of the inspection tests: a scratch folder on the real disk, items as a scan would
// give them, a recorder of reports and a stand-in for worker runs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tallowbee/commands/results.h"
#include "tallowbee/inspection/worker_client.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::inspection::testing {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallowbee-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    char* real = ::realpath(pattern.c_str(), nullptr);
    host_ = real;
    std::free(real);
  }
  ~Scratch() { std::filesystem::remove_all(host_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& host() const { return host_; }
  std::string host(const std::string& name) const { return host_ + "/" + name; }
  std::string windows(const std::string& name) const {
    return *platform::host_path_to_windows(host(name));
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(host(name), std::ios::binary);
    out << bytes;
  }

 private:
  std::string host_;
};

inline commands::StorageItem item(commands::ItemType type, std::string path) {
  commands::StorageItem item;
  item.item_type = type;
  item.path = std::move(path);
  return item;
}

inline commands::StorageItem file_item(std::string path) {
  return item(commands::ItemType::File, std::move(path));
}

// Everything an inspection reported.
class RecordedReports : public InspectionReports {
 public:
  void worker_duration(double elapsed_millis) override { durations.push_back(elapsed_millis); }
  void worker_failure(std::string_view code) override { failures.emplace_back(code); }
  std::vector<double> durations;
  std::vector<std::string> failures;
};

// A worker run that answers from a list and keeps the requests it was given.
struct ScriptedRun {
  std::expected<Response, InspectionWorkerError> answer;
  std::vector<Request> requests;
  WorkerRun run() {
    return [this](const Request& request) {
      requests.push_back(request);
      return answer;
    };
  }
};

// Process ids recorded by the fake worker as "<name>.pid-<id>" files in `folder`.
inline std::vector<int> recorded_pids(const std::string& folder) {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const auto at = name.rfind(".pid-");
    if (at != std::string::npos) pids.push_back(std::atoi(name.c_str() + at + 5));
  }
  return pids;
}

// Running, or stopped: anything but gone or a zombie waiting to be reaped.
inline bool is_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

// True once none of the processes lives; a killed process may take a moment to die, many
// times that on a loaded machine.
inline bool all_ended(const std::vector<int>& pids) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    bool alive = false;
    for (int pid : pids) alive = alive || is_alive(pid);
    if (!alive) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tallowbee::inspection::testing
