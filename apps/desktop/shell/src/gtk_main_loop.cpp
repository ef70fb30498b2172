/*
 * Moves work from any thread to the GLib default main context and turns file URIs into Windows
 * paths.
 */
#include "gtk_main_loop.h"

#include <glib.h>

#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::shell {

// Depends on who owns the default context, which a thread does while it runs the loop, not on
// which thread started the program.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void post_to_main(std::function<void()> work) {
  auto* owned = new std::function<void()>(std::move(work));
  // The callback removes its source after one run, and the destroy function then frees the heap
  // copy. The default priority replaces the lower one that idle sources usually have, so the work
  // does not wait behind redrawing.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Both failures, a URI that is not a local file and a host path with no Windows form, give an
// empty string, so callers need only one test.
std::string windows_path_of_uri(const char* uri) {
  gchar* host = g_filename_from_uri(uri, nullptr, nullptr);
  if (host == nullptr) return {};
  auto windows = platform::host_path_to_windows(host);
  g_free(host);
  return windows ? *windows : std::string{};
}

}  // namespace tallowbee::shell
