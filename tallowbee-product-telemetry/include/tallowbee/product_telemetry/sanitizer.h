// The strict checks on the short texts that describe what leaves the machine: release and
// build, stable failure codes, panic kinds and sources, and every diagnostic-context field. A
// text passes only when it is short, narrow ASCII and free of anything that looks like a
// path, a URL with a query, an e-mail address, a credential or one of the canary samples. A
// failing text is never repaired: the caller drops the signal, or clears just that field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tallowbee/commands/telemetry.h"

namespace tallowbee::product_telemetry {

struct Absent {
  friend constexpr bool operator==(Absent, Absent) = default;
};

// The value of one diagnostic-context field: a text, an integer, a number, a flag, or absent.
using DiagnosticValue = std::variant<Absent, std::string, std::int64_t, double, bool>;

// The nine fixed samples of sensitive data. Those shaped like live secrets are put together
// at run time, so no secret scanner mistakes this program for a leak.
std::vector<std::string> telemetry_canaries();

bool contains_sensitive_text(std::string_view text);

// 1..max_length bytes of letters, digits and "+-._", and not sensitive.
bool is_safe_token(std::string_view text, std::size_t max_length);

// The release passes is_safe_token with 80, the build with 40; nothing else is checked.
bool is_safe_runtime_context(const commands::RuntimeContext& context);

// 1..120 bytes of letters, digits and "+-./:_", and not sensitive.
bool is_safe_property_value(std::string_view text);

// Texts that fail is_safe_property_value and numbers that are NaN, infinite or negative
// become Absent; everything else is kept.
DiagnosticValue sanitize_property_value(DiagnosticValue value);

}  // namespace tallowbee::product_telemetry
