// Throughput of the per-entry path work of a scan: normalization (the fast drive-path route
// and the inputs that miss it), known-location lookup and risk classification of whole paths
// and, as a tree's entries are, from their folder's trail and last component, each over a
// million generated paths. Reports paths per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/storage/known_locations.h"
#include "tallowbee/storage/risk.h"
#include "tallowbee/storage/windows_path.h"

namespace {

using namespace tallowbee::storage;

// Generates sets of a million Windows paths and times one storage function over a whole set in
// each benchmark. typical_path makes a single path; the string sets hold such paths as they are or
// altered to change the route normalization takes. Lookup and classification share a set that is
// normalized beforehand, so the clock covers their own step alone. The sets are function-local
// statics because the library may call a benchmark several times to settle its iteration count. A
// benchmark fetches its set before the timed loop and calls report after it, when the iteration
// count is final.
constexpr std::size_t kPathCount = 1'000'000;

// Folders a real drive is full of, in the case Windows shows them.
constexpr std::array<std::string_view, 16> kTrunks = {
    "C:\\Users\\User1\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data",
    "C:\\Users\\User1\\AppData\\Local\\Temp",
    "C:\\Users\\User1\\AppData\\Roaming\\Code\\User\\workspaceStorage",
    "C:\\Users\\User1\\Documents\\Projects\\tallowbee\\node_modules\\@types\\node",
    "C:\\Users\\User1\\Downloads",
    "C:\\Users\\User1\\Pictures\\Camera Roll\\2023",
    "C:\\Users\\User1\\OneDrive\\Documents",
    "C:\\Windows\\WinSxS\\amd64_microsoft-windows-servicingstack_31bf3856ad364e35",
    "C:\\Windows\\System32\\DriverStore\\FileRepository",
    "C:\\Windows\\SoftwareDistribution\\Download",
    "C:\\Program Files\\Common Files\\Microsoft Shared\\ClickToRun",
    "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Content",
    "C:\\ProgramData\\Package Cache\\{A1B2C3D4}",
    "D:\\Media\\Music\\Artist Name\\Album Title",
    "D:\\Backups\\Laptop\\2024-01-15\\Files",
    "E:\\Source\\repos\\project\\build\\Release\\obj",
};

constexpr std::array<std::string_view, 8> kFileStems = {
    "data", "index", "f_00a1b2", "IMG_2041", "Setup", "readme", "libEGL", "chunk-vendors"};
constexpr std::array<std::string_view, 8> kExtensions = {".dll", ".json", "",    ".jpg",
                                                         ".exe", ".txt",  ".js", ".pak"};

std::string typical_path(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> trunk(0, kTrunks.size() - 1);
  // One range serves both kFileStems and kExtensions, so each table must keep at least eight
  // entries; entries past the eighth would never be picked.
  std::uniform_int_distribution<std::size_t> pick(0, 7);
  std::uniform_int_distribution<int> depth(0, 3);
  std::uniform_int_distribution<int> number(0, 9999);
  std::string path(kTrunks[trunk(random)]);
  for (int i = depth(random); i > 0; --i) path += "\\Sub" + std::to_string(number(random));
  path += '\\';
  path += kFileStems[pick(random)];
  path += std::to_string(number(random));
  path += kExtensions[pick(random)];
  return path;
}

const std::vector<std::string>& typical_paths() {
  static const std::vector<std::string> paths = [] {
    // A fixed seed gives the same paths on every run with the same standard library, which keeps
    // figures comparable. Each set has its own seed.
    std::mt19937 random(1);
    std::vector<std::string> out;
    out.reserve(kPathCount);
    for (std::size_t i = 0; i < kPathCount; ++i) out.push_back(typical_path(random));
    return out;
  }();
  return paths;
}

// Still drive paths, but with names outside ASCII: the fast route with full lower case.
const std::vector<std::string>& unicode_paths() {
  static const std::vector<std::string> paths = [] {
    constexpr std::array<std::string_view, 6> kNames = {"Überweisungen",  "Фотографии", "ΈΓΓΡΑΦΑ",
                                                        "日本語フォルダ", "Straße",     "İstanbul"};
    std::mt19937 random(2);
    std::uniform_int_distribution<std::size_t> name(0, kNames.size() - 1);
    std::vector<std::string> out;
    out.reserve(kPathCount);
    for (std::size_t i = 0; i < kPathCount; ++i) {
      std::string path = typical_path(random);
      // Puts the name in as one more folder before the file: C:\Users\User1\Downloads\Setup7.exe
      // becomes C:\Users\User1\Downloads\Straße\Setup7.exe. rfind cannot fail, since typical_path
      // puts a separator before the file name.
      path.insert(path.rfind('\\'), std::string("\\") + std::string(kNames[name(random)]));
      out.push_back(std::move(path));
    }
    return out;
  }();
  return paths;
}

// Inputs the fast route refuses: verbatim and UNC prefixes, "/" separators, dot pieces,
// trailing separators. They take the general algorithm.
const std::vector<std::string>& general_paths() {
  static const std::vector<std::string> paths = [] {
    std::mt19937 random(3);
    std::vector<std::string> out;
    out.reserve(kPathCount);
    for (std::size_t i = 0; i < kPathCount; ++i) {
      std::string path = typical_path(random);
      // Cycling on the index gives each of the five forms exactly 200,000 paths, spread evenly
      // through the set.
      switch (i % 5) {
        case 0:
          path.insert(0, "\\\\?\\");
          break;
        case 1:
          // Replaces only the drive letter and colon; the separator after them stays, so
          // C:\Windows\x becomes \\fileserver\share\Windows\x.
          path.replace(0, 2, "\\\\fileserver\\share");
          break;
        case 2:
          for (char& c : path)
            if (c == '\\') c = '/';
          break;
        case 3:
          // Leaves pieces to resolve in front of the file name: C:\a\b\x.txt becomes
          // C:\a\b\..\.\x.txt, which stands for C:\a\x.txt.
          path.insert(path.rfind('\\'), "\\..\\.");
          break;
        case 4:
          path += '\\';
          break;
      }
      out.push_back(std::move(path));
    }
    return out;
  }();
  return paths;
}

const std::vector<NormalizedWindowsPath>& normalized_typical_paths() {
  static const std::vector<NormalizedWindowsPath> paths = [] {
    std::vector<NormalizedWindowsPath> out;
    out.reserve(kPathCount);
    for (const std::string& path : typical_paths()) out.push_back(normalize_windows_path(path));
    return out;
  }();
  return paths;
}

// One iteration is a pass over the whole set, so the work done is iterations times kPathCount: 10
// iterations are 10,000,000 paths, and 2 seconds for them would show as 5,000,000 per second.
void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPathCount));
  state.counters["paths_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kPathCount), benchmark::Counter::kIsRate);
}

// The caller's argument builds the set before this body starts, so generation is never timed.
// DoNotOptimize keeps the compiler from dropping a result nobody reads.
void normalize_all(benchmark::State& state, const std::vector<std::string>& paths) {
  for (auto _ : state) {
    for (const std::string& path : paths) benchmark::DoNotOptimize(normalize_windows_path(path));
  }
  report(state);
}

void BM_NormalizeTypicalPaths(benchmark::State& state) {
  normalize_all(state, typical_paths());
}
void BM_NormalizeUnicodePaths(benchmark::State& state) {
  normalize_all(state, unicode_paths());
}
void BM_NormalizeGeneralAlgorithm(benchmark::State& state) {
  normalize_all(state, general_paths());
}

void BM_KnownLocationLookup(benchmark::State& state) {
  const auto& paths = normalized_typical_paths();
  known_location_kind(paths.front());  // the one-time matcher build stays out of the figure
  for (auto _ : state) {
    for (const NormalizedWindowsPath& path : paths)
      benchmark::DoNotOptimize(known_location_kind(path));
  }
  report(state);
}

// The locations must be complete before default_risk_rules takes them over; the caution subtree is
// then added to the finished rules. Of the 16 trunks, three lie under AppData, and the three on D:
// and E: fall outside every folder named here, so the paths meet different rules.
RiskRules standard_rules() {
  SystemLocations locations = system_locations("C:\\Windows", "C:\\Users\\User1", "C:\\ProgramData",
                                               "C:\\Program Files\\Tallowbee");
  locations = add_program_files_folder(std::move(locations), "C:\\Program Files");
  locations = add_program_files_folder(std::move(locations), "C:\\Program Files (x86)");
  locations = add_drive_root(std::move(locations), "C:\\");
  return add_caution_subtree(default_risk_rules(std::move(locations)), "C:\\Users\\User1\\AppData");
}

void BM_ClassifyRiskStandardRules(benchmark::State& state) {
  const RiskRules rules = standard_rules();
  const auto& paths = normalized_typical_paths();
  for (auto _ : state) {
    for (const NormalizedWindowsPath& path : paths)
      benchmark::DoNotOptimize(classify_risk(rules, path));
  }
  report(state);
}

// The same paths as a tree's entries are classified: from the folder's trail, made once per
// folder, and the entry's last component.
void BM_ClassifyStepStandardRules(benchmark::State& state) {
  const RiskRules rules = standard_rules();
  const RiskRuleIndex index(rules);
  // Holds what classify_step needs for one path, with its own copy of the component, so the timed
  // loop does no splitting or normalizing.
  struct Step {
    RiskTrail folder;
    std::string component;
  };
  std::vector<Step> steps;
  steps.reserve(kPathCount);
  for (const NormalizedWindowsPath& path : normalized_typical_paths()) {
    // Every trunk has at least one folder below its drive, so the last separator is never the one
    // after the colon and the folder part is never a bare drive.
    const std::size_t cut = path.text().rfind('\\');
    steps.push_back({index.trail(normalize_windows_path(path.text().substr(0, cut))),
                     path.text().substr(cut + 1)});
  }
  for (auto _ : state) {
    for (const Step& step : steps)
      benchmark::DoNotOptimize(index.classify_step(step.folder, step.component, nullptr));
  }
  report(state);
}

// Each time shown is for a million paths, hence milliseconds: 250 ms per iteration means 4 million
// paths per second.
BENCHMARK(BM_NormalizeTypicalPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeUnicodePaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeGeneralAlgorithm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnownLocationLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyRiskStandardRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyStepStandardRules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
