// Wire types of the application information and the privacy choices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tallowbee/commands/wire.h"

namespace tallowbee::commands {

// The members can be renamed freely as long as the names in WireShape stay, since the page knows
// only those: demo_mode travels as demoMode.
struct AppInfo {
  std::string name{};
  std::string version{};
  bool demo_mode = false;

  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

template <>
struct WireShape<AppInfo> {
  static constexpr TypeInfo info{"AppInfo", declared_here(kAppModule)};
  static constexpr auto fields = json::FieldList{
      field("name", &AppInfo::name).documented(" The product name for display."),
      field("version", &AppInfo::version)
          .documented(" The package version, for example 0.1.0."),
      field("demoMode", &AppInfo::demo_mode)
          .documented(" Whether this process uses the deterministic Demo Mode back end."),
  };
};

// The same two words are the stored decisions of the preferences file.
enum class ConsentDecision : std::uint8_t { Granted, Refused };

template <>
struct WireShape<ConsentDecision> {
  static constexpr TypeInfo info{"ConsentDecision", declared_here(kAppModule)};
  // The words stand in the order of the enumerators, so a new decision needs its word at the same
  // position.
  static constexpr auto names = std::to_array<std::string_view>({"granted", "refused"});
};

// Both choices start as refused, so nothing counts as granted before an answer. The decided flag
// is what tells a user who refused from one who has not answered yet.
struct TelemetryConsentState {
  bool decided = false;
  ConsentDecision product_analytics = ConsentDecision::Refused;
  ConsentDecision diagnostics = ConsentDecision::Refused;
  // Empty while no time is known, which keeps that apart from second 0, a valid time.
  std::optional<std::uint64_t> decided_at_epoch_seconds{};

  friend bool operator==(const TelemetryConsentState&, const TelemetryConsentState&) = default;
};

template <>
struct WireShape<TelemetryConsentState> {
  static constexpr TypeInfo info{"TelemetryConsentState", declared_here(kAppModule)};
  static constexpr auto fields = json::FieldList{
      field("decided", &TelemetryConsentState::decided),
      field("productAnalytics", &TelemetryConsentState::product_analytics),
      field("diagnostics", &TelemetryConsentState::diagnostics),
      field("decidedAtEpochSeconds", &TelemetryConsentState::decided_at_epoch_seconds),
  };
};

// Carries the two choices alone; the decided flag and the time belong to the state that is
// answered. A request left at its defaults refuses both.
struct TelemetryConsentRequest {
  ConsentDecision product_analytics = ConsentDecision::Refused;
  ConsentDecision diagnostics = ConsentDecision::Refused;

  friend bool operator==(const TelemetryConsentRequest&, const TelemetryConsentRequest&) = default;
};

template <>
struct WireShape<TelemetryConsentRequest> {
  static constexpr TypeInfo info{"TelemetryConsentRequest", declared_here(kAppModule)};
  static constexpr auto fields = json::FieldList{
      field("productAnalytics", &TelemetryConsentRequest::product_analytics),
      field("diagnostics", &TelemetryConsentRequest::diagnostics),
  };
};

}  // namespace tallowbee::commands
