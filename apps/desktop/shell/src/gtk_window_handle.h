// The program's GTK window as commands and facilities see it (the Window operations): every
// call runs on the GTK main loop, and one from another thread waits for it. It keeps what GTK
// cannot tell back (resizable, maximizable, the minimum size, the size last given) so that a
// window that is not resizable stays at the size the view layout gave it, and it remembers
// the primary button press that a window move starts from.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tallowbee/shell/app_context.h"
#include "tallowbee/shell/window.h"

namespace tallowbee::shell {

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(GtkWindow* window, std::string label, const WindowRecord& record);

  std::string_view label() const override { return label_; }
  WindowResult<bool> is_maximized() override;
  WindowResult<> maximize() override;
  WindowResult<> unmaximize() override;
  WindowResult<> minimize() override;
  WindowResult<> close() override;
  WindowResult<> start_dragging() override;
  void open_dialog(DialogOptions options, std::function<void(DialogAnswer)> done) override;

  WindowResult<> set_resizable(bool resizable) override;
  WindowResult<> set_maximizable(bool maximizable) override;
  WindowResult<> set_min_size(double width, double height) override;
  WindowResult<double> scale_factor() override;
  WindowResult<PhysicalSize> inner_size() override;
  // The window has no decorations of its own, so its outer size is its inner size.
  WindowResult<PhysicalSize> outer_size() override { return inner_size(); }
  WindowResult<PhysicalPosition> outer_position() override;
  WindowResult<std::optional<MonitorWorkArea>> current_monitor() override;
  WindowResult<NativeWindowHandle> native_handle() override;
  WindowResult<> set_position(double x, double y) override;
  WindowResult<> set_size(double width, double height) override;
  // The window's frame clock: the next frame it paints, or a failure after a while when
  // nothing draws.
  WindowResult<> wait_for_frame() override;

  // GTK holds a window that is not resizable at its minimum size: such a window keeps the
  // size it was last given as both its minimum and its maximum, and takes the view's
  // minimum once it is resizable again.
  void apply_size_hints();
  // Called once the window is realized, and after each change of the flag.
  void apply_functions();

  struct Press {
    guint button;
    double root_x, root_y;
    guint32 time;
  };
  void remember_press(std::optional<Press> press);

 private:
  template <class F>
  WindowResult<> act(F f);

  void show_chooser(DialogOptions options, std::function<void(DialogAnswer)> done);

  GtkWindow* window_;
  std::string label_;
  bool resizable_ = false;
  bool maximizable_ = false;
  gint min_width_ = 0, min_height_ = 0;
  gint fixed_width_ = 0, fixed_height_ = 0;  // the size last given, 0 before any
  std::mutex mutex_;
  std::optional<Press> press_;
};

}  // namespace tallowbee::shell
