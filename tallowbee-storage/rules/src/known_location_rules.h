// The fixed rule table of known locations and the plain matcher of one rule. The public
// lookup narrows the rules with a substring pre-selection first; tests hold it against a
// scan of every rule.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tallowbee/storage/known_locations.h"

namespace tallowbee::storage::detail {

enum class LocationPattern {
  ComponentEquals,
  ComponentPrefix,
  ComponentRun,
  FileName,
  ComponentRunThenCache,
};

// In a run, the empty text is the wildcard: a component is never empty.
inline constexpr std::string_view kAnyComponent{};

struct KnownLocationRule {
  KnownLocationKind kind;
  LocationPattern pattern;
  std::span<const std::string_view> texts;
};

std::span<const KnownLocationRule> known_location_rules() noexcept;

// Whether the rule matches the components of a path.
bool rule_matches(const KnownLocationRule& rule, std::span<const std::string_view> components);

// Every rule tested in table order, without the pre-selection.
std::optional<KnownLocationKind> known_location_kind_by_full_scan(std::string_view normalized);

}  // namespace tallowbee::storage::detail
