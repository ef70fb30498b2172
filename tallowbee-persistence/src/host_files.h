// The store's few file-system calls on this host, by Windows path. The platform layer has no
// file-writing service, so these are the only Linux calls of the store, kept in this one file.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::persistence::host {

using platform::HostError;

// Creates the directory and any missing parents (new ones owner-only); an existing
// directory is fine.
std::expected<void, HostError> create_directories(std::string_view windows_dir);

// The whole file, or none when it does not exist.
std::expected<std::optional<std::string>, HostError> read_whole_file(std::string_view windows_path);

// Creates the file anew with owner-only rights, never through a symbolic link (a leftover file
// or link of that name is removed first), writes every byte, flushes it to the disk and closes
// it. On failure the file is removed again.
std::expected<void, HostError> write_new_file(std::string_view windows_path, std::string_view bytes);

// Renames `from` over `to`, replacing it, and flushes the directory entry to the disk.
std::expected<void, HostError> rename_replacing(std::string_view from, std::string_view to);

// Removes a file; a failure is ignored (clean-up only).
void remove_file(std::string_view windows_path);

// The host's per-user data folder (XDG data home) in Windows form; none when it is unknown.
std::optional<std::string> per_user_data_folder();

// A host path ("/home/...") in Windows form; none for anything else.
std::optional<std::string> windows_form_of_host_path(std::string_view text);

}  // namespace tallowbee::persistence::host
