// Well-known places that hold much data and whose owner (Windows or an application) manages
// that space: Downloads, Recycle Bins, update caches, virtual disks, game libraries... A fixed
// table of rules recognises them from a normalized path; the risk rules and every item the
// front end sees use the result. Lookups are safe from any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "tallowbee/storage/windows_path.h"

namespace tallowbee::storage {

// Named by the wire texts of the command contract, in its order.
enum class KnownLocationKind : std::uint8_t {
  downloads = 0,
  recycleBin = 1,
  windowsUpdateCache = 2,
  componentStore = 3,
  previousWindowsInstallation = 4,
  temporaryFiles = 5,
  systemRestore = 6,
  oneDrive = 7,
  cloudSyncFolder = 8,
  dockerData = 9,
  wslDistribution = 10,
  hyperV = 11,
  virtualMachines = 12,
  steamLibrary = 13,
  epicGamesLibrary = 14,
  xboxGames = 15,
  storeApps = 16,
  deviceBackups = 17,
  appCache = 18,
};

inline constexpr std::size_t kKnownLocationKindCount = 19;

// The kind's wire text, by kind: the command contract writes and reads these.
inline constexpr std::array<std::string_view, kKnownLocationKindCount> kKnownLocationWireTexts = {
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

// "downloads", "recycleBin", ...
std::string_view wire_text(KnownLocationKind kind) noexcept;
std::optional<KnownLocationKind> known_location_kind_from_wire_text(std::string_view text) noexcept;
std::ostream& operator<<(std::ostream& out, KnownLocationKind kind);

// The kind of the first rule that matches the path, if any.
std::optional<KnownLocationKind> known_location_kind(const NormalizedWindowsPath& path);

// Normalizes any path first.
std::optional<KnownLocationKind> known_location_kind_of_path(std::string_view path);
std::optional<KnownLocationKind> known_location_kind_of_path(std::u16string_view path);

// What the rule table has seen of a folder's components, so that the kind of each path below
// the folder follows from its own last component: a tree is classified entry by entry without
// splitting or scanning any full path. Components are only ever appended, so a rule that
// matches a folder (FileName rules aside) matches everything below it.
struct KnownLocationTrail {
  std::uint32_t matched = 0;   // rules, one bit each, that match the folder and all below it
  std::uint32_t progress = 0;  // runs under way at the folder's last components; runs seen

  friend bool operator==(const KnownLocationTrail&, const KnownLocationTrail&) = default;
};

// The trail of a normalized path; the empty trail for a path without components.
KnownLocationTrail known_location_trail(const NormalizedWindowsPath& folder);

struct KnownLocationStep {
  std::optional<KnownLocationKind> kind;  // of the path one component below the folder
  KnownLocationTrail trail;               // of that path, for the paths below it
};

// One component below a folder with the trail `folder`. `component` is that path's last
// component as normalization writes it: not empty, no backslash, not ending with ":". The kind
// equals known_location_kind of the whole path.
KnownLocationStep known_location_step(const KnownLocationTrail& folder, std::string_view component);

}  // namespace tallowbee::storage
