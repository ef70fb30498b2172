// The machine folders the risk rules are built from, as this host has them: the
// profile is the home folder and the install folder is the folder of the running
// program; the Windows folder, ProgramData and Program Files do not exist here.
// protected_subtrees lists the Linux system trees and trash folders that must never
// be collected; the rule set appends them after its own rules. The per-user data folder
// is where the program keeps its state files.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

struct HostFolders {
  std::optional<std::string> windows_folder;       // absent on this host
  std::optional<std::string> user_profile_folder;  // the home folder
  std::optional<std::string> program_data_folder;  // absent on this host
  std::optional<std::string> install_folder;       // folder of the running program
  std::vector<std::string> program_files_folders;  // none on this host
  std::vector<std::string> protected_subtrees;     // Windows paths, in a fixed order
};

// Reads the folders anew (the rules are rebuilt at every scan start). Touches no mounted
// volume but the home folder's: the trash roots of volumes are listed whether or not they
// exist. The profile and the home Trash are given by their real paths (the Trash also as
// given), since a scan shows a folder reached through a link by its real path.
HostFolders read_host_folders();

// The home folder (the profile) in Windows form: $HOME when it is absolute, else the user's
// entry in the user database; none when neither names one.
std::optional<std::string> home_folder();

// The per-user data folder (the XDG data home: $XDG_DATA_HOME when it is absolute, else
// ~/.local/share) in Windows form; none when no home folder is known.
std::optional<std::string> per_user_data_folder();

// The running program's executable in Windows form, or why it cannot be told.
std::expected<std::string, HostError> running_program_path();

}  // namespace tallowbee::platform
