// The one place where Windows paths and host paths meet. Host "/" is drive C:;
// the mapping is lossless for every host name: a backslash inside a name becomes
// U+F05C, and bytes that are not UTF-8 become lone surrogates U+DC80..U+DCFF (held
// as 3-byte WTF-8 in our strings). A host name that really holds the UTF-8 form of
// U+F05C is escaped the same way, byte by byte, so no two host names share a
// Windows name; the reverse accepts only names the forward mapping can produce.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tallowbee/platform/host_error.h"

namespace tallowbee::platform {

enum class PathErrorKind {
  Empty,            // ""
  Relative,         // "C:foo", "\x", "..\x", "foo", "C:"
  ForeignDrive,     // "D:\x": this host has only C:
  Unc,              // "\\server\share", "\\?\UNC\server\share"
  DeviceNamespace,  // "\\.\C:", "\\?\Volume{...}\", "\\?\C:"
  InvalidName,      // a name no host name maps to (NUL, '/', a stray surrogate, ...)
};

struct PathError {
  PathErrorKind kind;
  std::string path;  // the refused path, as given

  std::string message() const;
  // The same refusal in the Windows form (ERROR_BAD_PATHNAME or ERROR_INVALID_NAME).
  HostError host_error() const;
};

// One host name (bytes, no '/') as a Windows name (WTF-8).
std::string host_name_to_windows(std::string_view host_name);
void append_host_name_as_windows(std::string& out, std::string_view host_name);

// One Windows name (WTF-8, no separator) as the host name it came from.
std::expected<std::string, PathError> windows_name_to_host(std::string_view windows_name);

// An absolute Windows path on C: (also "\\?\C:\..." and forward slashes) as an absolute
// host path. "." and ".." are resolved as Windows resolves them, without looking at the
// disk and never above the root; nothing is resolved against the working directory.
std::expected<std::string, PathError> windows_path_to_host(std::string_view windows_path);

// An absolute host path as a Windows path: "/" is "C:\", "/a/b" is "C:\a\b".
std::expected<std::string, PathError> host_path_to_windows(std::string_view host_path);

// A symbolic link's target as stored on the host, in Windows form: an absolute target
// maps like a path, a relative one keeps its components with '\' between them.
std::string host_link_target_to_windows(std::string_view target);

}  // namespace tallowbee::platform
