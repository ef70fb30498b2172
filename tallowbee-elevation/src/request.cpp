/*
 * Checks a scan request against the file system and hands back its root and targets as resolved
 * paths. Each path is first resolved to an existing folder in verbatim form, and containment and
 * equality are then decided on its pieces, not on raw text. The rules differ by mode: a full-root
 * scan must name exactly the root, while a top-up must not name it and may contain folders that
 * are unavailable.
 */
#include "tallowbee/elevation/request.h"

#include <unordered_set>

#include "tallowbee/platform/file_access.h"
#include "tallowbee/storage/unicode_text.h"

namespace tallowbee::elevation {
namespace {

constexpr std::string_view kVerbatim = R"(\\?\)";
constexpr std::string_view kUnc = R"(UNC\)";

// The text with every sequence that is not valid Unicode (lone surrogates included) as U+FFFD.
std::string lossy_text(std::string_view text) {
  auto repaired = storage::repaired_utf8(text);
  return repaired ? std::move(*repaired) : std::string(text);
}

// Lowercased, so two targets that differ only in letter case count as repeats, although the name
// comparisons in same_final_path are exact.
std::string repeat_key(std::string_view final_path) {
  return storage::to_lowercase(lossy_text(final_path));
}

struct Components {
  std::string_view prefix;  // "C:" or "UNC\server\share"
  std::vector<std::string_view> names;
};

// Splits a path into a volume prefix and folder names: \\?\C:\data\logs gives "C:" with data and
// logs, and \\?\UNC\srv\share\x gives "UNC\srv\share" with x. The pieces are views into the
// caller's text, which must outlive them.
Components components_of(std::string_view path) {
  Components parts;
  if (path.starts_with(kVerbatim)) path.remove_prefix(kVerbatim.size());
  std::size_t prefix_end = path.find('\\');
  if (path.starts_with(kUnc)) {
    // UNC\server\share: three pieces make the prefix.
    prefix_end = path.find('\\', kUnc.size());
    if (prefix_end != std::string_view::npos) prefix_end = path.find('\\', prefix_end + 1);
  }
  parts.prefix = path.substr(0, prefix_end);
  if (prefix_end == std::string_view::npos) return parts;
  std::string_view rest = path.substr(prefix_end + 1);
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\\');
    const std::string_view name = rest.substr(0, cut);
    // Empty pieces are dropped, so a trailing or doubled backslash makes no difference and "C:\"
    // has no names.
    if (!name.empty()) parts.names.push_back(name);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return parts;
}

// Drive letters match in either case, with 32 being the ASCII distance from 'C' (67) to 'c' (99).
// Other prefixes, such as UNC ones, must match byte for byte.
bool same_prefix(std::string_view a, std::string_view b) {
  const auto is_drive = [](std::string_view p) { return p.size() == 2 && p[1] == ':'; };
  if (is_drive(a) && is_drive(b)) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a[0]) == lower(b[0]);
  }
  return a == b;
}

}  // namespace

std::string ElevatedRequestError::message() const {
  switch (kind_) {
    case Kind::MissingTargets: return "at least one scan target is required";
    case Kind::TooManyTargets:
      return "scan request has " + std::to_string(count_) + " targets, maximum is " +
             std::to_string(kMaxScanTargets);
    case Kind::RootUnavailable: return "scan root is not an available folder: " + lossy_text(path_);
    case Kind::TargetUnavailable:
      return "scan target is not an available folder: " + lossy_text(path_);
    case Kind::OutsideRoot: return "scan target is outside the requested root: " + lossy_text(path_);
    case Kind::RootCannotBeTopUp: return "a Restricted top-up cannot request the full root";
    case Kind::DuplicateTarget: return "scan target is repeated: " + lossy_text(path_);
    case Kind::FullRootTargetRequired: return "a full-root Scan requires exactly the root target";
  }
  return {};
}

std::optional<std::string> resolve_available_folder(std::string_view path) {
  auto final_path = platform::resolve_final_path(path);
  if (!final_path) return std::nullopt;
  // Read with links followed, as the folder is opened. A mount root then stands for the
  // root of the volume mounted there, which is a plain folder.
  auto status = platform::read_file_status(*final_path, platform::LinkMode::Follow);
  if (!status) return std::nullopt;
  if ((status->attributes & platform::file_attribute::kDirectory) == 0) return std::nullopt;
  // Links were followed, so a symbolic link tag still present here means that no plain folder was
  // reached.
  if (status->reparse_tag == platform::reparse_tag::kSymlink) return std::nullopt;
  if (final_path->starts_with(kVerbatim)) return std::move(*final_path);
  // Adds the verbatim prefix where it is lacking, so returned paths share one form.
  return std::string(kVerbatim) + *final_path;
}

bool same_final_path(std::string_view a, std::string_view b) {
  const Components x = components_of(a);
  const Components y = components_of(b);
  return same_prefix(x.prefix, y.prefix) && x.names == y.names;
}

// Compares whole names, so C:\data2 is not inside C:\data. A folder counts as inside itself, which
// lets the root through as a target until the mode rules are applied.
bool final_path_inside(std::string_view target, std::string_view root) {
  const Components t = components_of(target);
  const Components r = components_of(root);
  if (!same_prefix(t.prefix, r.prefix) || r.names.size() > t.names.size()) return false;
  for (std::size_t i = 0; i < r.names.size(); ++i) {
    if (r.names[i] != t.names[i]) return false;
  }
  return true;
}

std::expected<ValidatedScanRequest, ElevatedRequestError> validate_scan_request(
    ElevatedScanRequest request) {
  const bool full_root = request.mode == ElevatedScanMode::FullRoot;
  if (request.targets.empty()) {
    return std::unexpected(full_root ? ElevatedRequestError::full_root_target_required()
                                     : ElevatedRequestError::missing_targets());
  }
  // Both count checks precede the first path lookup, so an oversized list costs no file access.
  if (request.targets.size() > kMaxScanTargets) {
    return std::unexpected(ElevatedRequestError::too_many_targets(request.targets.size()));
  }
  auto root = resolve_available_folder(request.root);
  if (!root) return std::unexpected(ElevatedRequestError::root_unavailable(request.root));

  ValidatedScanRequest validated;
  validated.targets.reserve(request.targets.size());
  std::unordered_set<std::string> seen;
  std::size_t recorded = 0;
  for (std::string& target : request.targets) {
    auto final_path = resolve_available_folder(target);
    if (!final_path) {
      if (full_root) return std::unexpected(ElevatedRequestError::target_unavailable(target));
      // A top-up keeps an empty slot for an unavailable folder, so targets[i] still answers the
      // i-th requested target.
      validated.targets.emplace_back(std::nullopt);
      continue;
    }
    if (!final_path_inside(*final_path, *root)) {
      return std::unexpected(ElevatedRequestError::outside_root(std::move(target)));
    }
    if (!seen.insert(repeat_key(*final_path)).second) {
      return std::unexpected(ElevatedRequestError::duplicate_target(std::move(*final_path)));
    }
    validated.targets.emplace_back(std::move(*final_path));
    ++recorded;
  }
  // An unavailable target has already ended a full-root request, so recorded == 1 means a single
  // target whose slot is filled, and reading targets[0] is valid.
  if (full_root && !(recorded == 1 && same_final_path(*validated.targets[0], *root))) {
    return std::unexpected(ElevatedRequestError::full_root_target_required());
  }
  // Runs after the loop, so a target outside the root or a repeated one is reported ahead of a
  // target that is the root.
  if (!full_root) {
    for (const auto& target : validated.targets) {
      if (target && same_final_path(*target, *root)) {
        return std::unexpected(ElevatedRequestError::root_cannot_be_top_up());
      }
    }
  }
  validated.root = std::move(*root);
  validated.volume = request.volume;
  validated.mode = request.mode;
  return validated;
}

}  // namespace tallowbee::elevation
