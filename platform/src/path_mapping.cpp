/*
 * Translates names and paths between the host's raw bytes and Windows-style text, with the host's
 * root shown as "C:\". A host name may hold a backslash or bytes that are not UTF-8; these travel
 * as special code points and are turned back on the return trip. windows_path_to_host and
 * host_path_to_windows split a path, resolve "." and ".." on the text alone without asking the
 * file system, and map each name by itself. Refusals carry a PathError, which host_error reduces
 * to a Windows error code.
 */
#include "tallowbee/platform/path_mapping.h"

#include <vector>

#include "text_codec.h"

namespace tallowbee::platform {
namespace {

// A private-use code point with the backslash's own 0x5C as its low byte. A plain backslash in a
// name would read as a separator on the Windows side.
constexpr char32_t kBackslashStandIn = 0xF05C;
// Surrogates cannot occur in valid UTF-8, so an escaped byte cannot be mistaken for a character
// the host name really holds. Byte 0xE9, for example, becomes U+DCE9.
constexpr char32_t kByteEscapeBase = 0xDC00;  // + byte 0x80..0xFF

// The byte must be 0x80 or above, as windows_name_to_host turns back only that range.
void append_escaped_byte(std::string& out, unsigned char byte) {
  detail::append_utf8(out, kByteEscapeBase + byte);
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

std::unexpected<PathError> refuse(PathErrorKind kind, std::string_view path) {
  return std::unexpected(PathError{kind, std::string(path)});
}

// Splits the part after the drive into names, resolving "." and ".." the way Windows
// resolves a non-verbatim path. A verbatim path is taken literally: it splits only at
// '\', and "." or ".." there would name something no host directory holds.
std::expected<std::vector<std::string_view>, PathError> split_components(std::string_view rest,
                                                                         bool verbatim,
                                                                         std::string_view path) {
  // The names are views into the caller's path, which must outlive them.
  std::vector<std::string_view> names;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !(rest[end] == '\\' || (!verbatim && rest[end] == '/'))) ++end;
    std::string_view name = rest.substr(pos, end - pos);
    pos = end + 1;
    // Doubled and trailing separators leave empty names, which are dropped: "a\\b\" gives a and b.
    if (name.empty()) continue;
    if (name == "." || name == "..") {
      if (verbatim) return refuse(PathErrorKind::InvalidName, path);
      // At the top there is nothing left to remove and ".." stays at the root: "a\..\..\b" gives
      // just b.
      if (name == ".." && !names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace

std::string PathError::message() const {
  switch (kind) {
    case PathErrorKind::Empty:
      return "The path is empty";
    case PathErrorKind::Relative:
      return "The path is not absolute: " + path;
    case PathErrorKind::ForeignDrive:
      return "Only drive C: exists on this computer: " + path;
    case PathErrorKind::Unc:
      return "Network share paths are not supported: " + path;
    case PathErrorKind::DeviceNamespace:
      return "Device paths are not supported: " + path;
    case PathErrorKind::InvalidName:
      return "The path holds a name that cannot exist on this computer: " + path;
  }
  return path;
}

// Only a bad name gets a code of its own; the other kinds, from an empty path to a device path,
// share kBadPathname.
HostError PathError::host_error() const {
  return HostError::from_win32(
      kind == PathErrorKind::InvalidName ? win32::kInvalidName : win32::kBadPathname, "map_path");
}

// Takes a single name, not a path, and appends so that callers can build a whole path in one
// string. A backslash comes out as U+F05C, and a stray byte 0xFF as U+DCFF.
void append_host_name_as_windows(std::string& out, std::string_view name) {
  // Most names are plain ASCII without a backslash: copied in one go.
  size_t plain = 0;
  while (plain < name.size() && static_cast<unsigned char>(name[plain]) < 0x80 &&
         name[plain] != '\\') {
    ++plain;
  }
  out.append(name.data(), plain);
  size_t pos = plain;
  while (pos < name.size()) {
    const auto byte = static_cast<unsigned char>(name[pos]);
    if (byte < 0x80) {
      if (byte == '\\') {
        detail::append_utf8(out, kBackslashStandIn);
      } else {
        out.push_back(static_cast<char>(byte));
      }
      ++pos;
      continue;
    }
    size_t length;
    // The length is used for an invalid sequence too, so decode_one must set it to at least 1
    // there, or the loop would not move on.
    const char32_t cp = detail::decode_one(name, pos, length, /*allow_surrogates=*/false);
    if (cp == detail::kInvalid || cp == kBackslashStandIn) {
      // A real U+F05C on the host is escaped byte by byte, so it cannot be
      // confused with the stand-in of a backslash.
      for (size_t i = 0; i < length; ++i) {
        append_escaped_byte(out, static_cast<unsigned char>(name[pos + i]));
      }
    } else {
      out.append(name.substr(pos, length));
    }
    pos += length;
  }
}

std::string host_name_to_windows(std::string_view host_name) {
  std::string out;
  out.reserve(host_name.size());
  append_host_name_as_windows(out, host_name);
  return out;
}

// The reverse of host_name_to_windows, and strict: a name is refused unless it is exactly what the
// forward mapping would write for the resulting bytes.
std::expected<std::string, PathError> windows_name_to_host(std::string_view windows_name) {
  std::string host;
  host.reserve(windows_name.size());
  // Stays true while nothing has been unescaped. The host name then equals the input, and the
  // check at the end can be skipped.
  bool plain = true;
  size_t pos = 0;
  while (pos < windows_name.size()) {
    const auto byte = static_cast<unsigned char>(windows_name[pos]);
    if (byte < 0x80) {
      // A '/' can arrive here inside a name of a verbatim path, which is split only at '\'. On the
      // host it would act as a separator, so the name is refused.
      if (byte == 0 || byte == '/' || byte == '\\') {
        return refuse(PathErrorKind::InvalidName, windows_name);
      }
      host.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    size_t length;
    const char32_t cp = detail::decode_one(windows_name, pos, length, /*allow_surrogates=*/true);
    if (cp == detail::kInvalid) return refuse(PathErrorKind::InvalidName, windows_name);
    if (cp == kBackslashStandIn) {
      host.push_back('\\');
      plain = false;
    } else if (cp >= kByteEscapeBase + 0x80 && cp <= kByteEscapeBase + 0xFF) {
      host.push_back(static_cast<char>(cp - kByteEscapeBase));
      plain = false;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // The escapes for bytes 0x80 to 0xFF were picked out by the test before this one; the
      // remaining surrogates stand for nothing a host name can hold.
      return refuse(PathErrorKind::InvalidName, windows_name);
    } else {
      host.append(windows_name.substr(pos, length));
    }
    pos += length;
  }
  // Escapes that spell valid UTF-8 (other than U+F05C) are not what the forward
  // mapping writes for those bytes; accepting them would give one host name two
  // Windows names.
  if (!plain && host_name_to_windows(host) != windows_name) {
    // For example, U+DCC3 U+DCA9 turn into the bytes C3 A9, which are one valid character. The
    // forward mapping writes that character and not two escapes, so the comparison fails.
    return refuse(PathErrorKind::InvalidName, windows_name);
  }
  return host;
}

// Accepts only full paths on drive C, plain or verbatim: "C:\a\.\b/../c" becomes "/a/c". The
// prefix tests run from the most special to the plainest, because a verbatim path also begins with
// a separator and would otherwise be refused as a device or relative path.
std::expected<std::string, PathError> windows_path_to_host(std::string_view path) {
  if (path.empty()) return refuse(PathErrorKind::Empty, path);
  // Host calls take null-terminated strings and would silently stop at an embedded null, naming a
  // different file.
  if (path.find('\0') != std::string_view::npos) return refuse(PathErrorKind::InvalidName, path);

  std::string_view rest;
  bool verbatim = false;
  // Only these exact spellings are verbatim. "//?/C:/a" goes on to the device test below and is
  // refused there.
  if (path.starts_with("\\\\?\\") || path.starts_with("\\??\\")) {
    verbatim = true;
    std::string_view tail = path.substr(4);
    if (starts_with_ci(tail, "UNC\\")) return refuse(PathErrorKind::Unc, path);
    if (tail.size() < 2 || !is_ascii_letter(tail[0]) || tail[1] != ':') {
      return refuse(PathErrorKind::DeviceNamespace, path);
    }
    if (tail.size() == 2) return refuse(PathErrorKind::DeviceNamespace, path);  // the volume
    if (tail[2] != '\\') return refuse(PathErrorKind::Relative, path);
    if (tail[0] != 'C' && tail[0] != 'c') return refuse(PathErrorKind::ForeignDrive, path);
    rest = tail.substr(3);
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // The dot or question mark must be the whole first part: "\\.\x" is a device path, while
    // "\\.x\y" counts as a share on a host called ".x".
    if (path.size() >= 3 && (path[2] == '.' || path[2] == '?') &&
        (path.size() == 3 || is_separator(path[3]))) {
      return refuse(PathErrorKind::DeviceNamespace, path);
    }
    return refuse(PathErrorKind::Unc, path);
  } else if (is_separator(path[0])) {
    return refuse(PathErrorKind::Relative, path);  // rooted on the current drive
  } else if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    if (path[0] != 'C' && path[0] != 'c') return refuse(PathErrorKind::ForeignDrive, path);
    // "C:" and "C:a" depend on the drive's current directory, so they are not absolute.
    if (path.size() == 2 || !is_separator(path[2])) return refuse(PathErrorKind::Relative, path);
    rest = path.substr(3);
  } else {
    return refuse(PathErrorKind::Relative, path);
  }

  auto names = split_components(rest, verbatim, path);
  if (!names) return std::unexpected(std::move(names.error()));
  std::string host;
  host.reserve(rest.size() + 1);
  // Nothing is left for "C:\" or "C:\a\..", and both mean the root.
  if (names->empty()) host.push_back('/');
  for (std::string_view name : *names) {
    auto host_name = windows_name_to_host(name);
    // Reports the whole path, not just the name that failed.
    if (!host_name) return refuse(PathErrorKind::InvalidName, path);
    host.push_back('/');
    host.append(*host_name);
  }
  return host;
}

// The host path must be absolute. Since ".." is resolved on the text, a link before it is not
// followed: "/a/../b//c/" gives "C:\b\c".
std::expected<std::string, PathError> host_path_to_windows(std::string_view host_path) {
  if (host_path.empty()) return refuse(PathErrorKind::Empty, host_path);
  if (host_path[0] != '/') return refuse(PathErrorKind::Relative, host_path);
  if (host_path.find('\0') != std::string_view::npos) {
    return refuse(PathErrorKind::InvalidName, host_path);
  }
  std::vector<std::string_view> names;
  size_t pos = 1;
  while (pos <= host_path.size()) {
    size_t end = host_path.find('/', pos);
    if (end == std::string_view::npos) end = host_path.size();
    std::string_view name = host_path.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string out = "C:";
  out.reserve(host_path.size() + 2);
  // The root needs its backslash, as a bare "C:" would be relative and windows_path_to_host would
  // refuse it.
  if (names.empty()) out.push_back('\\');
  for (std::string_view name : names) {
    out.push_back('\\');
    append_host_name_as_windows(out, name);
  }
  return out;
}

std::string host_link_target_to_windows(std::string_view target) {
  // Kept component by component, ".." included: the target is shown, not resolved.
  std::string out;
  out.reserve(target.size() + 2);
  size_t pos = 0;
  if (!target.empty() && target[0] == '/') {
    out = "C:";
    pos = 1;
  }
  // After "C:" even the first name needs a separator before it; a relative target must not begin
  // with one.
  bool first = out.empty();
  while (pos <= target.size()) {
    size_t end = target.find('/', pos);
    if (end == std::string_view::npos) end = target.size();
    if (!first) out.push_back('\\');
    first = false;
    append_host_name_as_windows(out, target.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace tallowbee::platform
