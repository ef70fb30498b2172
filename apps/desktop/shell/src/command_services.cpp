#include "command_services.h"

#include <gio/gio.h>

#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/product_telemetry/events.h"
#include "tallowbee/telemetry/diagnostics.h"

namespace tallowbee::shell {
namespace {

using product_telemetry::DeletionMethod;
using product_telemetry::DeletionOutcome;

DeletionOutcome outcome_of(std::string_view outcome) {
  if (outcome == "completed") return DeletionOutcome::completed;
  if (outcome == "partial") return DeletionOutcome::partial;
  if (outcome == "aborted") return DeletionOutcome::aborted;
  return DeletionOutcome::failed;
}

}  // namespace

void DeletionReporter::record_deletion_batch_duration(double milliseconds) {
  telemetry::record_deletion_batch_duration(telemetry_, milliseconds);
}

void DeletionReporter::record_command_failure(std::string_view command, std::string_view code) {
  telemetry::record_command_failure(telemetry_, telemetry::TelemetryOperation::deletion_batch,
                                    command, code);
}

void DeletionReporter::record_deletion_finished(std::string_view method,
                                                std::string_view outcome) {
  const DeletionMethod how =
      method == "permanent" ? DeletionMethod::permanent : DeletionMethod::recycle;
  telemetry::record_product_event(
      telemetry_, product_telemetry::ProductEvent::deletion_finished(how, outcome_of(outcome)));
}

update::UpdaterFactory configured_updater(const App& app) {
  const AppContext& context = app.context();
  update::UpdaterConfig config;
  config.endpoints = context.updater.endpoints;
  config.public_key = context.updater.pubkey;
  config.current_version = context.version_text;
  return update::updater_factory(std::move(config));
}

}  // namespace tallowbee::shell

namespace tallowbee::shell {
namespace {

struct GioError {
  GError* error = nullptr;
  ~GioError() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const { return error != nullptr ? error->message : "unknown failure"; }
};

template <class T>
struct GioObject {
  T* object = nullptr;
  ~GioObject() {
    if (object != nullptr) g_object_unref(object);
  }
};

struct GioText {
  char* text = nullptr;
  ~GioText() { g_free(text); }
};

// The desktop's file manager interface, which selects the item in its folder.
bool show_items(const char* uri) {
  GioError error;
  GioObject<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error)};
  if (bus.object == nullptr) return false;
  const char* uris[] = {uri, nullptr};
  GVariant* answer = g_dbus_connection_call_sync(
      bus.object, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error.error);
  if (answer == nullptr) return false;
  g_variant_unref(answer);
  return true;
}

}  // namespace

std::expected<void, std::string> reveal_in_file_manager(std::string_view windows_path) {
  auto host = platform::windows_path_to_host(windows_path);
  if (!host) return std::unexpected(host.error().message());
  GioObject<GFile> item{g_file_new_for_path(host->c_str())};
  if (g_file_query_file_type(item.object, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) ==
      G_FILE_TYPE_UNKNOWN) {
    return std::unexpected(std::string("path doesn't exist"));
  }
  GioText uri{g_file_get_uri(item.object)};
  if (show_items(uri.text)) return {};

  // Without that interface: the folder that holds the item, in the default file manager.
  GioObject<GFile> folder{g_file_get_parent(item.object)};
  GioText folder_uri{g_file_get_uri(folder.object != nullptr ? folder.object : item.object)};
  GioError error;
  if (!g_app_info_launch_default_for_uri(folder_uri.text, nullptr, &error.error)) {
    return std::unexpected(error.text());
  }
  return {};
}

}  // namespace tallowbee::shell
