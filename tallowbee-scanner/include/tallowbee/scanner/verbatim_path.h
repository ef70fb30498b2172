// Dropping the "\\?\" prefix of a canonical drive path where the path means the same
// without it. The scanner shows and stores paths in the short form (progress, display
// roots) and reads the disk through the verbatim form.
#pragma once

#include <string>
#include <string_view>

namespace tallowbee::scanner {

// True when the verbatim prefix of `canonical` (UTF-8, possibly with lone surrogates)
// may be dropped: a drive path of ordinary names, at most 260 UTF-16 units long.
bool simplify_verbatim_path(std::string_view canonical);

// The path as the user sees it: without its first four characters when the prefix may
// be dropped and the text is valid Unicode, else unchanged.
std::string display_form(std::string_view canonical);

// True when `text` is valid UTF-8 without encoded surrogates.
bool is_valid_unicode(std::string_view text);

}  // namespace tallowbee::scanner
