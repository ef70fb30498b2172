// The seven optional contexts of a diagnostic report. Each context type has one field list
// (ContextShape, over the shared field core of fields.h) that drives both the JSON form and
// the sanitiser, so a field is never written without having been checked. An absent context,
// and an absent field inside a present one, are left out of the JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "tallowbee/json/fields.h"
#include "tallowbee/json/value.h"
#include "tallowbee/product_telemetry/sanitizer.h"

namespace tallowbee::product_telemetry {

enum class AppMode : std::uint8_t { production, demo, verification };

enum class MeasurementKind : std::uint8_t {
  web_vital_lcp,
  web_vital_inp,
  web_vital_cls,
  release_catalog_fetch,
  installer_select,
  installer_asset_fetch,
  installer_stream_open,
  app_startup,
  scan_run,
  elevation_rescan,
  deletion_batch,
  inspection_worker,
  disk_map_frame_health,
  update_check,
  update_download,
};

struct TallowbeeDiagnosticContext {
  std::optional<AppMode> app_mode;
};

struct RuntimeDiagnosticContext {
  DiagnosticValue release, distribution, build, environment, runtime, js_version;
  DiagnosticValue native_runtime_version;
};

struct OperationDiagnosticContext {
  DiagnosticValue operation, phase, command, outcome, stable_code, provider, retry_count,
      timeout_ms;
};

struct FailureDiagnosticContext {
  DiagnosticValue mechanism, exception_class, top_code_owned_frame, message_template, handled;
};

struct SystemDiagnosticContext {
  DiagnosticValue os_version, browser_version, webview_version, thread, worker, filesystem_type,
      drive_type, known_folder_category, extension_category, path_depth_bucket,
      path_length_bucket, os_code, hresult_category;
};

struct HttpDiagnosticContext {
  DiagnosticValue route, method, status_class;
};

struct PerformanceDiagnosticContext {
  std::optional<MeasurementKind> measurement;
  DiagnosticValue duration_ms, value;
};

struct DiagnosticContexts {
  std::optional<TallowbeeDiagnosticContext> tallowbee;
  std::optional<RuntimeDiagnosticContext> runtime;
  std::optional<OperationDiagnosticContext> operation;
  std::optional<FailureDiagnosticContext> failure;
  std::optional<SystemDiagnosticContext> system;
  std::optional<HttpDiagnosticContext> http;
  std::optional<PerformanceDiagnosticContext> performance;
};

template <class Context>
struct ContextShape;

// Every context key is its member's own snake_case name.
#define TALLOWBEE_CONTEXT_FIELD(Type, name) json::member_field(#name, &Type::name)

template <>
struct ContextShape<TallowbeeDiagnosticContext> {
  using C = TallowbeeDiagnosticContext;
  static constexpr auto fields = json::FieldList{TALLOWBEE_CONTEXT_FIELD(C, app_mode)};
};

template <>
struct ContextShape<RuntimeDiagnosticContext> {
  using C = RuntimeDiagnosticContext;
  static constexpr auto fields = json::FieldList{
      TALLOWBEE_CONTEXT_FIELD(C, release),     TALLOWBEE_CONTEXT_FIELD(C, distribution),
      TALLOWBEE_CONTEXT_FIELD(C, build),       TALLOWBEE_CONTEXT_FIELD(C, environment),
      TALLOWBEE_CONTEXT_FIELD(C, runtime),     TALLOWBEE_CONTEXT_FIELD(C, js_version),
      TALLOWBEE_CONTEXT_FIELD(C, native_runtime_version),
  };
};

template <>
struct ContextShape<OperationDiagnosticContext> {
  using C = OperationDiagnosticContext;
  static constexpr auto fields = json::FieldList{
      TALLOWBEE_CONTEXT_FIELD(C, operation),   TALLOWBEE_CONTEXT_FIELD(C, phase),
      TALLOWBEE_CONTEXT_FIELD(C, command),     TALLOWBEE_CONTEXT_FIELD(C, outcome),
      TALLOWBEE_CONTEXT_FIELD(C, stable_code), TALLOWBEE_CONTEXT_FIELD(C, provider),
      TALLOWBEE_CONTEXT_FIELD(C, retry_count), TALLOWBEE_CONTEXT_FIELD(C, timeout_ms),
  };
};

template <>
struct ContextShape<FailureDiagnosticContext> {
  using C = FailureDiagnosticContext;
  static constexpr auto fields = json::FieldList{
      TALLOWBEE_CONTEXT_FIELD(C, mechanism),
      TALLOWBEE_CONTEXT_FIELD(C, exception_class),
      TALLOWBEE_CONTEXT_FIELD(C, top_code_owned_frame),
      TALLOWBEE_CONTEXT_FIELD(C, message_template),
      TALLOWBEE_CONTEXT_FIELD(C, handled),
  };
};

template <>
struct ContextShape<SystemDiagnosticContext> {
  using C = SystemDiagnosticContext;
  static constexpr auto fields = json::FieldList{
      TALLOWBEE_CONTEXT_FIELD(C, os_version),
      TALLOWBEE_CONTEXT_FIELD(C, browser_version),
      TALLOWBEE_CONTEXT_FIELD(C, webview_version),
      TALLOWBEE_CONTEXT_FIELD(C, thread),
      TALLOWBEE_CONTEXT_FIELD(C, worker),
      TALLOWBEE_CONTEXT_FIELD(C, filesystem_type),
      TALLOWBEE_CONTEXT_FIELD(C, drive_type),
      TALLOWBEE_CONTEXT_FIELD(C, known_folder_category),
      TALLOWBEE_CONTEXT_FIELD(C, extension_category),
      TALLOWBEE_CONTEXT_FIELD(C, path_depth_bucket),
      TALLOWBEE_CONTEXT_FIELD(C, path_length_bucket),
      TALLOWBEE_CONTEXT_FIELD(C, os_code),
      TALLOWBEE_CONTEXT_FIELD(C, hresult_category),
  };
};

template <>
struct ContextShape<HttpDiagnosticContext> {
  using C = HttpDiagnosticContext;
  static constexpr auto fields = json::FieldList{
      TALLOWBEE_CONTEXT_FIELD(C, route),
      TALLOWBEE_CONTEXT_FIELD(C, method),
      TALLOWBEE_CONTEXT_FIELD(C, status_class),
  };
};

template <>
struct ContextShape<PerformanceDiagnosticContext> {
  using C = PerformanceDiagnosticContext;
  static constexpr auto fields = json::FieldList{
      TALLOWBEE_CONTEXT_FIELD(C, measurement),
      TALLOWBEE_CONTEXT_FIELD(C, duration_ms),
      TALLOWBEE_CONTEXT_FIELD(C, value),
  };
};

#undef TALLOWBEE_CONTEXT_FIELD

// A member added to a context and left out of its list would never be sanitised or sent.
static_assert(json::names_every_member<TallowbeeDiagnosticContext>(
    ContextShape<TallowbeeDiagnosticContext>::fields));
static_assert(json::names_every_member<RuntimeDiagnosticContext>(
    ContextShape<RuntimeDiagnosticContext>::fields));
static_assert(json::names_every_member<OperationDiagnosticContext>(
    ContextShape<OperationDiagnosticContext>::fields));
static_assert(json::names_every_member<FailureDiagnosticContext>(
    ContextShape<FailureDiagnosticContext>::fields));
static_assert(json::names_every_member<SystemDiagnosticContext>(
    ContextShape<SystemDiagnosticContext>::fields));
static_assert(
    json::names_every_member<HttpDiagnosticContext>(ContextShape<HttpDiagnosticContext>::fields));
static_assert(json::names_every_member<PerformanceDiagnosticContext>(
    ContextShape<PerformanceDiagnosticContext>::fields));

// Every DiagnosticValue field of every present context becomes its sanitised self. Absent
// contexts stay absent, and no field is added.
void sanitize_diagnostic_contexts(DiagnosticContexts& contexts);

// The JSON object of the present contexts in order ("tallowbee", "runtime", "operation",
// "failure", "system", "http", "performance"), each with its present fields in order.
json::Value diagnostic_contexts_to_value(const DiagnosticContexts& contexts);

}  // namespace tallowbee::product_telemetry
