/*
 * Names the kind of well-known Windows location, such as a recycle bin or a game library, that a
 * path lies in. A path is first run through an Aho-Corasick matcher that yields one bit for each
 * rule whose key text occurs somewhere in it; paths with no bits are done at once. Otherwise the
 * path is split into components and the marked rules are checked exactly, in table order, so the
 * first matching rule decides. The matcher is built once from the rule table and then only read.
 * Separate functions turn kinds into their wire texts and back.
 */
#include "tallowbee/storage/known_locations.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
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

// The rule texts are compared byte for byte with the normalized path, so they must be written in
// the lower case form that a component has there.
constexpr std::string_view kRecycleBin[] = {"$recycle.bin"};
constexpr std::string_view kSystemVolumeInformation[] = {"system volume information"};
constexpr std::string_view kSoftwareDistribution[] = {"windows", "softwaredistribution"};
constexpr std::string_view kWinSxS[] = {"windows", "winsxs"};
constexpr std::string_view kWindowsOld[] = {"windows.old"};
constexpr std::string_view kWindowsTemp[] = {"windows", "temp"};
constexpr std::string_view kWindowsSystemTemp[] = {"windows", "systemtemp"};
constexpr std::string_view kLocalTemp[] = {"appdata", "local", "temp"};
constexpr std::string_view kDownloads[] = {"users", kAnyComponent, "downloads"};
constexpr std::string_view kOneDrive[] = {"onedrive"};
constexpr std::string_view kOneDrivePrefix[] = {"onedrive - "};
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

// Order is priority, because the first matching rule gives the answer. For example,
// appdata\local\temp\cache fits both the local temp rule and the last rule, and counts as
// temporaryFiles because that rule stands earlier. A rule's position is also its bit in the
// pre-selection.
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
static_assert(kRuleCount <= 32, "the pre-selection holds one bit per rule");

// The first start at which the run occurs, if any.
std::optional<std::size_t> find_run(std::span<const std::string_view> run,
                                    std::span<const std::string_view> components) {
  if (run.size() > components.size()) return std::nullopt;
  // Later starts are tried after a partial match: the run windows, temp is found at 1 in windows,
  // windows, temp.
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
  explicit Components(std::string_view text) {
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\\', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view piece = text.substr(start, end - start);
      if (!piece.empty() && !piece.ends_with(':')) push(piece);
      start = end + 1;
    }
  }
  std::span<const std::string_view> view() const {
    if (!spilled_.empty()) return spilled_;
    return std::span<const std::string_view>(inline_.data(), count_);
  }

 private:
  void push(std::string_view piece) {
    if (spilled_.empty() && count_ < inline_.size()) {
      inline_[count_++] = piece;
      return;
    }
    // The 49th piece moves the 48 inline ones over first, so the vector then holds the whole path
    // in order. From there on view() uses the vector alone, and count_ stays at 48.
    if (spilled_.empty()) spilled_.assign(inline_.begin(), inline_.end());
    spilled_.push_back(piece);
  }

  std::array<std::string_view, 48> inline_{};
  std::size_t count_ = 0;
  std::vector<std::string_view> spilled_;
};

// The text whose occurrence a match of the rule needs.
std::vector<std::string_view> key_texts(const KnownLocationRule& rule) {
  switch (rule.pattern) {
    case ComponentEquals:
      return {rule.texts.begin(), rule.texts.end()};
    case ComponentPrefix:
    case FileName:
      return {rule.texts.front()};
    case ComponentRun:
      // Any literal of the run would do as a key, since a match needs them all; the last one is
      // taken. The run users, wildcard, downloads gives "downloads". A key that a match could do
      // without would make the pre-selection lose paths that the full scan finds.
      for (auto it = rule.texts.rbegin(); it != rule.texts.rend(); ++it)
        if (*it != kAnyComponent) return {*it};
      return {};  // an all-wildcard run: no key, tested always
    case ComponentRunThenCache:
      return {"cache"};
  }
  return {};
}

// A multi-pattern substring matcher (Aho-Corasick) over the rules' keys, built as a complete
// automaton over byte classes: one table step per byte of the path.
class Preselection {
 public:
  Preselection() {
    std::map<std::string_view, std::uint32_t> keys;
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      const auto texts = key_texts(kRules[r]);
      if (texts.empty()) always_ |= std::uint32_t{1} << r;
      // Rules can share a key, so their bits are joined: "temp" stands for rules 5 and 7, which
      // gives the mask 0xA0.
      for (std::string_view key : texts) keys[key] |= std::uint32_t{1} << r;
    }

    for (const auto& [key, rules] : keys)
      for (unsigned char c : key)
        if (byte_class_[c] == 0) byte_class_[c] = static_cast<std::uint8_t>(++class_count_);
    ++class_count_;  // class 0: every byte that no key holds

    // The trie, then failure links breadth first, completing each state's transitions.
    constexpr std::uint16_t kNone = 0xFFFF;
    std::vector<std::uint16_t> trie(class_count_, kNone);
    found_.assign(1, 0);
    for (const auto& [key, rules] : keys) {
      std::size_t state = 0;
      for (unsigned char c : key) {
        // The table is one flat array with a row of class_count_ cells for each state. A slot is
        // kept as an index, not a pointer, because adding a row below may move the array.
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

    next_.assign(trie.size(), 0);
    std::vector<std::uint16_t> failure(found_.size(), 0);
    std::vector<std::uint16_t> queue;
    for (std::size_t c = 0; c < class_count_; ++c) {
      const std::uint16_t child = trie[c];
      if (child == kNone) continue;
      next_[c] = child;
      queue.push_back(child);
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint16_t state = queue[head];
      // The failure state stands for the longest shorter suffix that also begins a key, and its
      // keys end here too. The state for "systemtemp" has bit 6 of its own and takes bits 5 and 7
      // from "temp". The failure state is less deep, so breadth-first order has already completed
      // its mask and its row.
      found_[state] |= found_[failure[state]];
      for (std::size_t c = 0; c < class_count_; ++c) {
        const std::uint16_t child = trie[state * class_count_ + c];
        const std::uint16_t fallback = next_[failure[state] * class_count_ + c];
        if (child == kNone) {
          // With no child in the trie, the step the failure state would take is copied in.
          // Matching therefore needs one lookup per byte and does not walk failure links.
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
    // A key is found anywhere in the text, even inside a longer name: c:\template sets the bits
    // for "temp". The result may hold too many rules, so rule_matches has the last word.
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

// The kind's enum value is the index here, in both directions, so the order must follow the enum
// and not the rule table.
constexpr std::string_view kWireTexts[kKnownLocationKindCount] = {
    "downloads",
    "recycleBin",
    "windowsUpdateCache",
    "componentStore",
    "previousWindowsInstallation",
    "temporaryFiles",
    "systemRestore",
    "oneDrive",
    "cloudSyncFolder",
    "dockerData",
    "wslDistribution",
    "hyperV",
    "virtualMachines",
    "steamLibrary",
    "epicGamesLibrary",
    "xboxGames",
    "storeApps",
    "deviceBackups",
    "appCache",
};

}  // namespace

std::span<const KnownLocationRule> known_location_rules() noexcept {
  return kRules;
}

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
      // Trying the first occurrence of the run is enough, because the components after a later one
      // are among those after the first. In users, x, appdata, local, vendor, webcache the run
      // starts at 2, and the search covers vendor and webcache.
      const auto start = find_run(rule.texts, components);
      if (!start) return false;
      const auto after = components.subspan(*start + rule.texts.size());
      return std::any_of(after.begin(), after.end(),
                         [](std::string_view c) { return c.find("cache") != c.npos; });
    }
  }
  return false;
}

// Gives the same answer as known_location_kind without the pre-selection, which makes it a check
// on the keys. The text must already be normalized.
std::optional<KnownLocationKind> known_location_kind_by_full_scan(std::string_view normalized) {
  const Components components(normalized);
  if (components.view().empty()) return std::nullopt;
  for (const KnownLocationRule& rule : kRules)
    if (rule_matches(rule, components.view())) return rule.kind;
  return std::nullopt;
}

}  // namespace detail

std::optional<KnownLocationKind> known_location_kind(const NormalizedWindowsPath& path) {
  std::uint32_t candidates = detail::preselection().candidates(path.text());
  if (candidates == 0) return std::nullopt;
  const detail::Components components(path.text());
  if (components.view().empty()) return std::nullopt;
  // The lowest set bit is the earliest rule, so this visits the candidates in table order. From
  // 0xA0 it tries rule 5, clears that bit to leave 0x80, then tries rule 7.
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto& rule = detail::kRules[std::countr_zero(candidates)];
    if (detail::rule_matches(rule, components.view())) return rule.kind;
  }
  return std::nullopt;
}

std::optional<KnownLocationKind> known_location_kind_of_path(std::string_view path) {
  return known_location_kind(normalize_windows_path(path));
}

std::optional<KnownLocationKind> known_location_kind_of_path(std::u16string_view path) {
  return known_location_kind(normalize_windows_path(path));
}

std::string_view wire_text(KnownLocationKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  // A value outside the enum gives an empty text instead of reading past the table.
  return index < kKnownLocationKindCount ? detail::kWireTexts[index] : std::string_view{};
}

std::optional<KnownLocationKind> known_location_kind_from_wire_text(
    std::string_view text) noexcept {
  for (std::size_t i = 0; i < kKnownLocationKindCount; ++i)
    if (detail::kWireTexts[i] == text) return static_cast<KnownLocationKind>(i);
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, KnownLocationKind kind) {
  return out << wire_text(kind);
}

}  // namespace tallowbee::storage
