/*
 * Recognises well-known storage places from the components of a normalized path, using one rule
 * table whose order is also its priority. A whole path first runs through a substring automaton
 * that yields one bit per rule that could match, and the rules left are then tested on the split
 * components. A tree walk instead carries a trail of bits from folder to child and advances it by
 * one component, without looking back at the full path. Both ways number the rules by table
 * position and take the lowest matching bit, so they agree on the kind. The automaton and the
 * compiled table are built once, on first use, and then only read.
 */
#include "tallowbee/storage/known_locations.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "known_location_rules.h"

namespace tallowbee::storage {
namespace detail {
namespace {

using enum KnownLocationKind;
using enum LocationPattern;

// These texts are compared byte for byte with components of normalized paths, so they must be
// written the way normalization writes them. The rules hold spans over these arrays rather than
// copies, so the arrays must live as long as the table.
constexpr std::string_view kRecycleBin[] = {"$recycle.bin"};
constexpr std::string_view kSystemVolumeInformation[] = {"system volume information"};
constexpr std::string_view kSoftwareDistribution[] = {"windows", "softwaredistribution"};
constexpr std::string_view kWinSxS[] = {"windows", "winsxs"};
constexpr std::string_view kWindowsOld[] = {"windows.old"};
constexpr std::string_view kWindowsTemp[] = {"windows", "temp"};
constexpr std::string_view kWindowsSystemTemp[] = {"windows", "systemtemp"};
constexpr std::string_view kLocalTemp[] = {"appdata", "local", "temp"};
// The wildcard stands for exactly one component: users\ann\downloads matches, while
// users\downloads and users\ann\work\downloads do not.
constexpr std::string_view kDownloads[] = {"users", kAnyComponent, "downloads"};
constexpr std::string_view kOneDrive[] = {"onedrive"};
// The trailing " - " keeps the prefix from taking in a name such as "onedrivebackup". The bare
// name is left to the ComponentEquals rule above it in the table.
constexpr std::string_view kOneDrivePrefix[] = {"onedrive - "};
// Under ComponentEquals the entries are alternatives and one of them is enough; under the run
// patterns they are consecutive components.
constexpr std::string_view kCloudSync[] = {"dropbox", "google drive", "icloud drive"};
constexpr std::string_view kDockerWsl[] = {"docker", "wsl"};
constexpr std::string_view kDockerDisk[] = {"docker_data.vhdx"};
constexpr std::string_view kWslDisk[] = {"ext4.vhdx"};
constexpr std::string_view kHyperV[] = {"hyper-v"};
constexpr std::string_view kVirtualMachines[] = {"virtualbox vms", "virtual machines"};
constexpr std::string_view kSteam[] = {"steam", "steamapps", "steamlibrary"};
constexpr std::string_view kEpicGames[] = {"epic games"};
constexpr std::string_view kXboxGames[] = {"xboxgames"};
constexpr std::string_view kWindowsApps[] = {"windowsapps"};
constexpr std::string_view kMobileSync[] = {"mobilesync", "backup"};
constexpr std::string_view kSmartSwitch[] = {"samsung", "smartswitch"};
constexpr std::string_view kLocalAppData[] = {"appdata", "local"};

// The first matching rule wins, so moving a row can change results. windows.old\windows\winsxs is
// componentStore because that row precedes previousWindowsInstallation, docker\wsl\ext4.vhdx is
// dockerData rather than wslDistribution, and appdata\local\temp\cache is temporaryFiles rather
// than appCache.
constexpr KnownLocationRule kRules[] = {
    {recycleBin, ComponentEquals, kRecycleBin},
    {systemRestore, ComponentEquals, kSystemVolumeInformation},
    {windowsUpdateCache, ComponentRun, kSoftwareDistribution},
    {componentStore, ComponentRun, kWinSxS},
    {previousWindowsInstallation, ComponentEquals, kWindowsOld},
    {temporaryFiles, ComponentRun, kWindowsTemp},
    {temporaryFiles, ComponentRun, kWindowsSystemTemp},
    {temporaryFiles, ComponentRun, kLocalTemp},
    {downloads, ComponentRun, kDownloads},
    {oneDrive, ComponentEquals, kOneDrive},
    {oneDrive, ComponentPrefix, kOneDrivePrefix},
    {cloudSyncFolder, ComponentEquals, kCloudSync},
    {dockerData, ComponentRun, kDockerWsl},
    {dockerData, FileName, kDockerDisk},
    {wslDistribution, FileName, kWslDisk},
    {hyperV, ComponentEquals, kHyperV},
    {virtualMachines, ComponentEquals, kVirtualMachines},
    {steamLibrary, ComponentEquals, kSteam},
    {epicGamesLibrary, ComponentEquals, kEpicGames},
    {xboxGames, ComponentEquals, kXboxGames},
    {storeApps, ComponentEquals, kWindowsApps},
    {deviceBackups, ComponentRun, kMobileSync},
    {deviceBackups, ComponentRun, kSmartSwitch},
    {appCache, ComponentRunThenCache, kLocalAppData},
};
constexpr std::size_t kRuleCount = std::size(kRules);
// The same limit holds for KnownLocationTrail::matched, which uses the same bit numbers in a
// 32-bit word.
static_assert(kRuleCount <= 32, "the pre-selection holds one bit per rule");

// The first start at which the run occurs, if any.
std::optional<std::size_t> find_run(std::span<const std::string_view> run,
                                    std::span<const std::string_view> components) {
  if (run.size() > components.size()) return std::nullopt;
  for (std::size_t start = 0; start + run.size() <= components.size(); ++start) {
    bool all = true;
    for (std::size_t i = 0; i < run.size() && all; ++i)
      all = run[i] == kAnyComponent || run[i] == components[start + i];
    if (all) return start;
  }
  return std::nullopt;
}

// Components of a normalized path: non-empty pieces between backslashes, without the drive
// (any piece ending with ":"). Paths deeper than the inline room spill to the heap.
class Components {
 public:
  // The pieces are views into `text`, so the text must outlive this object.
  explicit Components(std::string_view text) {
    // The bound is <= so that a trailing backslash or an empty text just yields one last empty
    // piece, which is dropped. When no backslash is left, start becomes size + 1 and the loop
    // ends.
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\\', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view piece = text.substr(start, end - start);
      if (!piece.empty() && !piece.ends_with(':')) push(piece);
      start = end + 1;
    }
  }
  std::span<const std::string_view> view() const {
    // Once anything has spilled, the vector holds the complete list and the inline array is no
    // longer read.
    if (!spilled_.empty()) return spilled_;
    return std::span<const std::string_view>(inline_.data(), count_);
  }

 private:
  void push(std::string_view piece) {
    if (spilled_.empty() && count_ < inline_.size()) {
      inline_[count_++] = piece;
      return;
    }
    // The 49th piece first copies the 48 inline ones, so view() can still hand out one contiguous
    // span in path order.
    if (spilled_.empty()) spilled_.assign(inline_.begin(), inline_.end());
    spilled_.push_back(piece);
  }

  std::array<std::string_view, 48> inline_{};
  std::size_t count_ = 0;
  std::vector<std::string_view> spilled_;
};

// The text whose occurrence a match of the rule needs.
std::vector<std::string_view> key_texts(const KnownLocationRule& rule) {
  // A key must be a text that no match can do without, or the pre-selection would drop a rule that
  // matches. A key that occurs too often only costs a wasted test.
  switch (rule.pattern) {
    case ComponentEquals:
      // Each alternative becomes a key of its own, and each sets the same rule bit.
      return {rule.texts.begin(), rule.texts.end()};
    case ComponentPrefix:
    case FileName:
      return {rule.texts.front()};
    case ComponentRun:
      // Every fixed entry of a run has to occur, so one is enough as the key; the last is taken.
      // The downloads run gives "downloads", and windows\temp gives "temp".
      for (auto it = rule.texts.rbegin(); it != rule.texts.rend(); ++it)
        if (*it != kAnyComponent) return {*it};
      return {};  // an all-wildcard run: no key, tested always
    case ComponentRunThenCache:
      // The component after the run only has to contain this text, and a substring key covers that
      // as it stands.
      return {"cache"};
  }
  return {};
}

// A multi-pattern substring matcher (Aho-Corasick) over the rules' keys, built as a complete
// automaton over byte classes: one table step per byte of the path.
class Preselection {
 public:
  // Keys are gathered in a map first, because rules can share one: "temp" carries the bits of both
  // the windows\temp and the appdata\local\temp rule.
  Preselection() {
    std::map<std::string_view, std::uint32_t> keys;
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      const auto texts = key_texts(kRules[r]);
      if (texts.empty()) always_ |= std::uint32_t{1} << r;
      for (std::string_view key : texts) keys[key] |= std::uint32_t{1} << r;
    }

    // Class 0 doubles as "not yet assigned", so numbering starts at 1. The backslash occurs in no
    // key and stays in class 0, which sends the automaton back to its root; a key is therefore
    // never found across two components.
    for (const auto& [key, rules] : keys)
      for (unsigned char c : key)
        if (byte_class_[c] == 0) byte_class_[c] = static_cast<std::uint8_t>(++class_count_);
    ++class_count_;  // class 0: every byte that no key holds

    // The trie, then failure links breadth first, completing each state's transitions.
    constexpr std::uint16_t kNone = 0xFFFF;
    // One row of class_count_ slots per state, starting with the root's. A new state takes the
    // next index in found_ and appends its row, so the two must grow together.
    std::vector<std::uint16_t> trie(class_count_, kNone);
    found_.assign(1, 0);
    for (const auto& [key, rules] : keys) {
      std::size_t state = 0;
      for (unsigned char c : key) {
        const std::size_t slot = state * class_count_ + byte_class_[c];
        if (trie[slot] == kNone) {
          trie[slot] = static_cast<std::uint16_t>(found_.size());
          found_.push_back(0);
          trie.resize(trie.size() + class_count_, kNone);
        }
        state = trie[slot];
      }
      found_[state] |= rules;
    }

    // Root transitions without a child stay 0, so an unmatched byte at the root remains there.
    // States one byte deep keep failure 0.
    next_.assign(trie.size(), 0);
    std::vector<std::uint16_t> failure(found_.size(), 0);
    std::vector<std::uint16_t> queue;
    for (std::size_t c = 0; c < class_count_; ++c) {
      const std::uint16_t child = trie[c];
      if (child == kNone) continue;
      next_[c] = child;
      queue.push_back(child);
    }
    // Breadth-first order matters: a failure state is always shallower than its state, so its row
    // in next_ and its found_ bits are already final when they are read here.
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint16_t state = queue[head];
      // This is how keys that end inside a longer one are reported. After "systemtemp" the failure
      // state is that of "temp", so the bits of the "temp" rules are added to that of
      // windows\systemtemp.
      found_[state] |= found_[failure[state]];
      for (std::size_t c = 0; c < class_count_; ++c) {
        const std::uint16_t child = trie[state * class_count_ + c];
        const std::uint16_t fallback = next_[failure[state] * class_count_ + c];
        if (child == kNone) {
          // With the fallback's target stored directly, a lookup never has to follow failure
          // links.
          next_[state * class_count_ + c] = fallback;
          continue;
        }
        next_[state * class_count_ + c] = child;
        failure[child] = fallback;
        queue.push_back(child);
      }
    }
  }

  // One bit per rule whose key occurs in the text, overlapping occurrences included.
  std::uint32_t candidates(std::string_view text) const noexcept {
    std::uint32_t rules = always_;
    std::size_t state = 0;
    for (unsigned char c : text) {
      state = next_[state * class_count_ + byte_class_[c]];
      rules |= found_[state];
    }
    return rules;
  }

 private:
  std::array<std::uint8_t, 256> byte_class_{};
  std::size_t class_count_ = 0;
  std::vector<std::uint16_t> next_;
  std::vector<std::uint32_t> found_;
  std::uint32_t always_ = 0;
};

const Preselection& preselection() {
  // Built by the first caller; concurrent first callers wait for that one build.
  static const Preselection instance;
  return instance;
}

// The rule table compiled for stepping one component at a time. A run of k entries keeps k - 1
// progress bits, bit j - 1 meaning "the last j components equal the run's first j entries", so
// one shift and one mask advance every run at once. A ComponentRunThenCache rule also keeps a
// bit for "the run has occurred": a later component holding "cache" then completes it.
class ComponentStepper {
 public:
  // Gives each run its progress bits in table order, and each distinct text one row that collects
  // its roles. "local", for example, is both the second entry of appdata\local\temp and the end of
  // appdata\local.
  ComponentStepper() {
    std::uint32_t next_bit = 0;
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      const KnownLocationRule& rule = kRules[r];
      const std::uint32_t rule_bit = std::uint32_t{1} << r;
      kinds_[r] = rule.kind;
      switch (rule.pattern) {
        case ComponentEquals:
          for (std::string_view text : rule.texts) row_for(text).equal_rules |= rule_bit;
          break;
        case FileName:
          row_for(rule.texts.front()).file_name_rules |= rule_bit;
          break;
        case ComponentPrefix:
          prefixes_.push_back({rule.texts.front(), rule_bit});
          break;
        case ComponentRun:
        case ComponentRunThenCache: {
          Run& run = runs_[r];
          run.length = static_cast<std::uint32_t>(rule.texts.size());
          // A run of one entry needs no progress bit, as its only component also ends it.
          if (run.length >= 2) {
            starts_ |= std::uint32_t{1} << next_bit;
            for (std::uint32_t j = 0; j + 1 < run.length; ++j) {
              const std::uint32_t bit = std::uint32_t{1} << (next_bit + j);
              if (rule.texts[j] == kAnyComponent) {
                any_entries_ |= bit;
              } else {
                row_for(rule.texts[j]).run_entries |= bit;
              }
            }
            next_bit += run.length - 1;
            // A bit index, not a mask: step shifts by it. It is the position of the run's last
            // progress bit, since next_bit has just moved past the run.
            run.last_progress = next_bit - 1;
          }
          if (rule.texts.back() == kAnyComponent) {
            any_ends_ |= rule_bit;
          } else {
            row_for(rule.texts.back()).run_ends |= rule_bit;
          }
          break;
        }
      }
    }
    // Shifting a 32-bit value by 32 is undefined, so zero progress bits are handled apart. The
    // present table uses 12 bits, which gives 0xFFF.
    progress_mask_ = next_bit == 0 ? 0 : ~std::uint32_t{0} >> (32 - next_bit);
    // Seen bits are handed out in a second pass so that they all lie above the progress bits,
    // which lets step separate the two with one mask.
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      if (kRules[r].pattern != ComponentRunThenCache) continue;
      runs_[r].seen_bit = std::uint32_t{1} << next_bit++;
      then_cache_.push_back(static_cast<std::uint32_t>(r));
    }
    if (next_bit > 32) std::abort();  // the table outgrew one word of progress
    // Sorting by length first puts texts of equal length side by side, as the ranges below need.
    // It has to wait until the last row_for call, because new rows go to the end.
    std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
      return a.text.size() != b.text.size() ? a.text.size() < b.text.size() : a.text < b.text;
    });
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const std::size_t length = rows_[i].text.size();
      // A text of 32 bytes or more would get no range and find would never return it, so table
      // texts must stay shorter. The longest now has 25 bytes.
      if (length >= by_length_.size()) continue;
      // The end is exclusive, and an end of 0 means no row of that length so far. Here "wsl" gets
      // [0, 1), "temp" [1, 2), and "local", "steam" and "users" share [2, 5).
      if (by_length_[length].second == 0) by_length_[length].first = static_cast<std::uint16_t>(i);
      by_length_[length].second = static_cast<std::uint16_t>(i + 1);
    }
  }

  // Works from the folder's trail and this component alone, so a path's components must be fed in
  // order from the first, starting with the empty trail.
  KnownLocationStep step(const KnownLocationTrail& folder, std::string_view component) const {
    const Row* row = find(component);
    const std::uint32_t progress = folder.progress & progress_mask_;
    const std::uint32_t seen = folder.progress & ~progress_mask_;
    // Matches are inherited and never cleared, which is what makes a rule cover everything below
    // the folder it matched.
    std::uint32_t matched = folder.matched;
    std::uint32_t entries = any_entries_;
    std::uint32_t ends = any_ends_;
    // Kept apart from `matched` because a FileName rule holds for the last component only:
    // ext4.vhdx gets its kind, but paths below it must not inherit it.
    std::uint32_t file_names = 0;
    if (row != nullptr) {
      matched |= row->equal_rules;
      entries |= row->run_entries;
      ends |= row->run_ends;
      file_names = row->file_name_rules;
    }
    for (const Prefix& prefix : prefixes_) {
      if (component.starts_with(prefix.text)) matched |= prefix.rule_bit;
    }
    std::uint32_t next_seen = seen;
    // Visits the set bits from lowest to highest; pending & (pending - 1) clears the lowest.
    for (std::uint32_t pending = ends; pending != 0; pending &= pending - 1) {
      const auto r = static_cast<std::size_t>(std::countr_zero(pending));
      const Run& run = runs_[r];
      // Tests the folder's progress, not the new one: this component can end the run only if the
      // entries before it were the components just above.
      if (run.length >= 2 && ((progress >> run.last_progress) & 1) == 0) continue;
      if (run.seen_bit != 0) {
        // The run alone gives no kind yet. appdata\local only sets the seen bit, and a later
        // "webcache" completes the rule, however many components lie between.
        next_seen |= run.seen_bit;
      } else {
        matched |= std::uint32_t{1} << r;
      }
    }
    // "cache" counts only in a component after the run, so the run must have been seen above.
    for (std::uint32_t r : then_cache_) {
      const std::uint32_t rule_bit = std::uint32_t{1} << r;
      if ((seen & runs_[r].seen_bit) != 0 && (matched & rule_bit) == 0 &&
          component.find("cache") != std::string_view::npos) {
        matched |= rule_bit;
      }
    }
    // Each run moves on by one entry, and each may also begin here, so its first bit is always
    // offered. `entries` then keeps the bits whose entry this component fits. For
    // users\ann\downloads, "users" sets bit 6, "ann" moves it to bit 7 through the wildcard, and
    // "downloads" finds bit 7 set. A bit shifted up into the seen range is dropped, as `entries`
    // has none there.
    const std::uint32_t next_progress = (((progress << 1) & ~starts_) | starts_) & entries;

    KnownLocationStep out;
    out.trail = KnownLocationTrail{matched, next_progress | next_seen};
    if (const std::uint32_t all = matched | file_names; all != 0) {
      // The lowest bit is the earliest rule in the table, the same choice the scan of the whole
      // path makes.
      out.kind = kinds_[static_cast<std::size_t>(std::countr_zero(all))];
    }
    return out;
  }

 private:
  // One distinct text of the table and every role it plays.
  struct Row {
    std::string_view text;
    std::uint32_t equal_rules = 0;      // ComponentEquals rules holding it
    std::uint32_t file_name_rules = 0;  // FileName rules naming it
    std::uint32_t run_entries = 0;      // progress bits of runs whose next entry it is
    std::uint32_t run_ends = 0;         // runs (rule bits) that it ends
  };
  struct Prefix {
    std::string_view text;
    std::uint32_t rule_bit;
  };
  struct Run {
    std::uint32_t length = 0;
    std::uint32_t last_progress = 0;  // the bit of "all entries but the last" (length >= 2)
    std::uint32_t seen_bit = 0;       // ComponentRunThenCache only
  };

  // The reference is valid only until the next row is added, so callers use it at once and do not
  // keep it.
  Row& row_for(std::string_view text) {
    for (Row& row : rows_)
      if (row.text == text) return row;
    rows_.push_back(Row{text});
    return rows_.back();
  }

  const Row* find(std::string_view component) const {
    // Also guards the array access below: component names from the path can be longer than the
    // range table covers.
    if (component.size() >= by_length_.size()) return nullptr;
    const auto [begin, end] = by_length_[component.size()];
    for (std::size_t i = begin; i < end; ++i) {
      if (rows_[i].text == component) return &rows_[i];
    }
    return nullptr;
  }

  std::vector<Row> rows_;
  std::array<std::pair<std::uint16_t, std::uint16_t>, 32> by_length_{};  // row range by length
  std::vector<Prefix> prefixes_;
  std::array<Run, kRuleCount> runs_{};
  std::array<KnownLocationKind, kRuleCount> kinds_{};
  std::vector<std::uint32_t> then_cache_;
  std::uint32_t starts_ = 0;       // the first progress bit of every run
  std::uint32_t any_entries_ = 0;  // progress bits whose entry is a wildcard
  std::uint32_t any_ends_ = 0;     // runs ending in a wildcard
  std::uint32_t progress_mask_ = 0;
};

const ComponentStepper& component_stepper() {
  static const ComponentStepper instance;
  return instance;
}

}  // namespace

std::span<const KnownLocationRule> known_location_rules() noexcept {
  return kRules;
}

// Tests one rule against the whole component list. The compiled table in ComponentStepper encodes
// the same patterns, so a changed or added pattern has to be carried to both, and to key_texts.
bool rule_matches(const KnownLocationRule& rule, std::span<const std::string_view> components) {
  switch (rule.pattern) {
    case ComponentEquals:
      return std::any_of(components.begin(), components.end(), [&](std::string_view c) {
        return std::find(rule.texts.begin(), rule.texts.end(), c) != rule.texts.end();
      });
    case ComponentPrefix:
      return std::any_of(components.begin(), components.end(),
                         [&](std::string_view c) { return c.starts_with(rule.texts.front()); });
    case ComponentRun:
      return find_run(rule.texts, components).has_value();
    case FileName:
      return !components.empty() && components.back() == rule.texts.front();
    case ComponentRunThenCache: {
      // The first occurrence is enough, since it leaves the longest remainder to search for
      // "cache".
      const auto start = find_run(rule.texts, components);
      if (!start) return false;
      // Starts behind the run, so the run's own components never count as the cache folder.
      const auto after = components.subspan(*start + rule.texts.size());
      return std::any_of(after.begin(), after.end(),
                         [](std::string_view c) { return c.find("cache") != c.npos; });
    }
  }
  return false;
}

std::optional<KnownLocationKind> known_location_kind_by_full_scan(std::string_view normalized) {
  const Components components(normalized);
  if (components.view().empty()) return std::nullopt;
  for (const KnownLocationRule& rule : kRules)
    if (rule_matches(rule, components.view())) return rule.kind;
  return std::nullopt;
}

}  // namespace detail

// The candidate bits are necessary but not sufficient. c:\windows\systemtemp yields rules 5, 6 and
// 7: rule 5 fails on the components and rule 6 gives temporaryFiles. c:\attempts contains "temp"
// and yields 5 and 7, but both fail.
std::optional<KnownLocationKind> known_location_kind(const NormalizedWindowsPath& path) {
  std::uint32_t candidates = detail::preselection().candidates(path.text());
  // Most of the cost is avoided here: without a key in the text, the path is not even split.
  if (candidates == 0) return std::nullopt;
  const detail::Components components(path.text());
  if (components.view().empty()) return std::nullopt;
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto& rule = detail::kRules[std::countr_zero(candidates)];
    if (detail::rule_matches(rule, components.view())) return rule.kind;
  }
  return std::nullopt;
}

// Folds step over the components from the empty trail, so the result equals that of a walk down
// from the root, one known_location_step at a time.
KnownLocationTrail known_location_trail(const NormalizedWindowsPath& folder) {
  const detail::ComponentStepper& stepper = detail::component_stepper();
  KnownLocationTrail trail;
  // Named, not a temporary of the loop: the loop reads the components it holds.
  const detail::Components components(folder.text());
  for (std::string_view component : components.view()) trail = stepper.step(trail, component).trail;
  return trail;
}

KnownLocationStep known_location_step(const KnownLocationTrail& folder,
                                      std::string_view component) {
  return detail::component_stepper().step(folder, component);
}

std::optional<KnownLocationKind> known_location_kind_of_path(std::string_view path) {
  return known_location_kind(normalize_windows_path(path));
}

std::optional<KnownLocationKind> known_location_kind_of_path(std::u16string_view path) {
  return known_location_kind(normalize_windows_path(path));
}

std::string_view wire_text(KnownLocationKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  // A value cast from outside the enumeration gives an empty text instead of an index past the
  // array.
  return index < kKnownLocationKindCount ? kKnownLocationWireTexts[index] : std::string_view{};
}

std::optional<KnownLocationKind> known_location_kind_from_wire_text(
    std::string_view text) noexcept {
  // The comparison is exact and case-sensitive. Casting the index back is valid because the texts
  // stand in the order of the enumeration's values, which run from 0 without gaps.
  for (std::size_t i = 0; i < kKnownLocationKindCount; ++i)
    if (kKnownLocationWireTexts[i] == text) return static_cast<KnownLocationKind>(i);
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, KnownLocationKind kind) {
  return out << wire_text(kind);
}

}  // namespace tallowbee::storage
