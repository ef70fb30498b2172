// Builds the tree of a generated drive of 1,000,000 entries the way a scan does: breadth first,
// one directory's entries at a time, with accounting on under a machine's rules. The drive has
// about 74,000 folders 6 to 10 deep, names of typical length, 1 % hard links, and the file ids
// of one folder in one run. Prints add_entry calls per second (also under empty rules and
// without accounting, to show what the path rules and the accounting cost), the page faults
// of the build and peak resident memory per node, path text included.
//
//   model_bench [entries]
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "tallowbee/storage/tree.h"

namespace {

using namespace tallowbee::storage;
using Clock = std::chrono::steady_clock;

// A small generator whose whole state is one 64-bit number, so a seed fixes the entire sequence.
// The state moves on by an odd step modulo 2^64 and therefore passes through every value before it
// repeats; the shifts and multiplications scramble a copy of it for the output.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. Zero is not allowed for n, as it would divide by zero; callers that may have
  // an empty pool test for that first.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

const char* const kTopFolders[] = {"Windows",  "Program Files", "Program Files (x86)",
                                   "Users",    "ProgramData",   "Games",
                                   "Projects", "Data",          "Backup",
                                   "Recovery"};
const char* const kFolderWords[] = {
    "Microsoft", "Packages",   "node_modules", "src",        "Documents", "Pictures", "cache",
    "Temp",      "AppData",    "Local",        "Roaming",    "assets",    "build",    "lib",
    "include",   "resources",  "Logs",         "Steam",      "Downloads", "Music",    "x64",
    "Release",   "config",     "locales",      "icons",      "modules",   "Fonts",    "drivers",
    "Profiles",  "extensions", "themes",       "2023-04-17", "Adobe",     "Google"};
const char* const kFileWords[] = {"index",   "readme",    "setup",       "config",  "data",
                                  "image",   "report",    "notes",       "library", "thumbnail",
                                  "install", "manifest",  "settings",    "module",  "photo",
                                  "invoice", "backup",    "package",     "chunk",   "bundle",
                                  "license", "changelog", "appsettings", "resource"};
const char* const kExtensions[] = {".dll", ".exe", ".txt", ".json", ".js",  ".png", ".jpg",
                                   ".xml", ".log", ".dat", ".pdf",  ".mp3", ".cpp", ".h",
                                   ".zip", ".pak", ".cab", ".msi",  ".ini", ".ts"};

// The array's length is deduced from its type, so a word list can grow without a count to keep in
// step.
template <typename T, std::size_t N>
const char* pick(Random& random, const T (&words)[N]) {
  return words[random.below(N)];
}

std::string folder_name(Random& random, int depth) {
  if (depth == 1) return pick(random, kTopFolders);
  std::string name = pick(random, kFolderWords);
  // About one folder in three gets a number from 0 to 999. Names may still repeat within a folder.
  if (random.below(3) == 0) name += "-" + std::to_string(random.below(1000));
  return name;
}

std::string file_name(Random& random) {
  std::string name = pick(random, kFileWords);
  if (random.below(2) == 0) name += "_" + std::to_string(random.below(100000));
  name += pick(random, kExtensions);
  return name;
}

// Folder counts per depth: about 74,000 folders in all, most of them 6 to 10 deep.
constexpr std::size_t kFoldersAtDepth[] = {1,     10,    60,    300,   1200, 4000,
                                           10000, 18000, 20000, 14000, 6500};
// Eleven depths are listed, the root's included, so the deepest is 10.
constexpr int kDeepest = static_cast<int>(std::size(kFoldersAtDepth)) - 1;

std::size_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports this value in units of 1024 bytes. It is a high-water mark that does not fall
  // when memory is freed, so it has to be read before any later, unrelated build.
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// First touches of fresh memory; on some virtual machines each costs microseconds.
std::size_t page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_minflt + usage.ru_majflt);
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

RiskRules machine_rules() {
  SystemLocations locations = system_locations(R"(C:\Windows)", R"(C:\Users\User1)",
                                               R"(C:\ProgramData)", R"(C:\Program Files\Tool)");
  locations = add_program_files_folder(std::move(locations), R"(C:\Program Files)");
  locations = add_program_files_folder(std::move(locations), R"(C:\Program Files (x86))");
  locations = add_drive_root(std::move(locations), R"(C:\)");
  return add_caution_subtree(default_risk_rules(std::move(locations)), R"(C:\Users\User1\AppData)");
}

// One finished build with its counts and two times: in_add_entry covers the batches handed to the
// tree, whole also the making of names, sizes and ids. The root is a node but not counted as an
// entry.
struct Generated {
  StorageTreeBuilder builder;
  std::size_t entries = 0;
  std::size_t folders = 0;
  std::size_t files = 0;
  std::size_t hard_links = 0;
  Clock::duration in_add_entry{};
  Clock::duration whole{};
};

enum class Accounting { MachineRules, EmptyRules, Off };

// Generates the drive breadth first, as a scan lists it, and adds each directory's entries as
// one batch. The same seed gives the same drive in every mode.
Generated generate(std::size_t wanted, Accounting accounting, const RiskRules& rules) {
  Random random(20240517);
  // How many subfolders each folder of a depth gets: each folder of depth d + 1 picks a
  // random parent among the folders of depth d.
  std::vector<std::vector<std::uint32_t>> subfolders(kDeepest + 1);
  for (int depth = 0; depth < kDeepest; ++depth) {
    subfolders[depth].assign(kFoldersAtDepth[depth], 0);
    for (std::size_t i = 0; i < kFoldersAtDepth[depth + 1]; ++i) {
      // A count per parent is enough, because folders are later numbered in the order they are
      // met. The single root receives all 10 folders of depth 1.
      ++subfolders[depth][random.below(kFoldersAtDepth[depth])];
    }
  }
  // The deepest folders need zeros too, since the main loop looks up a count for every directory
  // it takes.
  subfolders[kDeepest].assign(kFoldersAtDepth[kDeepest], 0);
  std::size_t folder_total = 0;
  for (std::size_t count : kFoldersAtDepth) folder_total += count;
  // The entries left after the folders, divided by the folders and rounded up: for 1,000,000
  // wanted, 925,930 over 74,071 gives 13. The root is not an entry, hence the minus one. When
  // fewer entries than folders are wanted the unsigned subtraction wraps, but the addition wraps
  // it back and the result is 0 files per folder.
  std::size_t files_per_folder = (wanted - (folder_total - 1) + folder_total - 1) / folder_total;

  Generated out{new_storage_tree(R"(C:\)", NodeKind::drive())};
  if (accounting == Accounting::MachineRules) {
    out.builder = enable_accounting(std::move(out.builder), rules);
  } else if (accounting == Accounting::EmptyRules) {
    out.builder = enable_accounting(std::move(out.builder), RiskRules{});
  }
  StorageTreeBuilder& builder = out.builder;

  struct Pending {
    NodeId id;
    int depth;
    std::size_t index;  // among the folders of its depth
  };
  std::deque<Pending> queue{{0, 0, 0}};
  // Holds the next free index for each depth. The root has already taken index 0 of depth 0.
  std::vector<std::size_t> seen_at_depth(kDeepest + 2, 0);
  seen_at_depth[0] = 1;
  std::vector<std::uint64_t> recent_ids;
  std::uint64_t next_file_id = 1;
  std::vector<TreeEntry> batch;
  std::vector<bool> batch_is_folder;
  Clock::time_point build_start = Clock::now();

  // Ends when enough entries exist or no directory is left, so a large request can stop short of
  // the wanted number.
  while (!queue.empty() && out.entries < wanted) {
    Pending directory = queue.front();
    queue.pop_front();
    std::string parent_path = builder.nodes().path(directory.id);
    // The root's path already ends in a backslash; a second one would give its children malformed
    // paths.
    if (!parent_path.ends_with('\\')) parent_path += '\\';

    batch.clear();
    batch_is_folder.clear();
    // A folder's files have neighbouring ids; folders lie anywhere.
    next_file_id = random.next() >> 24;
    std::size_t folder_children = subfolders[directory.depth][directory.index];
    // With 13 files per folder this draws 0 to 26, which averages 13. With 0 it draws from a
    // single value and gives no files.
    std::size_t file_children = random.below(2 * files_per_folder + 1);
    for (std::size_t i = 0;
         i < folder_children + file_children && out.entries + batch.size() < wanted; ++i) {
      // Folders come first in a batch, so a limit reached midway cuts off files before folders.
      bool is_folder = i < folder_children;
      TreeEntry entry;
      if (is_folder) {
        entry.path = parent_path + folder_name(random, directory.depth + 1);
        entry.kind = NodeKind::folder();
      } else {
        entry.path = parent_path + file_name(random);
        entry.kind = NodeKind::file();
        // Shifting by 40 to 63 leaves between 24 random bits and one, so small files are common
        // and the largest come near 16 MiB. The last term adds up to 511 bytes.
        std::uint64_t logical = (random.next() >> (40 + random.below(24))) + random.below(512);
        // Rounds up to whole 4096-byte units: 1 becomes 4096, 4097 becomes 8192 and 0 stays 0.
        entry.measured_size = StorageSize{logical, (logical + 4095) / 4096 * 4096};
        std::uint64_t file_id = next_file_id++;
        // About one file in a hundred reuses an earlier id. The first file cannot, because the
        // pool is still empty.
        if (!recent_ids.empty() && random.below(100) == 0) {
          file_id = recent_ids[random.below(recent_ids.size())];  // a hard link
          ++out.hard_links;
        } else if (recent_ids.size() < 4096) {
          recent_ids.push_back(file_id);
        } else {
          // Once 4096 ids are held, a new one replaces a random old one. The pool stays bounded,
          // yet a link can still reach back to a file from much earlier.
          recent_ids[random.below(recent_ids.size())] = file_id;
        }
        FileIdentity identity;
        identity.volume_serial = 0x5A17C0DE;
        for (int b = 0; b < 8; ++b) {
          // Stores the number lowest byte first: id 0x0102 puts 0x02 at index 0 and 0x01 at index
          // 1.
          identity.file_id[b] = static_cast<std::uint8_t>(file_id >> (8 * b));
        }
        entry.identity = identity;
      }
      batch.push_back(std::move(entry));
      // Kept apart because the entries themselves are moved away while they are added.
      batch_is_folder.push_back(is_folder);
    }

    // The clock starts after the batch is ready, so this figure leaves out generating it.
    Clock::time_point start = Clock::now();
    // New nodes are appended, so entry i of the batch gets id first_new + i. The queue below
    // relies on that.
    std::size_t first_new = builder.nodes().size();
    for (TreeEntry& entry : batch) {
      auto added = add_entry(builder, directory.id, std::move(entry));
      if (!added) {
        std::fprintf(stderr, "add_entry failed: %s\n", added.error().message().c_str());
        std::exit(1);
      }
    }
    out.in_add_entry += Clock::now() - start;

    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!batch_is_folder[i]) {
        ++out.files;
        continue;
      }
      ++out.folders;
      int depth = directory.depth + 1;
      // The index selects this folder's count in subfolders. The counts of one depth add up to the
      // number of folders at the next, so it stays in range.
      queue.push_back({first_new + i, depth, seen_at_depth[depth]++});
    }
    out.entries += batch.size();
  }
  // The clock for this started after the subfolder counts were drawn, so that preparation is not
  // included.
  out.whole = Clock::now() - build_start;
  return out;
}

// The result is in millions: 1,000,000 entries in half a second give 2.0, which nanoseconds_each
// shows as 500.
double per_second(std::size_t count, Clock::duration d) {
  return static_cast<double>(count) / seconds(d) / 1e6;
}

double nanoseconds_each(Clock::duration d, std::size_t count) {
  return seconds(d) * 1e9 / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  // Taken before the rules and the tree exist, to show how much of the peak the process had at its
  // start.
  std::size_t baseline = peak_resident_bytes();
  RiskRules rules = machine_rules();

  std::size_t faults_before = page_faults();
  Generated scan = generate(wanted, Accounting::MachineRules, rules);
  std::size_t build_faults = page_faults() - faults_before;
  std::size_t node_count = scan.builder.nodes().size();
  // Must be read now, while the builder still owns the table; apply_volume_usage takes the builder
  // over.
  std::size_t owner_table_bytes = scan.builder.accounting()->hard_link_owners.memory_bytes();
  std::size_t deepest = 0;
  // Breadth-first order puts the deepest nodes last, so looking at the final 1000 is enough. The
  // minimum keeps the start from going below 0 in a smaller tree.
  for (NodeId id = node_count - std::min<std::size_t>(node_count, 1000); id < node_count; ++id) {
    std::size_t depth = 0;
    // Climbs until a node has no parent, so the root counts as depth 0 and its children as depth
    // 1.
    for (auto up = scan.builder.nodes().parent(id); up; up = scan.builder.nodes().parent(*up)) {
      ++depth;
    }
    deepest = std::max(deepest, depth);
  }

  Clock::time_point finish_start = Clock::now();
  auto finished = apply_volume_usage(std::move(scan.builder), rules,
                                     VolumeUsage{std::uint64_t{1} << 41, FileSystemKind::Ntfs});
  Clock::duration finish_time = Clock::now() - finish_start;
  if (!finished) {
    std::fprintf(stderr, "apply_volume_usage failed: %s\n", finished.error().message().c_str());
    return 1;
  }
  StorageTree tree = std::move(*finished);
  // Read before the two comparison builds, which could raise the peak above what the first one
  // needed.
  std::size_t peak = peak_resident_bytes();
  std::size_t tree_bytes = tree.nodes.memory_bytes();

  Clock::time_point reaccount_start = Clock::now();
  if (!reaccount_tree(tree)) return 1;
  Clock::duration reaccount_time = Clock::now() - reaccount_start;
  // Frees the first tree, so the next build does not run with two of them in memory.
  tree = StorageTree{};

  Generated empty_rules = generate(wanted, Accounting::EmptyRules, rules);
  // Likewise, this builder goes before the third build begins; its counts and times remain for the
  // report.
  empty_rules.builder = StorageTreeBuilder{};
  Generated unaccounted = generate(wanted, Accounting::Off, rules);

  std::printf(
      "entries                  %zu (%zu folders, %zu files, %zu hard links), depth up to %zu\n",
      scan.entries, scan.folders, scan.files, scan.hard_links, deepest);
  std::printf("add_entry                %.2f million entries per second (%.0f ns each)\n",
              per_second(scan.entries, scan.in_add_entry),
              nanoseconds_each(scan.in_add_entry, scan.entries));
  std::printf(
      "  page faults            %zu in the build, generation included (%.1f per 1000 entries)\n",
      build_faults, 1000.0 * static_cast<double>(build_faults) / static_cast<double>(scan.entries));
  std::printf("  under empty rules      %.2f million per second (%.0f ns each)\n",
              per_second(empty_rules.entries, empty_rules.in_add_entry),
              nanoseconds_each(empty_rules.in_add_entry, empty_rules.entries));
  std::printf("  without accounting     %.2f million per second (%.0f ns each)\n",
              per_second(unaccounted.entries, unaccounted.in_add_entry),
              nanoseconds_each(unaccounted.in_add_entry, unaccounted.entries));
  std::printf("whole build              %.2f million entries per second, generation included\n",
              per_second(scan.entries, scan.whole));
  std::printf("apply_volume_usage       %.1f ms (same rules: nothing to recompute)\n",
              seconds(finish_time) * 1e3);
  std::printf("reaccount_tree           %.1f ms\n", seconds(reaccount_time) * 1e3);
  // The figure per node divides the whole peak, with the process's starting memory included, by
  // all nodes, the root among them.
  std::printf("peak resident memory     %.1f MiB, %.0f bytes per node (process start: %.1f MiB)\n",
              static_cast<double>(peak) / (1 << 20),
              static_cast<double>(peak) / static_cast<double>(node_count),
              static_cast<double>(baseline) / (1 << 20));
  std::printf(
      "tree arena               %.0f bytes per node with spare capacity; owner table %.0f\n",
      static_cast<double>(tree_bytes) / static_cast<double>(node_count),
      static_cast<double>(owner_table_bytes) / static_cast<double>(node_count));
  return 0;
}
