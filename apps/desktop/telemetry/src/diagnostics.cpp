/*
 * Reports failures, panics and timings of the application through the crash client, after checking
 * and redacting them. Most recording operations go through record, which skips demo mode, takes
 * the telemetry lock and counts what was handed over; the work then goes to capture_failure or
 * record_measurement and on to capture_diagnostic_event, which builds the event or transaction.
 * The shared ProductTelemetry holds the switch, the runtime context, the client slot and the times
 * of recent warnings, and functions that receive it directly take no lock themselves. The same
 * before_send serves as a direct redaction step and as the client's hook.
 */
#include "tallowbee/telemetry/diagnostics.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tallowbee/product_telemetry/runtime_context.h"
#include "tallowbee/product_telemetry/sanitizer.h"
#include "tallowbee/telemetry/redact.h"
#include "telemetry_inner.h"

namespace tallowbee::telemetry {

namespace pt = product_telemetry;

namespace {

// Indexed by the numeric value of TelemetryOperation, so a new operation needs its name at the
// matching position. These names enter the fingerprints, and a shifted entry would change how
// failures are grouped.
constexpr auto kOperationNames = std::to_array<std::string_view>({
    "website_request", "release_catalog_fetch", "installer_select", "installer_asset_fetch",
    "installer_stream", "app_startup", "scan_run", "elevation_rescan", "deletion_batch",
    "inspection_worker", "disk_map_frame_health", "update_check", "update_download",
    "update_install",
});

crash::Level crash_level(FailureLevel level) {
  switch (level) {
    case FailureLevel::warning: return crash::Level::warning;
    case FailureLevel::error: return crash::Level::error;
    case FailureLevel::fatal: return crash::Level::fatal;
  }
  // Reached only by a value outside the three enumerators, which is then reported as an error.
  return crash::Level::error;
}

pt::DiagnosticValue text(std::string_view value) { return std::string(value); }

// Every runtime-context field that is a text, a number or a flag, as text.
std::vector<std::pair<std::string, std::string>> runtime_tags(const commands::RuntimeContext& context) {
  std::vector<std::pair<std::string, std::string>> tags;
  const json::Value value = pt::runtime_context_to_value(context);
  for (const json::Member& m : value.members()) {
    if (m.value.is_string()) {
      tags.emplace_back(m.key, m.value.as_string());
    } else if (m.value.is_number()) {
      tags.emplace_back(m.key, std::string(m.value.number_text()));
    } else if (m.value.is_bool()) {
      tags.emplace_back(m.key, m.value.as_bool() ? "true" : "false");
    }
  }
  return tags;
}

// What a failure or panic needs to become an event. The surface ends up as the event's message, so
// it should be a short fixed word and not free text.
struct FailureRecord {
  std::vector<std::string> fingerprint;
  commands::RuntimeContext runtime_context;
  pt::DiagnosticContexts contexts;
  std::string surface;
  FailureLevel level = FailureLevel::error;
};

// A single timing in milliseconds; the name becomes the transaction's name.
struct MeasurementRecord {
  commands::RuntimeContext runtime_context;
  std::string name;
  double value = 0;
};

using DiagnosticRecord = std::variant<FailureRecord, MeasurementRecord>;

// For a failure the result says whether the client took the event. For a measurement it is true
// once a client exists, even if sampling then discards the transaction.
bool capture_diagnostic_event(DiagnosticsSlot& slot, DiagnosticRecord record) {
  if (!slot.client) return false;
  if (auto* failure = std::get_if<FailureRecord>(&record)) {
    crash::Event event;
    event.message = failure->surface;
    event.level = crash_level(failure->level);
    event.fingerprint = std::move(failure->fingerprint);
    event.tags = runtime_tags(failure->runtime_context);
    event.extra.add_member("contexts", pt::diagnostic_contexts_to_value(failure->contexts));
    // Redacts before the client sees the event. The client runs the same hook again later, after
    // it has added the stack, release and breadcrumbs, so those parts are covered as well.
    auto redacted = before_send(std::move(event));
    if (!redacted) return false;
    // breadcrumbs() returns a copy that lives until this full expression ends, so the span passed
    // to capture_event stays valid during the call.
    return slot.client->capture_event(std::move(*redacted), crash::Hub::main().breadcrumbs());
  }
  auto& measurement = std::get<MeasurementRecord>(record);
  // Started and finished back to back, so the transaction's own timestamps say nothing about the
  // measured work; the real duration travels in data as "value".
  crash::Transaction transaction =
      slot.client->start_transaction(std::move(measurement.name), "native.performance");
  transaction.tags = runtime_tags(measurement.runtime_context);
  transaction.data.add_member("value", json::Value::from_double(measurement.value));
  transaction.data.add_member("unit", json::Value::from_string("millisecond"));
  // The client keeps a sampled share of transactions; handing it over is the whole result.
  slot.client->finish_transaction(std::move(transaction));
  return true;
}

// The common frame of every recording operation: nothing in demo mode (without even taking
// the lock), nothing on a poisoned lock, and a count of what the client took.
template <class Work>
bool record(const TelemetryState& state, Work work) {
  if (state.disabled()) return false;
  // held keeps the lock until this function returns, so work runs under it and must not start
  // another recording operation on the same state.
  auto held = lock_for_recording(state.shared());
  if (!held) return false;
  TelemetryInner& inner = **held;
  const bool sent = work(inner.product);
  if (sent) ++inner.diagnostics_signals_sent;
  return sent;
}

bool record_failure(const TelemetryState& state, TelemetryOperation operation,
                    std::string_view command, std::string_view stable_code,
                    std::optional<std::string_view> worker, std::string_view surface,
                    FailureLevel level) {
  // Capturing by reference is fine because record calls the lambda before it returns. The contexts
  // are built inside it, so demo mode skips that cost.
  return record(state, [&](ProductTelemetry& product) {
    return capture_failure(product, surface, level,
                           build_failure_contexts(operation, command, stable_code, worker));
  });
}

bool record_named_measurement(const TelemetryState& state, std::string_view name, double millis) {
  return record(state, [&](ProductTelemetry& product) {
    return record_measurement(product, name, millis);
  });
}

// Through JSON and the redactor and back; a shape the redactor broke reads as none.
template <class Item, class Read>
std::optional<Item> redacted(const Item& item, Read read) {
  // Works on a JSON copy, leaving the item untouched. The strict readers then act as a gate: if
  // redaction removes a required member or changes its type, the item is dropped instead of sent
  // half-formed.
  json::Value value = crash::to_value(item);
  redact_value(value, 0);
  return read(value);
}

}  // namespace

std::string_view operation_name(TelemetryOperation operation) {
  // A value past the end of the table gives an empty name instead of reading out of bounds; a
  // negative one turns into a huge index and ends the same way.
  const auto index = static_cast<std::size_t>(operation);
  return index < kOperationNames.size() ? kOperationNames[index] : std::string_view{};
}

// Always fills contexts.operation, which record_dependency_failure relies on. The stable code is
// stored twice: the copy in the contexts goes through the sanitiser, and the one in the failure
// itself is checked and written back by capture_failure.
DiagnosticFailure build_failure_contexts(TelemetryOperation operation, std::string_view command,
                                         std::string_view stable_code,
                                         std::optional<std::string_view> worker) {
  DiagnosticFailure failure;
  failure.stable_code = std::string(stable_code);
  failure.operation = operation;
  auto& op = failure.contexts.operation.emplace();
  op.phase = text("failure");
  op.command = text(command);
  op.outcome = text("failed");
  op.stable_code = text(stable_code);
  // The system context is created only when a worker is named, so other failures do not carry an
  // empty one.
  if (worker) failure.contexts.system.emplace().worker = text(*worker);
  return failure;
}

// Needs the telemetry lock held by its caller, since it reads and updates repeat_limit. False
// covers diagnostics switched off, a refused context or code, a repeated warning and a client that
// did not take the event.
bool capture_failure(ProductTelemetry& product, std::string_view surface, FailureLevel level,
                     DiagnosticFailure failure) {
  if (!product.diagnostics_enabled) return false;
  if (!pt::is_safe_runtime_context(product.runtime_context)) return false;
  if (!pt::is_safe_property_value(failure.stable_code)) return false;
  pt::sanitize_diagnostic_contexts(failure.contexts);

  const std::string_view operation = operation_name(failure.operation);
  std::vector<std::string> fingerprint{product.runtime_context.tallowbee_runtime,
                                       std::string(operation), failure.stable_code};
  // Built now because the fingerprint is moved away below, while the key is needed again after
  // sending.
  const std::string key = fingerprint[0] + ":" + fingerprint[1] + ":" + fingerprint[2];
  // Only warnings are limited; errors and fatals go out each time. After a warning sent at second
  // 0, the same key is refused at second 299 and allowed again at second 300.
  if (level == FailureLevel::warning) {
    const auto last = product.repeat_limit.find(key);
    if (last != product.repeat_limit.end() &&
        product.settings.clock() - last->second < std::chrono::seconds(300)) {
      return false;
    }
  }
  // Set after the sanitiser: the stable code passed its check above, the rest are fixed texts.
  auto& op = failure.contexts.operation ? *failure.contexts.operation
                                        : failure.contexts.operation.emplace();
  op.operation = text(operation);
  op.stable_code = failure.stable_code;
  auto& failure_context = failure.contexts.failure ? *failure.contexts.failure
                                                   : failure.contexts.failure.emplace();
  failure_context.mechanism = text(surface);
  // Marks an ordinary reported failure; record_panic sets this to false.
  failure_context.handled = true;

  const bool sent = capture_diagnostic_event(
      product.diagnostics,
      FailureRecord{std::move(fingerprint), product.runtime_context, std::move(failure.contexts),
                    std::string(surface), level});
  // The time is noted only after a successful hand-over, so a dropped warning does not start the
  // waiting period, and refused repeats do not prolong it.
  if (sent && level == FailureLevel::warning) product.repeat_limit[key] = product.settings.clock();
  return sent;
}

bool record_measurement(ProductTelemetry& product, std::string_view name, double value) {
  if (!product.diagnostics_enabled) return false;
  if (!pt::is_safe_runtime_context(product.runtime_context)) return false;
  // Rejects NaN, infinities and negative times; zero is a valid measurement.
  if (!std::isfinite(value) || value < 0) return false;
  return capture_diagnostic_event(product.diagnostics,
                                  MeasurementRecord{product.runtime_context, std::string(name), value});
}

crash::ClientOptions diagnostics_client_options(const crash::Dsn& dsn, std::string release,
                                                std::string environment,
                                                const DiagnosticsSettings& settings) {
  crash::ClientOptions options;
  options.dsn = dsn;
  options.release = std::move(release);
  options.environment = std::move(environment);
  // Each event passes sampling, but only about one transaction in ten does: a draw of 0.05 is kept
  // and one of 0.5 is not.
  options.sample_rate = 1.0;
  options.traces_sample_rate = 0.1;
  options.attach_stacktrace = true;
  // Both hooks are the redactors defined below, so breadcrumbs are cleaned when they are stored
  // and again as part of an event.
  options.before_send = before_send;
  options.before_breadcrumb = before_breadcrumb;
  options.random = settings.random;
  options.transport = settings.transport;
  options.http.ca_file = settings.ca_file;
  return options;
}

// After this, capture_diagnostic_event finds no client and returns false, and the hub discards new
// breadcrumbs. The flag and the hub are reset even when the slot was already empty, so a second
// call does no harm.
void disable_diagnostics_client(DiagnosticsSlot& slot) {
  if (slot.client) {
    // Closed explicitly with the configured timeout, because the client's destructor would not
    // wait at all. The timeout is read from the client, so this must come before the reset.
    slot.client->close(slot.client->options().shutdown_timeout);
    slot.client.reset();
  }
  slot.adapter_active->store(false);
  crash::Hub::main().unbind_client();
}

// The result is nullopt when the redacted JSON no longer reads as an event, and both the client
// and capture_diagnostic_event take that as an order to drop it.
std::optional<crash::Event> before_send(crash::Event event) {
  return redacted(event, crash::event_from_value);
}

std::optional<crash::Breadcrumb> before_breadcrumb(crash::Breadcrumb breadcrumb) {
  return redacted(breadcrumb, crash::breadcrumb_from_value);
}

// --- Recording operations ---

bool record_setup_failure(const TelemetryState& state, std::string_view stable_code) {
  return record_failure(state, TelemetryOperation::app_startup, "app_setup", stable_code,
                        std::nullopt, "backend_initialization", FailureLevel::fatal);
}

bool record_command_failure(const TelemetryState& state, TelemetryOperation operation,
                            std::string_view command, std::string_view stable_code) {
  return record_failure(state, operation, command, stable_code, std::nullopt, "command_failure",
                        FailureLevel::error);
}

bool record_scan_coordinator_failure(const TelemetryState& state, std::string_view command,
                                     std::string_view stable_code) {
  return record_failure(state, TelemetryOperation::scan_run, command, stable_code, std::nullopt,
                        "scan_coordinator", FailureLevel::error);
}

// Operation, command and worker are fixed here, so the stable code is the only thing that tells
// these failures apart.
bool record_inspection_failure(const TelemetryState& state, std::string_view stable_code) {
  return record_failure(state, TelemetryOperation::inspection_worker, "get_item_inspection",
                        stable_code, "inspection_worker", "background_worker", FailureLevel::error);
}

bool record_elevation_failure(const TelemetryState& state, std::string_view stable_code) {
  return record_failure(state, TelemetryOperation::elevation_rescan, "elevated_rescan",
                        stable_code, "scan_helper", "helper_supervision", FailureLevel::error);
}

// The one recording operation here that reports a warning, and so the one subject to the
// 300-second repeat limit. A dependency that keeps failing with the same code is reported at most
// once per period.
bool record_dependency_failure(const TelemetryState& state, TelemetryOperation operation,
                               std::string_view provider, std::string_view stable_code) {
  return record(state, [&](ProductTelemetry& product) {
    DiagnosticFailure failure = build_failure_contexts(operation, provider, stable_code, std::nullopt);
    // The provider fills both the command and the provider field. The dereference relies on
    // build_failure_contexts having created the operation context.
    failure.contexts.operation->provider = text(provider);
    return capture_failure(product, "dependency_failure", FailureLevel::warning, std::move(failure));
  });
}

bool record_panic(const TelemetryState& state, std::string_view panic_kind,
                  std::string_view source) {
  // A panic raised under the telemetry lock must not wait for it: that would never end.
  if (state.disabled() || held_by_this_thread(state.shared())) return false;
  return record(state, [&](ProductTelemetry& product) {
    // Panics bypass capture_failure, so its checks on the switch, the context and the texts are
    // repeated here. Kind and source must both pass, because they go into the contexts and the
    // fingerprint.
    if (!product.diagnostics_enabled || !pt::is_safe_runtime_context(product.runtime_context) ||
        !pt::is_safe_property_value(panic_kind) || !pt::is_safe_property_value(source)) {
      return false;
    }
    pt::DiagnosticContexts contexts;
    auto& failure = contexts.failure.emplace();
    failure.mechanism = text("panic");
    failure.exception_class = text(panic_kind);
    failure.top_code_owned_frame = text(source);
    failure.handled = false;
    // Kind and source are both included, so panics of one kind from two places form separate
    // groups. No repeat limit applies.
    std::vector<std::string> fingerprint{product.runtime_context.tallowbee_runtime, "panic",
                                         std::string(panic_kind), std::string(source)};
    return capture_diagnostic_event(
        product.diagnostics, FailureRecord{std::move(fingerprint), product.runtime_context,
                                           std::move(contexts), "panic", FailureLevel::fatal});
  });
}

// This and the duration functions after it differ only in the measurement name. True means the
// value was handed to the client, not that sampling kept it.
bool record_app_startup_duration(const TelemetryState& state, double millis) {
  return record_named_measurement(state, "app.startup", millis);
}
bool record_scan_run_duration(const TelemetryState& state, double millis) {
  return record_named_measurement(state, "scan.run", millis);
}
bool record_elevation_rescan_duration(const TelemetryState& state, double millis) {
  return record_named_measurement(state, "elevation.rescan", millis);
}
bool record_deletion_batch_duration(const TelemetryState& state, double millis) {
  return record_named_measurement(state, "deletion.batch", millis);
}
bool record_inspection_worker_duration(const TelemetryState& state, double millis) {
  return record_named_measurement(state, "inspection.worker", millis);
}
bool record_update_check_duration(const TelemetryState& state, double millis) {
  return record_named_measurement(state, "update.check", millis);
}
bool record_update_download_duration(const TelemetryState& state, double millis) {
  return record_named_measurement(state, "update.download", millis);
}

double duration_millis(std::chrono::nanoseconds elapsed) {
  // Whole seconds and the remainder are converted separately: 1,234,567,890 ns gives 1 s and
  // 234,567,890 ns, so 1000.0 + 234.56789 = 1234.56789 ms.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - seconds;
  return static_cast<double>(seconds.count()) * 1000.0 + static_cast<double>(nanos.count()) / 1e6;
}

// True also means there was nothing to flush: demo mode, diagnostics off or no client. The lock is
// held while waiting, so other recording operations may be held up for as long as the timeout.
bool flush_diagnostics(const TelemetryState& state, std::chrono::milliseconds timeout) {
  if (state.disabled()) return true;
  auto held = lock_for_recording(state.shared());
  if (!held) return false;
  ProductTelemetry& product = (**held).product;
  if (!product.diagnostics_enabled || !product.diagnostics.client) return true;
  return product.diagnostics.client->flush(timeout);
}

std::function<void()> before_exit_hook(TelemetryState state, ApplicationHandle handle) {
  // The closure owns the state and handle, so it can run long after this function returns.
  // Flushing comes before the clean-up, waits at most one second in the client, and its result is
  // ignored so that a failed flush does not stop the exit.
  return [state = std::move(state), handle = std::move(handle)] {
    flush_diagnostics(state, std::chrono::seconds(1));
    if (handle.clean_up_before_exit) handle.clean_up_before_exit();
  };
}

}  // namespace tallowbee::telemetry
