// Putting a Windows path together from a folder and one name below it.
#pragma once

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

}  // namespace tallowbee::scanner::detail
