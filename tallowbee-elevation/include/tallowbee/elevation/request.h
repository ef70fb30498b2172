// The helper's check of the main program's request before it scans anything with
// administrator rights: only existing folders inside the requested root, each once, and
// the two modes kept to their meaning. Every path becomes the folder's final path as the
// file system reports it ("\\?\C:\Data\Sub"), links and junctions resolved.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/elevation/messages.h"

namespace tallowbee::elevation {

inline constexpr std::size_t kMaxScanTargets = 256;

struct ValidatedScanRequest {
  std::string root;  // final path
  // One per request target, in request order: its final path, or none when it is
  // unavailable (restricted top-up only).
  std::vector<std::optional<std::string>> targets;
  std::optional<ElevatedVolume> volume;  // as the request gave it
  ElevatedScanMode mode = ElevatedScanMode::RestrictedTopUp;

  friend bool operator==(const ValidatedScanRequest&, const ValidatedScanRequest&) = default;
};

class ElevatedRequestError {
 public:
  enum class Kind : std::uint8_t {
    MissingTargets,
    TooManyTargets,
    RootUnavailable,
    TargetUnavailable,
    OutsideRoot,
    RootCannotBeTopUp,
    DuplicateTarget,
    FullRootTargetRequired
  };

  static ElevatedRequestError missing_targets() { return {Kind::MissingTargets, 0, {}}; }
  static ElevatedRequestError too_many_targets(std::size_t count) {
    return {Kind::TooManyTargets, count, {}};
  }
  // The path as the request wrote it; DuplicateTarget carries the final path.
  static ElevatedRequestError root_unavailable(std::string path) {
    return {Kind::RootUnavailable, 0, std::move(path)};
  }
  static ElevatedRequestError target_unavailable(std::string path) {
    return {Kind::TargetUnavailable, 0, std::move(path)};
  }
  static ElevatedRequestError outside_root(std::string path) {
    return {Kind::OutsideRoot, 0, std::move(path)};
  }
  static ElevatedRequestError root_cannot_be_top_up() { return {Kind::RootCannotBeTopUp, 0, {}}; }
  static ElevatedRequestError duplicate_target(std::string final_path) {
    return {Kind::DuplicateTarget, 0, std::move(final_path)};
  }
  static ElevatedRequestError full_root_target_required() {
    return {Kind::FullRootTargetRequired, 0, {}};
  }

  Kind kind() const { return kind_; }
  // Paths are shown with every sequence that is not valid Unicode as U+FFFD.
  std::string message() const;

  friend bool operator==(const ElevatedRequestError&, const ElevatedRequestError&) = default;

 private:
  ElevatedRequestError(Kind kind, std::size_t count, std::string path)
      : kind_(kind), count_(count), path_(std::move(path)) {}

  Kind kind_;
  std::size_t count_;
  std::string path_;
};

// The final path ("\\?\" form) of an existing folder reached from `path` with links
// followed; none for anything else, failures to look included.
std::optional<std::string> resolve_available_folder(std::string_view path);

// Two final paths are the same when their components are: the drive letter without regard
// to case, every other component exactly; separators are not compared.
bool same_final_path(std::string_view a, std::string_view b);
// The root's components begin the target's (the root is inside itself).
bool final_path_inside(std::string_view target, std::string_view root);

// Applies the rules in order; the first that fails decides the error.
std::expected<ValidatedScanRequest, ElevatedRequestError> validate_scan_request(
    ElevatedScanRequest request);

}  // namespace tallowbee::elevation
