// The dimensions that every analytics signal and diagnostic report carries, and the analytics
// signal envelope. The context is built once per process from fixed texts, the build
// identifier fixed at build time and the live-verification flag of the environment.
//
//   const commands::RuntimeContext context = build_runtime_context();
//   commands::AnalyticsSignal signal = analytics_signal("scan_started", properties, context);
#pragma once

#include <string>
#include <string_view>

#include "tallowbee/commands/telemetry.h"
#include "tallowbee/json/value.h"

namespace tallowbee::product_telemetry {

// The label of the native side in `owner_runtime`, `tallowbee_runtime` and the first part of
// every diagnostic fingerprint; the page's telemetry contract accepts it for native signals.
inline constexpr std::string_view kNativeRuntime = "native";
inline constexpr std::string_view kReleasePrefix = "tallowbee-desktop+";
inline constexpr std::string_view kVerificationVariable = "TALLOWBEE_LIVE_TELEMETRY_VERIFICATION";

// The 40-digit lower-case hexadecimal commit id this program was built from.
std::string_view build_identifier();

// The context of a given build identifier and verification flag.
commands::RuntimeContext runtime_context(std::string_view build_id, bool verification);

// The process's context: build_identifier(), and verification on exactly when the variable
// holds the one character "1".
commands::RuntimeContext build_runtime_context();

// The context as its JSON object, members in wire order.
json::Value runtime_context_to_value(const commands::RuntimeContext& context);

// One analytics signal: the owner is the native desktop side, the dimensions a copy of the
// context, and no person profile is ever processed.
commands::AnalyticsSignal analytics_signal(std::string_view name, json::Value properties,
                                           const commands::RuntimeContext& context);

}  // namespace tallowbee::product_telemetry
