/*
 * Carries out window operations on a GtkWindow from whichever thread asks. Calls with a result go
 * through on_main, mostly by way of act, and block until the loop has run them; the chooser is
 * only posted and answers through its callback. The setters store the wanted state in fields and
 * then have apply_size_hints or apply_functions translate it for GTK. Those fields are touched on
 * the main loop alone after construction, while the remembered button press has a mutex.
 */
#include "gtk_window_handle.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>

#include "gtk_main_loop.h"

namespace tallowbee::shell {

// Copies the record's flags and minimum size but applies nothing to the window; that waits for
// apply_size_hints and apply_functions. The fixed size stays 0, meaning none has been given. The
// minimum loses any fraction here.
GtkWindowHandle::GtkWindowHandle(GtkWindow* window, std::string label, const WindowRecord& record)
    : window_(window),
      label_(std::move(label)),
      resizable_(record.resizable),
      maximizable_(record.maximizable),
      min_width_(static_cast<gint>(record.min_width)),
      min_height_(static_cast<gint>(record.min_height)) {}

// For GTK calls that report no failure: runs `f` on the main loop and answers success. Capturing
// by reference is sound because on_main returns only once the work is done.
template <class F>
WindowResult<> GtkWindowHandle::act(F f) {
  return on_main([&] {
    f();
    return WindowResult<>{};
  });
}

WindowResult<bool> GtkWindowHandle::is_maximized() {
  return on_main([&] { return WindowResult<bool>(gtk_window_is_maximized(window_) != FALSE); });
}
WindowResult<> GtkWindowHandle::maximize() { return act([&] { gtk_window_maximize(window_); }); }
WindowResult<> GtkWindowHandle::unmaximize() { return act([&] { gtk_window_unmaximize(window_); }); }
WindowResult<> GtkWindowHandle::minimize() { return act([&] { gtk_window_iconify(window_); }); }
// Asks for the window to close as its close button would, so a delete-event handler can still
// refuse; success means only that the request was made.
WindowResult<> GtkWindowHandle::close() { return act([&] { gtk_window_close(window_); }); }
// The window manager takes over the move and needs the button, the root position and the time of
// the press that began it, so without a remembered press there is nothing to start from.
WindowResult<> GtkWindowHandle::start_dragging() {
  return on_main([&]() -> WindowResult<> {
    std::lock_guard lock(mutex_);
    if (!press_) return std::unexpected(WindowError{"no pointer button is held down"});
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_->button),
                               static_cast<gint>(press_->root_x),
                               static_cast<gint>(press_->root_y), press_->time);
    return {};
  });
}
// Returns at once even on the main loop, because the chooser is always posted. `done` is called
// later on that loop, when the user responds.
void GtkWindowHandle::open_dialog(DialogOptions options, std::function<void(DialogAnswer)> done) {
  post_to_main([this, options = std::move(options), done = std::move(done)]() mutable {
    show_chooser(std::move(options), std::move(done));
  });
}

// The current size is read before GTK is told, because turning resizing off can itself change the
// size. The hints come last and pin the window to the size that was read.
WindowResult<> GtkWindowHandle::set_resizable(bool resizable) {
  return act([&] {
    resizable_ = resizable;
    // Fixed at the size it has now, whatever the user made of it.
    if (!resizable) gtk_window_get_size(window_, &fixed_width_, &fixed_height_);
    gtk_window_set_resizable(window_, resizable);
    apply_size_hints();
  });
}
WindowResult<> GtkWindowHandle::set_maximizable(bool maximizable) {
  return act([&] {
    maximizable_ = maximizable;
    apply_functions();
  });
}
// Rounds to the nearest whole unit, so 899.5 becomes 900. On a window that is not resizable the
// values are only stored, and they take effect when resizing is turned on again.
WindowResult<> GtkWindowHandle::set_min_size(double width, double height) {
  return act([&] {
    min_width_ = static_cast<gint>(std::lround(width));
    min_height_ = static_cast<gint>(std::lround(height));
    apply_size_hints();
  });
}
WindowResult<double> GtkWindowHandle::scale_factor() {
  return on_main([&] {
    return WindowResult<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  });
}
WindowResult<PhysicalSize> GtkWindowHandle::inner_size() {
  return on_main([&] {
    gint width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    const gint scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    // GTK counts in logical units and the answer is in physical pixels: 800 by 600 at scale 2
    // gives 1600 by 1200.
    return WindowResult<PhysicalSize>(PhysicalSize{static_cast<std::uint32_t>(width * scale),
                                                   static_cast<std::uint32_t>(height * scale)});
  });
}
WindowResult<PhysicalPosition> GtkWindowHandle::outer_position() {
  return on_main([&] {
    gint x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    const gint scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    // Scaled like the size: a window at 100, 50 with scale 2 is reported at 200, 100.
    return WindowResult<PhysicalPosition>(PhysicalPosition{x * scale, y * scale});
  });
}
WindowResult<std::optional<MonitorWorkArea>> GtkWindowHandle::current_monitor() {
  return on_main([&] {
    using Answer = WindowResult<std::optional<MonitorWorkArea>>;
    // Null until the window is realized; the primary monitor stands in until then.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk)
                                         : gdk_display_get_primary_monitor(display);
    // Having no monitor is a successful answer with nothing in it, not an error.
    if (monitor == nullptr) return Answer(std::nullopt);
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // The monitor's own scale is applied to position and size alike: a work area at 0, 27 of 1920
    // by 1053 with scale 2 becomes 0, 54 of 3840 by 2106.
    return Answer(MonitorWorkArea{{area.x * scale, area.y * scale},
                                  {static_cast<std::uint32_t>(area.width * scale),
                                   static_cast<std::uint32_t>(area.height * scale)},
                                  static_cast<double>(scale)});
  });
}
WindowResult<NativeWindowHandle> GtkWindowHandle::native_handle() {
  return on_main([&]() -> WindowResult<NativeWindowHandle> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // The XID can be read only from a realized window on the X11 backend; on another backend, such
    // as Wayland, the call fails with a message.
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) {
      return std::unexpected(WindowError{"the window has no X11 handle"});
    }
    return NativeWindowHandle{NativeWindowHandle::Kind::x11, gdk_x11_window_get_xid(gdk)};
  });
}
WindowResult<> GtkWindowHandle::set_position(double x, double y) {
  return act([&] {
    gtk_window_move(window_, static_cast<gint>(std::lround(x)), static_cast<gint>(std::lround(y)));
  });
}
// Takes logical units. The size is stored even while the window is resizable, and it is the one
// apply_size_hints pins when resizing is off. The new hints go in before the resize, since the old
// equal minimum and maximum would hold the window at its former size.
WindowResult<> GtkWindowHandle::set_size(double width, double height) {
  return act([&] {
    // GTK wants sizes above zero, so 0.4, which rounds to 0, becomes 1.
    fixed_width_ = std::max(1, static_cast<gint>(std::lround(width)));
    fixed_height_ = std::max(1, static_cast<gint>(std::lround(height)));
    // A window that is not resizable takes its default size as its size.
    gtk_window_set_default_size(window_, fixed_width_, fixed_height_);
    apply_size_hints();
    gtk_window_resize(window_, fixed_width_, fixed_height_);
  });
}
WindowResult<> GtkWindowHandle::wait_for_frame() {
  // The frame tick is delivered by the main loop, so blocking that loop here would only run into
  // the timeout.
  if (on_main_thread()) return std::unexpected(WindowError{"the main loop cannot wait for itself"});
  // Shared, because the wait below can give up first; a tick that comes later must still find a
  // promise to fulfil.
  auto ticked = std::make_shared<std::promise<void>>();
  auto future = ticked->get_future();
  post_to_main([this, ticked] {
    // GTK carries only a raw pointer, so a heap copy of the shared pointer travels with the
    // callback and is deleted when the callback is removed.
    auto* held = new std::shared_ptr<std::promise<void>>(ticked);
    gtk_widget_add_tick_callback(
        GTK_WIDGET(window_),
        +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<std::promise<void>>*>(data))->set_value();
          // One tick is enough, and a second set_value on the same promise would throw.
          return G_SOURCE_REMOVE;
        },
        held, +[](gpointer data) { delete static_cast<std::shared_ptr<std::promise<void>>*>(data); });
  });
  // A window that draws nothing may get no tick at all, so the wait ends after 100 milliseconds
  // with a failure.
  if (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    return std::unexpected(WindowError{"no frame was painted"});
  }
  return {};
}

void GtkWindowHandle::apply_size_hints() {
  GdkGeometry hints{};
  // A resizable window gets a minimum and no maximum. The mask names only the minimum, so hints
  // left over from a fixed size no longer count.
  if (resizable_) {
    hints.min_width = min_width_;
    hints.min_height = min_height_;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    return;
  }
  // No size has been given yet, so the window is held at the one it has now.
  if (fixed_width_ == 0) gtk_window_get_size(window_, &fixed_width_, &fixed_height_);
  // Equal minimum and maximum leave a single legal size: a fixed size of 400 by 300 allows neither
  // more nor less.
  hints.min_width = hints.max_width = fixed_width_;
  hints.min_height = hints.max_height = fixed_height_;
  gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void GtkWindowHandle::apply_functions() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // There is nothing to set before the window is realized; the flag stays in maximizable_ for a
  // later call.
  if (gdk == nullptr) return;
  // In GDK, FUNC_ALL turns the other bits into exclusions: alone it allows everything, and
  // together with FUNC_MAXIMIZE it allows everything except maximizing.
  gdk_window_set_functions(gdk, maximizable_ ? GDK_FUNC_ALL
                                             : static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
}

// An empty value forgets the press, after which start_dragging fails until a new one is stored.
void GtkWindowHandle::remember_press(std::optional<Press> press) {
  std::lock_guard lock(mutex_);
  press_ = press;
}

// Must run on the main loop. It shows the chooser and returns; the response handler owns the
// callback and the chooser from then on and releases both after its one call.
void GtkWindowHandle::show_chooser(DialogOptions options, std::function<void(DialogAnswer)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : nullptr, window_, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  // A C signal handler cannot hold a std::function, so it goes in as a heap pointer, deleted in
  // the handler.
  auto* callback = new std::function<void(DialogAnswer)>(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* done = static_cast<std::function<void(DialogAnswer)>*>(data);
                     // Stays without a value unless the user accepts, which is how `done` tells a
                     // cancel from a choice.
                     DialogAnswer answer;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       answer.emplace();
                       GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
                       for (GSList* u = uris; u != nullptr; u = u->next) {
                         std::string path = windows_path_of_uri(static_cast<char*>(u->data));
                         // Entries without a Windows path are left out, so an accepted dialog can
                         // still yield an empty list.
                         if (!path.empty()) answer->push_back(std::move(path));
                       }
                       g_slist_free_full(uris, g_free);
                     }
                     (*done)(std::move(answer));
                     delete done;
                     // Drops the reference that gtk_file_chooser_native_new gave; nothing below
                     // may use the dialog.
                     g_object_unref(dialog);
                   }),
                   callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace tallowbee::shell
