/*
 * Builds the runtime context and wraps events into analytics signals. build_runtime_context reads
 * the environment and passes plain values to runtime_context, which tests can call directly with
 * values of their own. The JSON form is driven by the wire shape of the context, so its member
 * order is set there and not here.
 */
#include "tallowbee/product_telemetry/runtime_context.h"

#include <concepts>
#include <cstdlib>
#include <tuple>
#include <type_traits>

namespace tallowbee::product_telemetry {
namespace {

template <class T>
json::Value member_value(const T& value) {
  // The flag test must come before the count: bool also satisfies std::unsigned_integral and would
  // otherwise be written as a number.
  if constexpr (std::same_as<T, std::string>) {
    return json::Value::from_string(value);
  } else if constexpr (std::same_as<T, bool>) {
    return json::Value::from_bool(value);
  } else {
    static_assert(std::unsigned_integral<T>, "a context member is a text, a flag or a count");
    return json::Value::from_u64(value);
  }
}

}  // namespace

commands::RuntimeContext runtime_context(std::string_view build_id, bool verification) {
  return commands::RuntimeContext{
      .telemetry_schema_version = 2,
      .tallowbee_product = "tallowbee",
      .tallowbee_surface = "desktop",
      .tallowbee_runtime = std::string(kNativeRuntime),
      .tallowbee_environment = "production",
      .tallowbee_verification = verification,
      .tallowbee_release = std::string(kReleasePrefix) + std::string(build_id),
      .tallowbee_build = std::string(build_id),
  };
}

commands::RuntimeContext build_runtime_context() {
  // The variable's name is a view over a whole string literal, so data() is null-terminated as
  // getenv requires. An unset variable gives a null pointer, which is tested before the view is
  // made.
  const char* flag = std::getenv(kVerificationVariable.data());
  return runtime_context(build_identifier(), flag != nullptr && std::string_view(flag) == "1");
}

json::Value runtime_context_to_value(const commands::RuntimeContext& context) {
  json::Value object = json::Value::from_object({});
  json::for_each_field(commands::WireShape<commands::RuntimeContext>::fields, [&](const auto& field) {
    object.add_member(std::string(field.key), member_value(field.of(context)));
  });
  return object;
}

commands::AnalyticsSignal analytics_signal(std::string_view name, json::Value properties,
                                           const commands::RuntimeContext& context) {
  return commands::AnalyticsSignal{
      .name = std::string(name),
      .owner_surface = "desktop",
      .owner_runtime = std::string(kNativeRuntime),
      .dimensions = context,
      .properties = std::move(properties),
      .process_person_profile = false,
  };
}

}  // namespace tallowbee::product_telemetry
