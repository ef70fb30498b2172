// Putting a Windows path together from a folder and one name below it, and measuring it in
// the UTF-16 units that Windows limits are counted in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowbee::scanner::detail {

// `folder` and `name` with one backslash between them; a folder that already ends in one
// (a drive root) gets none added.
inline std::string join_path(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  if (path.empty() || path.back() != '\\') path.push_back('\\');
  path.append(name);
  return path;
}

// UTF-16 units of a UTF-8/WTF-8 text: a four-byte sequence is a surrogate pair.
inline std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

}  // namespace tallowbee::scanner::detail
