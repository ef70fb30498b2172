// The two routes of normalize_windows_path, apart, so tests can hold the fast route against
// the general algorithm. Both take well-formed UTF-8 (after U+FFFD replacement).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowbee::storage::detail {

// The common drive path "X:\a\b" with no "/", empty, "." or ".." piece.
bool fast_path_applies(std::string_view utf8) noexcept;

// The full algorithm: separators, verbatim prefix, root, "." and "..", lower case.
std::string normalize_general(std::string_view utf8);

}  // namespace tallowbee::storage::detail
