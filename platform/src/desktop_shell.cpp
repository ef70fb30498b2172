/*
 * Hands files and addresses to the desktop, either to the default application through GIO or to
 * the file manager over the session bus. Windows paths are first mapped to host paths and then to
 * file URIs, which both routes take. The calls are synchronous and share no state, and failures
 * come back as readable text.
 */
#include "tallowbee/platform/desktop_shell.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "tallowbee/platform/host_error.h"
#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {
namespace {

// Serves as both the bus name and the interface name in the call below.
constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Bounds the method call alone, not the address lookup or the connection before it.
constexpr int kFileManagerTimeoutMs = 10000;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

std::string error_text(const GError* error) {
  return error ? error->message : "unknown failure";
}

std::expected<std::string, std::string> host_path_of(std::string_view windows_path) {
  auto host = windows_path_to_host(windows_path);
  if (!host) return std::unexpected(host.error().message());
  return std::move(*host);
}

std::expected<void, std::string> launch_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  // GLib sets the error only when the launch fails, and the caller then owns it.
  ErrorPtr error(raw);
  return std::unexpected(error_text(error.get()));
}

// One call of the file manager's interface with the item's URI, on a connection of its own:
// the session bus is looked up anew each time, so a changed bus address is honoured.
std::expected<void, std::string> call_file_manager(const char* method,
                                                   std::string_view windows_path) {
  auto uri = file_uri_of_windows_path(windows_path);
  if (!uri) return std::unexpected(uri.error());
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (address == nullptr) {
    ErrorPtr error(raw);
    return std::unexpected("no session bus to reach a file manager on: " + error_text(error.get()));
  }
  // A connection to a message bus needs the bus flag: with it GIO sends the opening Hello, before
  // which the bus accepts no other call.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  // Freed before the result is tested, so both outcomes release it.
  g_free(address);
  if (connection == nullptr) {
    ErrorPtr error(raw);
    return std::unexpected("no session bus to reach a file manager on: " + error_text(error.get()));
  }
  std::unique_ptr<GDBusConnection, ObjectUnref> owned(connection);
  // The "^as" format reads a null-terminated array, so the final nullptr is required.
  const gchar* uris[] = {uri->c_str(), nullptr};
  // The arguments form an array of strings and one more string, signature (ass). The call consumes
  // the floating variant, so it is not released here.
  GVariant* reply =
      g_dbus_connection_call_sync(connection, kFileManagerName, kFileManagerPath, kFileManagerName,
                                  method, g_variant_new("(^ass)", uris, ""), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &raw);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return {};
  }
  ErrorPtr error(raw);
  // Both errors mean that nothing owns the name and nothing could be started for it, so they get
  // one clearer text; others keep their own.
  if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return std::unexpected(std::string("no file manager answers on the session bus (") +
                           kFileManagerName + ")");
  }
  return std::unexpected(error_text(error.get()));
}

}  // namespace

std::expected<std::string, std::string> file_uri_of_windows_path(std::string_view windows_path) {
  auto host = host_path_of(windows_path);
  if (!host) return std::unexpected(host.error());
  GError* raw = nullptr;
  gchar* uri = g_filename_to_uri(host->c_str(), nullptr, &raw);
  if (uri == nullptr) {
    ErrorPtr error(raw);
    return std::unexpected(error_text(error.get()));
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

std::expected<void, std::string> open_path_with_default_handler(std::string_view windows_path) {
  auto uri = file_uri_of_windows_path(windows_path);
  if (!uri) return std::unexpected(uri.error());
  return launch_uri(*uri);
}

std::expected<void, std::string> open_address_with_default_handler(std::string_view address) {
  if (address.empty()) return std::unexpected(std::string("no address is set in this build"));
  // The view may lack a terminating null, so a string copy is passed. Text without a scheme, such
  // as a bare word, gives null and is refused before anything is launched.
  gchar* scheme = g_uri_parse_scheme(std::string(address).c_str());
  if (scheme == nullptr) return std::unexpected("not an address: " + std::string(address));
  g_free(scheme);
  return launch_uri(std::string(address));
}

std::expected<void, std::string> reveal_in_file_manager(std::string_view windows_path) {
  auto host = host_path_of(windows_path);
  if (!host) return std::unexpected(host.error());
  struct stat st {};
  // lstat looks at the item itself, so a link whose target is missing can still be shown. ENOTDIR,
  // a file where a folder should be, counts as missing too.
  if (::lstat(host->c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return std::unexpected(std::string("path doesn't exist"));
    return std::unexpected(HostError::from_errno(errno, "lstat").os_error_message());
  }
  return call_file_manager("ShowItems", windows_path);
}

std::expected<void, std::string> show_item_properties_window(std::string_view windows_path) {
  // Makes no check of its own for the item, unlike the reveal call above; the file manager's reply
  // decides the result.
  return call_file_manager("ShowItemProperties", windows_path);
}

}  // namespace tallowbee::platform
