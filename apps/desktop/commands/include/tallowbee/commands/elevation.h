// Wire types of the elevated rescan: the request, the progress of each target, the result.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tallowbee/commands/wire.h"

namespace tallowbee::commands {

// Pairs plain structs and enumerations with WireShape specializations, from which write_value in
// encode.h derives their JSON: a record becomes an object with its keys in field-list order, an
// enumeration becomes a string. The request's scan_id has a counterpart in the result, while a
// progress message carries no scan id and names its target by index. Enumerators and wire names
// are tied by position alone, so the two lists must change together.
enum class ElevatedRescanScope : std::uint8_t { RestrictedTopUp, FullRoot };

template <>
struct WireShape<ElevatedRescanScope> {
  static constexpr TypeInfo info{"ElevatedRescanScope", declared_here(kElevationModule)};
  // Matched by position: FullRoot has the value 1 and so takes the second string, "fullRoot".
  // Reordering only one of the lists still compiles but swaps the meanings on the wire.
  static constexpr auto names = std::to_array<std::string_view>({"restrictedTopUp", "fullRoot"});
};

struct ElevatedRescanRequest {
  std::string scan_id{};
  ElevatedRescanScope scope = ElevatedRescanScope::RestrictedTopUp;

  friend bool operator==(const ElevatedRescanRequest&, const ElevatedRescanRequest&) = default;
};

template <>
struct WireShape<ElevatedRescanRequest> {
  static constexpr TypeInfo info{"ElevatedRescanRequest", declared_here(kElevationModule)};
  // A member added to the struct but not listed here compiles and takes part in ==, yet
  // write_fields walks only this list and would leave it out of the JSON.
  static constexpr auto fields = json::FieldList{
      field("scanId", &ElevatedRescanRequest::scan_id),
      field("scope", &ElevatedRescanRequest::scope),
  };
};

// The state of the target that one progress message names.
enum class ElevatedProgressStatus : std::uint8_t { Queued, Running, Completed, Cancelled, Failed };

template <>
struct WireShape<ElevatedProgressStatus> {
  static constexpr TypeInfo info{"ElevatedProgressStatus", declared_here(kElevationModule)};
  // Cancelled has the value 3 and takes the fourth string. A number cast from outside the list,
  // such as 5, has no name, and write_value then fails the whole progress message instead of
  // sending a partial one.
  static constexpr auto names = std::to_array<std::string_view>(
      {"queued", "running", "completed", "cancelled", "failed"});
};

struct ElevatedRescanProgress {
  std::uint64_t target_index = 0;
  std::string current_path{};
  std::uint64_t files_discovered = 0;
  std::uint64_t folders_discovered = 0;
  std::uint64_t bytes_measured = 0;
  std::uint64_t inaccessible_item_count = 0;
  std::uint64_t elapsed_millis = 0;
  ElevatedProgressStatus status = ElevatedProgressStatus::Queued;

  // Compares elapsed_millis too, so two messages with equal counters but different times are
  // unequal.
  friend bool operator==(const ElevatedRescanProgress&, const ElevatedRescanProgress&) = default;
};

template <>
struct WireShape<ElevatedRescanProgress> {
  static constexpr TypeInfo info{"ElevatedRescanProgress", declared_here(kElevationModule)};
  static constexpr auto fields = json::FieldList{
      field("targetIndex", &ElevatedRescanProgress::target_index).count(),
      field("currentPath", &ElevatedRescanProgress::current_path),
      field("filesDiscovered", &ElevatedRescanProgress::files_discovered),
      field("foldersDiscovered", &ElevatedRescanProgress::folders_discovered),
      field("bytesMeasured", &ElevatedRescanProgress::bytes_measured),
      field("inaccessibleItemCount", &ElevatedRescanProgress::inaccessible_item_count),
      field("elapsedMillis", &ElevatedRescanProgress::elapsed_millis),
      field("status", &ElevatedRescanProgress::status),
  };
};

enum class ElevatedRescanStatus : std::uint8_t { Declined, Merged };

template <>
struct WireShape<ElevatedRescanStatus> {
  static constexpr TypeInfo info{"ElevatedRescanStatus", declared_here(kElevationModule)};
  static constexpr auto names = std::to_array<std::string_view>({"declined", "merged"});
};

struct ElevatedRescanResult {
  std::string scan_id{};
  // A default-constructed result reads as declined with zero counts, so code that merged
  // measurements must set this explicitly.
  ElevatedRescanStatus status = ElevatedRescanStatus::Declined;
  std::uint64_t measured_path_count = 0;
  std::uint64_t remaining_restricted_count = 0;
  bool includes_administrator_measurements = false;

  friend bool operator==(const ElevatedRescanResult&, const ElevatedRescanResult&) = default;
};

template <>
struct WireShape<ElevatedRescanResult> {
  static constexpr TypeInfo info{"ElevatedRescanResult", declared_here(kElevationModule)};
  // A default result is written as
  // {"scanId":"","status":"declined","measuredPathCount":0,"remainingRestrictedCount":0,"includesAdministratorMeasurements":false};
  // the order comes from this list, not from the struct.
  static constexpr auto fields = json::FieldList{
      field("scanId", &ElevatedRescanResult::scan_id),
      field("status", &ElevatedRescanResult::status),
      field("measuredPathCount", &ElevatedRescanResult::measured_path_count).count(),
      field("remainingRestrictedCount", &ElevatedRescanResult::remaining_restricted_count).count(),
      field("includesAdministratorMeasurements",
            &ElevatedRescanResult::includes_administrator_measurements),
  };
};

}  // namespace tallowbee::commands
