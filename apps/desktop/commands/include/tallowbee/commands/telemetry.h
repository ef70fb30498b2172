// Wire types of telemetry: the sanitised snapshot the page may ask for, and the analytics
// signal that leaves as the payload of the "tallowbee://native-product-analytics" event. The
// signal and its runtime context use snake_case member names, as the analytics side declares.
#pragma once

#include <cstdint>
#include <string>

#include "tallowbee/commands/wire.h"
#include "tallowbee/json/value.h"

namespace tallowbee::commands {

// Holds two unrelated payloads as plain values, each with the shape that fixes its JSON keys. The
// snapshot reports consent, readiness and counters under camelCase keys. AnalyticsSignal is the
// outgoing event: it nests a RuntimeContext as its "dimensions" object and carries one free-form
// part, "properties", whose inner keys no shape describes.
struct NativeTelemetrySnapshot {
  // Consent and working state are separate flags, so a snapshot can show analytics as granted
  // while the bridge is not ready yet. A default snapshot reports no consent at all.
  bool product_analytics_granted = false;
  bool diagnostics_granted = false;
  bool diagnostics_adapter_active = false;
  bool analytics_bridge_ready = false;
  std::uint64_t analytics_signals_sent = 0;
  std::uint64_t diagnostics_signals_sent = 0;

  friend bool operator==(const NativeTelemetrySnapshot&, const NativeTelemetrySnapshot&) = default;
};

template <>
struct WireShape<NativeTelemetrySnapshot> {
  using N = NativeTelemetrySnapshot;
  static constexpr TypeInfo info{"NativeTelemetrySnapshot", declared_here(kTelemetryModule)};
  // The two signal counters are not marked with count(), so their description stays a fixed 64-bit
  // integer, not the platform's size type.
  static constexpr auto fields = json::FieldList{
      field("productAnalyticsGranted", &N::product_analytics_granted),
      field("diagnosticsGranted", &N::diagnostics_granted),
      field("diagnosticsAdapterActive", &N::diagnostics_adapter_active),
      field("analyticsBridgeReady", &N::analytics_bridge_ready),
      field("analyticsSignalsSent", &N::analytics_signals_sent),
      field("diagnosticsSignalsSent", &N::diagnostics_signals_sent),
  };
};

// The dimensions of every analytics signal.
struct RuntimeContext {
  // This and the members below start as 0, false or empty text. Nothing here fills them in, so the
  // code that builds a signal has to.
  std::uint32_t telemetry_schema_version = 0;
  std::string tallowbee_product{};
  std::string tallowbee_surface{};
  std::string tallowbee_runtime{};
  std::string tallowbee_environment{};
  bool tallowbee_verification = false;
  std::string tallowbee_release{};
  std::string tallowbee_build{};

  friend bool operator==(const RuntimeContext&, const RuntimeContext&) = default;
};

template <>
struct WireShape<RuntimeContext> {
  using R = RuntimeContext;
  static constexpr TypeInfo info{"RuntimeContext", declared_here(kTelemetryModule)};
  // The keys repeat the member names letter for letter. Passing them through wire_key would turn
  // "tallowbee_product" into "tallowbeeProduct", which is not the name the analytics side
  // declares.
  static constexpr auto fields = json::FieldList{
      field("telemetry_schema_version", &R::telemetry_schema_version),
      field("tallowbee_product", &R::tallowbee_product),
      field("tallowbee_surface", &R::tallowbee_surface),
      field("tallowbee_runtime", &R::tallowbee_runtime),
      field("tallowbee_environment", &R::tallowbee_environment),
      field("tallowbee_verification", &R::tallowbee_verification),
      field("tallowbee_release", &R::tallowbee_release),
      field("tallowbee_build", &R::tallowbee_build),
  };
};

// One analytics event as the page receives it.
struct AnalyticsSignal {
  std::string name{};
  // The two owner members sit at the top level of the signal, apart from tallowbee_surface and
  // tallowbee_runtime inside dimensions. Nothing here makes the two pairs agree.
  std::string owner_surface{};
  std::string owner_runtime{};
  RuntimeContext dimensions{};
  json::Value properties{};  // a free JSON value, written unchanged
  // A plain bool, not an optional, so a signal states the choice explicitly; it is false unless
  // the sender sets it.
  bool process_person_profile = false;

  friend bool operator==(const AnalyticsSignal&, const AnalyticsSignal&) = default;
};

template <>
struct WireShape<AnalyticsSignal> {
  using A = AnalyticsSignal;
  static constexpr TypeInfo info{"AnalyticsSignal", declared_here(kTelemetryModule)};
  static constexpr auto fields = json::FieldList{
      field("name", &A::name),
      field("owner_surface", &A::owner_surface),
      field("owner_runtime", &A::owner_runtime),
      field("dimensions", &A::dimensions),
      field("properties", &A::properties),
      field("process_person_profile", &A::process_person_profile),
  };
};

}  // namespace tallowbee::commands
