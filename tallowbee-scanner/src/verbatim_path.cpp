/*
 * Decides whether a path can drop its verbatim prefix and still mean the same file, and gives the
 * form to show. The check itself alters nothing; display_form cuts the prefix only when the check
 * passes and the text is valid Unicode, and otherwise returns the path whole. Names that Windows
 * would read differently without the prefix therefore keep it.
 */
#include "tallowbee/scanner/verbatim_path.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "path_text.h"
#include "tallowbee/base/text.h"

namespace tallowbee::scanner {
namespace {

using detail::utf16_units;

constexpr std::string_view kPrefix = R"(\\?\)";
constexpr std::size_t kMaxPathUnits = 260;
constexpr std::size_t kMaxNameUnits = 255;

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Only `text` is folded, so `upper` must already be in capitals.
bool equals_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

bool is_reserved_device_name(std::string_view name) {
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
  for (std::string_view fixed : {"AUX", "NUL", "PRN", "CON"}) {
    if (equals_upper(name, fixed)) return true;
  }
  // Exactly one digit from 1 to 9 counts: com1 matches, COM0 and COM10 do not.
  if (name.size() == 4 && name[3] >= '1' && name[3] <= '9') {
    return equals_upper(name.substr(0, 3), "COM") || equals_upper(name.substr(0, 3), "LPT");
  }
  return false;
}

bool is_ordinary_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (utf16_units(name) > kMaxNameUnits) return false;
  for (unsigned char c : name) {
    if (c < 32) return false;
    switch (c) {
      case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        return false;
      default:
        break;
    }
  }
  // Windows drops trailing spaces and dots from ordinary paths, so the shortened path would name
  // another file.
  if (name.back() == ' ' || name.back() == '.') return false;
  return !is_reserved_device_name(name);
}

}  // namespace

bool simplify_verbatim_path(std::string_view canonical) {
  if (!canonical.starts_with(kPrefix)) return false;
  std::string_view rest = canonical.substr(kPrefix.size());
  bool letter = rest.size() >= 3 && ((rest[0] >= 'A' && rest[0] <= 'Z') ||
                                     (rest[0] >= 'a' && rest[0] <= 'z'));
  if (!letter || rest[1] != ':' || rest[2] != '\\') return false;
  // The prefix counts here, so at most 256 units remain once it is cut.
  if (utf16_units(canonical) > kMaxPathUnits) return false;
  std::string_view names = rest.substr(3);
  // A bare drive root has no names left and passes; a doubled separator yields an empty name and
  // fails.
  while (!names.empty()) {
    auto sep = names.find('\\');
    if (!is_ordinary_name(names.substr(0, sep))) return false;
    if (sep == std::string_view::npos) break;
    names = names.substr(sep + 1);
    if (names.empty()) return false;  // a trailing separator is no ordinary name
  }
  return true;
}

bool is_valid_unicode(std::string_view text) { return base::is_strict_utf8(text); }

std::string display_form(std::string_view canonical) {
  if (simplify_verbatim_path(canonical) && is_valid_unicode(canonical)) {
    return std::string(canonical.substr(kPrefix.size()));
  }
  return std::string(canonical);
}

}  // namespace tallowbee::scanner
