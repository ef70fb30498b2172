// SettingsSection: the Windows Settings pages the application hands off to.
#pragma once

#include <array>
#include <cstdint>

#include "tallowbee/commands/wire.h"

namespace tallowbee::commands {

// Gives the page a closed set of names for Settings pages, so that a value of this type crosses
// the wire as a short string and not as a URI. The WireShape below supplies the string and a
// description for each enumerator, both found by position, so a new page needs an entry at the
// same place in all three lists.
enum class SettingsSection : std::uint8_t {
  StorageSense,
  StoragePolicies,
  StorageRecommendations,
  SaveLocations,
  AppsFeatures,
  OptionalFeatures,
  WindowsUpdate,
  PowerSleep,
};

template <>
struct WireShape<SettingsSection> {
  static constexpr TypeInfo info{
      "SettingsSection", declared_here(kGuidanceModule),
      " A Windows Settings page that the application hands off to. Every value maps to a\n"
      " documented `ms-settings:` URI; the storage pages carry the Storage Sense hand-off."};
  // WindowsUpdate has the value 6 and takes the seventh string, "windowsUpdate".
  static constexpr auto names = std::to_array<std::string_view>(
      {"storageSense", "storagePolicies", "storageRecommendations", "saveLocations",
       "appsFeatures", "optionalFeatures", "windowsUpdate", "powerSleep"});
  // Follows the enumerator order as well: the sixth text, on Hyper-V and WSL, belongs to
  // OptionalFeatures.
  static constexpr auto docs = std::to_array<std::string_view>({
      " The storage overview, with Storage Sense and the temporary-files entry.",
      " The Storage Sense configuration: cadence and the Downloads and Recycle Bin rules.",
      " Cleanup recommendations, including previous Windows installations.",
      " Where new content is saved, including new Xbox game installs.",
      " Installed apps, for uninstalling Store apps and launchers.",
      " Optional features, where Hyper-V and WSL are turned on and off.",
      " Windows Update, the owner of the update download cache.",
      " Power and sleep, where hibernation (the hibernation file) is controlled.",
  });
};

}  // namespace tallowbee::commands
