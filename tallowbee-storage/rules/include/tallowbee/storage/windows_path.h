// The one comparison form of Windows paths. Every path comparison in the system (risk rules,
// known locations, the tree's path index, the basket, merges) is made on
// NormalizedWindowsPath values, never on raw text. Build one with normalize_windows_path;
// compare, hash and sort it by its text, byte by byte.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tallowbee::storage {

class NormalizedWindowsPath {
 public:
  // The empty path, as normalize_windows_path("") gives it.
  NormalizedWindowsPath() = default;

  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const NormalizedWindowsPath&, const NormalizedWindowsPath&) = default;
  friend std::strong_ordering operator<=>(const NormalizedWindowsPath& a,
                                          const NormalizedWindowsPath& b) noexcept {
    return a.text_.compare(b.text_) <=> 0;
  }

 private:
  explicit NormalizedWindowsPath(std::string text) : text_(std::move(text)) {}

  friend NormalizedWindowsPath normalize_windows_path(std::string_view path);
  friend NormalizedWindowsPath normalize_windows_path(std::u16string_view path);
  friend std::optional<NormalizedWindowsPath> parent_windows_path(
      const NormalizedWindowsPath& path);

  std::string text_;
};

// Debug form: NormalizedWindowsPath("c:\\windows").
std::ostream& operator<<(std::ostream& out, const NormalizedWindowsPath& path);

// Accepts the text as the system holds it: UTF-8 in which a lone surrogate may appear as its
// 3-byte sequence (the host maps name bytes that are not UTF-8 this way). Lone surrogates and
// invalid sequences become U+FFFD. Never fails.
NormalizedWindowsPath normalize_windows_path(std::string_view path);
// The same for native UTF-16 text, which may hold unpaired surrogates.
NormalizedWindowsPath normalize_windows_path(std::u16string_view path);

// True when path equals ancestor or lies below it.
bool windows_path_is_within(const NormalizedWindowsPath& path,
                            const NormalizedWindowsPath& ancestor) noexcept;

// The containing path; none at a drive or UNC root and for a single component.
std::optional<NormalizedWindowsPath> parent_windows_path(const NormalizedWindowsPath& path);

}  // namespace tallowbee::storage

template <>
struct std::hash<tallowbee::storage::NormalizedWindowsPath> {
  std::size_t operator()(const tallowbee::storage::NormalizedWindowsPath& path) const noexcept {
    return std::hash<std::string_view>{}(path.text());
  }
};
