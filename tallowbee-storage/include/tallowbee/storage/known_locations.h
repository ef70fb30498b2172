// Well-known places that hold much data and whose owner (Windows or an application) manages
// that space: Downloads, Recycle Bins, update caches, virtual disks, game libraries... A fixed
// table of rules recognises them from a normalized path; the risk rules and every item the
// front end sees use the result. Lookups are safe from any number of threads.
#pragma once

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

// "downloads", "recycleBin", ...
std::string_view wire_text(KnownLocationKind kind) noexcept;
std::optional<KnownLocationKind> known_location_kind_from_wire_text(std::string_view text) noexcept;
std::ostream& operator<<(std::ostream& out, KnownLocationKind kind);

// The kind of the first rule that matches the path, if any.
std::optional<KnownLocationKind> known_location_kind(const NormalizedWindowsPath& path);

// Normalizes any path first.
std::optional<KnownLocationKind> known_location_kind_of_path(std::string_view path);
std::optional<KnownLocationKind> known_location_kind_of_path(std::u16string_view path);

}  // namespace tallowbee::storage
