/*
 * Cleans diagnostic contexts and turns them into JSON. Both public functions walk the contexts and
 * their fields through the same two helpers, so cleaning and writing visit them in the same order.
 * Cleaning turns an unfit value into Absent in place, and writing then leaves absent values out.
 * Writing does no cleaning of its own, so sanitize_diagnostic_contexts has to run first on
 * anything that is to be sent.
 */
#include "tallowbee/product_telemetry/diagnostic_contexts.h"

#include <string>
#include <type_traits>
#include <utility>

namespace tallowbee::product_telemetry {
namespace {

// Indexed by the numeric value of AppMode, so the texts must stay in the enumeration's order.
constexpr auto kAppModes = std::to_array<std::string_view>({"production", "demo", "verification"});

// Indexed by the numeric value of MeasurementKind; a text inserted out of order would silently
// relabel the kinds after it.
constexpr auto kMeasurementKinds = std::to_array<std::string_view>({
    "web_vital_lcp", "web_vital_inp", "web_vital_cls", "release_catalog_fetch",
    "installer_select", "installer_asset_fetch", "installer_stream_open", "app_startup",
    "scan_run", "elevation_rescan", "deletion_batch", "inspection_worker",
    "disk_map_frame_health", "update_check", "update_download",
});

// Each present context in key order, with the callable given the key and the context.
template <class Contexts, class Visit>
void for_each_context(Contexts& contexts, Visit visit) {
  // Generic in the context type, since each call below passes a different one. An unset context is
  // skipped and never created.
  const auto one = [&](std::string_view key, auto& context) {
    if (context) visit(key, *context);
  };
  one("tallowbee", contexts.tallowbee);
  one("runtime", contexts.runtime);
  one("operation", contexts.operation);
  one("failure", contexts.failure);
  one("system", contexts.system);
  one("http", contexts.http);
  one("performance", contexts.performance);
}

// Works for const and mutable contexts alike: the shape is looked up by the type without const,
// while the visited field keeps the constness of the context.
template <class Context, class Visit>
void for_each_field(Context& context, Visit visit) {
  using Plain = std::remove_const_t<Context>;
  json::for_each_field(ContextShape<Plain>::fields,
                       [&](const auto& field) { visit(field.key, field.of(context)); });
}

// An empty result means "write no member", which differs from a JSON null. The integer, double and
// flag branches keep their own JSON kinds.
std::optional<json::Value> field_value(const DiagnosticValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<json::Value> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Absent>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return json::Value::from_string(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return json::Value::from_i64(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return json::Value::from_double(v);
        } else {
          return json::Value::from_bool(v);
        }
      },
      value);
}

template <class E, std::size_t N>
std::optional<json::Value> field_value(const std::optional<E>& value,
                                       const std::array<std::string_view, N>& names) {
  // An unset value becomes N, so the one range check below covers both unset and out-of-range
  // values.
  const auto index = value ? static_cast<std::size_t>(*value) : N;
  if (index >= N) return std::nullopt;
  return json::Value::from_string(std::string(names[index]));
}

std::optional<json::Value> field_value(const std::optional<AppMode>& value) {
  return field_value(value, kAppModes);
}

std::optional<json::Value> field_value(const std::optional<MeasurementKind>& value) {
  return field_value(value, kMeasurementKinds);
}

}  // namespace

void sanitize_diagnostic_contexts(DiagnosticContexts& contexts) {
  for_each_context(contexts, [](std::string_view, auto& context) {
    for_each_field(context, [](std::string_view, auto& field) {
      // Enumeration fields are skipped at compile time; their texts come from the fixed tables
      // above.
      if constexpr (std::is_same_v<std::decay_t<decltype(field)>, DiagnosticValue>) {
        field = sanitize_property_value(std::move(field));
      }
    });
  });
}

json::Value diagnostic_contexts_to_value(const DiagnosticContexts& contexts) {
  json::Value object = json::Value::from_object({});
  for_each_context(contexts, [&](std::string_view key, const auto& context) {
    json::Value fields = json::Value::from_object({});
    for_each_field(context, [&](std::string_view name, const auto& field) {
      if (auto value = field_value(field)) fields.add_member(std::string(name), std::move(*value));
    });
    // A present context is added even when all its fields were left out, and then appears as an
    // empty object.
    object.add_member(std::string(key), std::move(fields));
  });
  return object;
}

}  // namespace tallowbee::product_telemetry
