// The machine's risk rules, built anew for the paths about to be judged (every scan start,
// item revalidation and cleanup review): the known folders (on this host the home folder is
// the profile; the Windows folder, ProgramData and Program Files do not exist and add no
// rule), the folder of the running program, the profile's AppData folder as caution, the
// volume roots of the input paths, then the host's protected system trees. Nothing is cached.
// The one builder of these rules: scans, revalidation and the cleanup review all judge with it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "tallowbee/platform/host_error.h"
#include "tallowbee/storage/risk.h"

namespace tallowbee::backend {

enum class KnownFolder { Windows, Profile, ProgramData, ProgramFiles, ProgramFilesX86 };

// Where the rules' inputs come from; tests give machines this host is not.
class LocationHost {
 public:
  virtual ~LocationHost() = default;
  // The folder's path; an empty text when this host has no such folder.
  virtual std::expected<std::string, platform::HostError> known_folder(KnownFolder folder) const = 0;
  virtual std::expected<std::string, platform::HostError> executable_path() const = 0;
  // The root of the volume that holds the path (a drive root or a mount folder); none when
  // it cannot be told.
  virtual std::optional<std::string> volume_root_of(std::string_view path) const = 0;
  // Subtrees the host protects after every other rule.
  virtual std::vector<std::string> host_protected_subtrees() const = 0;
};

const LocationHost& host_locations();

// The folder's path or "Could not resolve a protected folder: " and the error's text.
std::expected<std::string, std::string> known_folder_path(KnownFolder folder,
                                                          const LocationHost& host = host_locations());

// The rules, or the text that fails the caller's operation. No partial rules.
std::expected<storage::RiskRules, std::string> system_risk_rules(
    const std::vector<std::string>& paths, const LocationHost& host = host_locations());

}  // namespace tallowbee::backend
