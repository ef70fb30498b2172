/*
 * Brings the different spellings of a Windows path to one lower-case text with single backslashes,
 * so that equality, containment and parent can be worked out on the text alone. Plain ASCII drive
 * paths are done in one pass; other input is first made well-formed UTF-8, then only lower-cased
 * if its shape is already right, or else rebuilt by normalize_general. The shortcuts must give the
 * same result as the general route, or equal paths would stop matching.
 */
#include "tallowbee/storage/windows_path.h"

#include <ostream>
#include <vector>

#include "tallowbee/storage/unicode_text.h"
#include "windows_path_internal.h"

namespace tallowbee::storage {
namespace detail {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only text is folded, so the prefix must be given in lower case.
bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i)
    if (ascii_lower(text[i]) != lower_prefix[i]) return false;
  return true;
}

// The fast route for ASCII text: checks the conditions and lower-cases in the same pass.
// None when the text is not ASCII or the conditions fail.
std::optional<std::string> normalize_fast_ascii(std::string_view text) {
  const std::size_t n = text.size();
  if (n <= 3 || !is_ascii_letter(text[0]) || text[1] != ':' || text[2] != '\\') return std::nullopt;
  std::string out;
  bool ok = true;
  // The callback returns the final length. It returns 0 on giving up, and ok tells the caller why
  // the string is empty.
  out.resize_and_overwrite(n, [&](char* buffer, std::size_t) {
    buffer[0] = ascii_lower(text[0]);
    buffer[1] = ':';
    buffer[2] = '\\';
    std::size_t piece_start = 3;
    for (std::size_t i = 3; i <= n; ++i) {
      const char c = i < n ? text[i] : '\\';
      if (c == '\\') {
        const std::size_t length = i - piece_start;
        if (length == 0 || (length <= 2 && text[piece_start] == '.' &&
                            (length == 1 || text[piece_start + 1] == '.'))) {
          ok = false;
          return std::size_t{0};
        }
        piece_start = i + 1;
        if (i < n) buffer[i] = '\\';
        continue;
      }
      if (c == '/' || static_cast<unsigned char>(c) >= 0x80) {
        ok = false;
        return std::size_t{0};
      }
      buffer[i] = ascii_lower(c);
    }
    return n;
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

// Tests the same shape as normalize_fast_ascii but lets non-ASCII through, since the bytes of a
// multi-byte UTF-8 character are never a slash, backslash or dot. The two sets of conditions must
// stay in step.
bool fast_path_applies(std::string_view text) noexcept {
  const std::size_t n = text.size();
  if (n <= 3 || !is_ascii_letter(text[0]) || text[1] != ':' || text[2] != '\\') return false;
  std::size_t piece_start = 3;
  for (std::size_t i = 3; i <= n; ++i) {
    const char c = i < n ? text[i] : '\\';
    if (c == '/') return false;
    if (c != '\\') continue;
    const std::string_view piece = text.substr(piece_start, i - piece_start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    piece_start = i + 1;
  }
  return true;
}

std::string normalize_general(std::string_view utf8) {
  std::string text(utf8);
  // Done first, so that prefixes written with forward slashes are recognized too.
  for (char& c : text)
    if (c == '/') c = '\\';

  // This view, the parts and the entries all point into text, which must not change from here on.
  std::string_view rest = text;
  bool unc = false;
  // Has to be tested before the shorter prefix, which would also match and leave unc as an
  // ordinary first component.
  if (starts_with_ascii_ci(rest, "\\\\?\\unc\\")) {
    rest.remove_prefix(8);
    unc = true;
  } else if (rest.starts_with("\\\\?\\")) {
    rest.remove_prefix(4);
  }
  if (!unc) unc = rest.starts_with("\\\\");

  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    // Empty pieces are dropped, which removes doubled and trailing backslashes.
    if (end > start) parts.push_back(rest.substr(start, end - start));
    start = end + 1;
  }

  const bool drive_root = !unc && !parts.empty() && parts.front().ends_with(':');
  const bool has_root = unc || drive_root;
  // The number of leading entries that ".." cannot remove: server and share, or the drive.
  // C:\a\..\..\b becomes c:\b, as the second ".." is dropped at the root, while a\..\..\b becomes
  // ..\b.
  const std::size_t root_components = unc ? 2 : (drive_root ? 1 : 0);

  std::vector<std::string_view> entries;
  entries.reserve(parts.size());
  for (std::string_view part : parts) {
    if (part == ".") continue;
    if (part != "..") {
      entries.push_back(part);
      continue;
    }
    // A leading run of ".." on a rootless path stays: it cannot be climbed out of.
    if (entries.size() > root_components && entries.back() != "..") {
      entries.pop_back();
    } else if (!has_root) {
      entries.push_back(part);
    }
  }

  std::string joined = unc ? "\\\\" : "";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += '\\';
    joined += entries[i];
  }
  return to_lowercase(joined);
}

}  // namespace detail

namespace {

std::string normalized_text(std::string_view well_formed) {
  if (detail::fast_path_applies(well_formed)) return to_lowercase(well_formed);
  return detail::normalize_general(well_formed);
}

}  // namespace

// Tries the cheapest route first. Repair comes before normalized_text because that expects
// well-formed text.
NormalizedWindowsPath normalize_windows_path(std::string_view path) {
  if (auto fast = detail::normalize_fast_ascii(path))
    return NormalizedWindowsPath(std::move(*fast));
  if (auto repaired = repaired_utf8(path))
    return NormalizedWindowsPath(normalized_text(*repaired));
  return NormalizedWindowsPath(normalized_text(path));
}

NormalizedWindowsPath normalize_windows_path(std::u16string_view path) {
  return NormalizedWindowsPath(normalized_text(utf8_from_utf16(path)));
}

// The character after the ancestor must be a backslash, so c:\windows.old is not within
// c:\windows. A drive root works as well, being stored as c: without a backslash.
bool windows_path_is_within(const NormalizedWindowsPath& path,
                            const NormalizedWindowsPath& ancestor) noexcept {
  const std::string_view p = path.text();
  const std::string_view a = ancestor.text();
  if (p == a) return true;
  if (p.size() <= a.size()) return false;
  return p.starts_with(a) && p[a.size()] == '\\';
}

// The parent of c:\a is c:, which has none itself. The result is cut from a normalized text at a
// separator, so it needs no second pass.
std::optional<NormalizedWindowsPath> parent_windows_path(const NormalizedWindowsPath& path) {
  const std::string_view text = path.text();
  const std::size_t last = text.rfind('\\');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  // Server and share together form the root: \\server\share has no parent, and \\server\share\x
  // has \\server\share.
  if (text.starts_with("\\\\")) {
    const std::size_t first = text.find('\\', 2);
    if (first == std::string_view::npos) return std::nullopt;
    if (text.find('\\', first + 1) == std::string_view::npos) return std::nullopt;
  }
  return NormalizedWindowsPath(std::string(text.substr(0, last)));
}

std::ostream& operator<<(std::ostream& out, const NormalizedWindowsPath& path) {
  out << "NormalizedWindowsPath(\"";
  for (char c : path.text()) {
    // Escaped as in a C++ literal, so c:\a prints as c:\\a.
    if (c == '\\' || c == '"') out << '\\';
    out << c;
  }
  return out << "\")";
}

}  // namespace tallowbee::storage
