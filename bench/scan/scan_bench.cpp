// Measures one host folder with the real scan engine and prints what it found, the wall
// time, entries per second and the peak memory per node. With --bare it instead runs a
// parallel walk over the same directory reader with the same thread count that keeps
// no tree, the floor the engine is compared with. The scan classifies every node under
// the machine's rule set, as a scan started from the interface does; --empty-rules
// leaves that out; --digest prints an order-independent digest of the finished tree, which
// two builds of the engine must agree on for the same disk; --threads sets the pool size in
// place of the one the processors give, to measure what another size would do.
//
//   tallowbee-scan-bench FOLDER [--bare] [--empty-rules] [--digest] [--threads N] [--repeat N]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tallowbee/platform/directory_reader.h"
#include "tallowbee/platform/host_folders.h"
#include "tallowbee/platform/large_block.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/scanner/manager.h"
#include "tallowbee/storage/risk.h"
#include "tree_digest.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tallowbee;

// Peak resident memory of this process in bytes.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

// The engine's figures are the tree's, where a hard-linked file counts once; the bare walk
// counts every link.
struct Figures {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  std::uint64_t nodes = 0;
  std::uint64_t digest = 0;
  double seconds = 0;
};

// The machine's rules, built the way the cleanup side builds them for every scan.
storage::RiskRules machine_rules() {
  auto folders = platform::read_host_folders();
  auto locations = storage::system_locations(
      folders.windows_folder.value_or(""), folders.user_profile_folder.value_or(""),
      folders.program_data_folder.value_or(""), folders.install_folder.value_or(""));
  locations = storage::add_drive_root(std::move(locations), R"(C:\)");
  for (const auto& p : folders.program_files_folders) {
    locations = storage::add_program_files_folder(std::move(locations), p);
  }
  locations.host_protected_subtrees = folders.protected_subtrees;
  auto rules = storage::default_risk_rules(std::move(locations));
  if (folders.user_profile_folder) {
    rules = storage::add_caution_subtree(std::move(rules), *folders.user_profile_folder + R"(\AppData)");
  }
  return rules;
}

int engine_scan(const std::string& root, std::size_t threads, const storage::RiskRules& rules,
                bool digest, Figures& out) {
  auto manager = scanner::ScanManager::create(threads, scanner::host_directory_reader());
  if (!manager) {
    std::fprintf(stderr, "%s\n", manager.error().message().c_str());
    return 1;
  }
  scanner::ScanOptions options;
  options.root = root;
  options.risk_rules = rules;
  auto started = Clock::now();
  auto handle = manager->start(std::move(options));
  auto outcome = std::move(handle).wait();
  out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (auto* failed = std::get_if<scanner::ScanFailure>(&outcome)) {
    std::fprintf(stderr, "%s\n", failed->message().c_str());
    return 1;
  }
  auto& done = std::get<scanner::CompletedScan>(outcome);
  const storage::StorageNodes& nodes = done.tree.nodes;
  for (storage::NodeId id = 0; id < nodes.size(); ++id) {
    storage::NodeKind kind = nodes.kind(id);
    if (kind == storage::NodeKind::file()) ++out.files;
    if (kind.holds_entries() || kind == storage::NodeKind::restricted()) ++out.folders;
  }
  out.bytes = nodes.accounted_size(done.tree.root_id).size_on_disk_bytes;
  out.nodes = nodes.size();
  if (digest) out.digest = scanner::testing::tree_digest(done.tree, done.modified_times);
  return 0;
}

// Every directory is one job on N threads; only counts are kept.
int bare_walk(const std::string& root, std::size_t threads, Figures& out) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue{root};
  std::size_t busy = 0;
  std::atomic<std::uint64_t> files = 0, folders = 1, bytes = 0;
  // Folders below the root are opened as listed in it, as the engine opens them.
  std::optional<platform::ListedVolume> volume;
  auto worker = [&] {
    std::vector<platform::DirectoryRecord> records;
    std::vector<std::string> found;
    for (;;) {
      std::string dir;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !queue.empty() || busy == 0; });
        if (queue.empty()) return;
        dir = std::move(queue.front());
        queue.pop_front();
        ++busy;
      }
      found.clear();
      auto reader = volume ? platform::DirectoryReader::open_listed(dir, *volume)
                           : platform::DirectoryReader::open(dir);
      if (reader && !volume) volume = platform::ListedVolume{reader->volume_serial(), reader->mount_id()};
      if (reader) {
        while (true) {
          auto more = reader->read_batch(records);
          if (!more || !*more) break;
          for (const auto& r : records) {
            bool directory = (r.status.attributes & platform::file_attribute::kDirectory) != 0;
            bool reparse = (r.status.attributes & platform::file_attribute::kReparsePoint) != 0;
            if (directory) {
              folders.fetch_add(1, std::memory_order_relaxed);
              if (!reparse) found.push_back(dir + "\\" + r.name);
            } else {
              files.fetch_add(1, std::memory_order_relaxed);
              bytes.fetch_add(r.status.allocated_bytes, std::memory_order_relaxed);
            }
          }
        }
      }
      {
        std::lock_guard lock(mutex);
        for (auto& f : found) queue.push_back(std::move(f));
        --busy;
      }
      changed.notify_all();
    }
  };
  auto started = Clock::now();
  std::vector<std::thread> pool;
  for (std::size_t i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  out.files = files;
  out.folders = folders;
  out.bytes = bytes;
  out.nodes = files + folders;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program sets its heap up, so the scan's large blocks are placed as they are there.
  platform::map_large_heap_blocks_apart();
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: tallowbee-scan-bench FOLDER [--bare] [--empty-rules] [--digest] [--threads N] "
                 "[--repeat N]\n");
    return 2;
  }
  bool bare = false;
  bool empty_rules = false;
  bool digest = false;
  int repeat = 1;
  std::size_t threads = scanner::scan_pool_size(scanner::available_processors());
  for (int i = 2; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--bare") {
      bare = true;
    } else if (flag == "--empty-rules") {
      empty_rules = true;
    } else if (flag == "--digest") {
      digest = true;
    } else if (flag == "--threads" && i + 1 < argc) {
      threads = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (flag == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  auto host_path = std::filesystem::absolute(argv[1]).lexically_normal().native();
  if (host_path.size() > 1 && host_path.back() == '/') host_path.pop_back();
  auto windows = platform::host_path_to_windows(host_path);
  if (!windows) {
    std::fprintf(stderr, "%s\n", windows.error().message().c_str());
    return 1;
  }
  storage::RiskRules rules = empty_rules ? storage::RiskRules{} : machine_rules();
  Figures best;
  for (int run = 0; run < repeat; ++run) {
    Figures figures;
    int failed = bare ? bare_walk(*windows, threads, figures)
                      : engine_scan(*windows, threads, rules, digest, figures);
    if (failed) return failed;
    if (run == 0 || figures.seconds < best.seconds) best = figures;
  }
  std::uint64_t peak = peak_resident_bytes();
  std::printf("%s %s, %zu threads, best of %d\n",
              bare ? "bare walk" : (empty_rules ? "scan (empty rules)" : "scan"), windows->c_str(),
              threads, repeat);
  std::printf("files %llu, folders %llu, bytes on disk %llu, nodes %llu\n",
              static_cast<unsigned long long>(best.files), static_cast<unsigned long long>(best.folders),
              static_cast<unsigned long long>(best.bytes), static_cast<unsigned long long>(best.nodes));
  std::printf("wall %.3f s, %.0f nodes/s\n", best.seconds, best.nodes / best.seconds);
  std::printf("peak memory %.1f MiB, %.0f bytes per node\n", peak / 1048576.0,
              best.nodes ? static_cast<double>(peak) / best.nodes : 0.0);
  if (digest && !bare) std::printf("digest %016llx\n", static_cast<unsigned long long>(best.digest));
  return 0;
}
