// The operations that commands and the shell's facilities ask of a window. The WebKitGTK
// window implements them on the GTK main loop (a call from another thread waits for the
// loop); VirtualWindow, for the loopback bridge and tests, keeps them in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowbee::shell {

struct WindowError {
  std::string message;  // the window operation's own text
  friend bool operator==(const WindowError&, const WindowError&) = default;
};

template <class T = void>
using WindowResult = std::expected<T, WindowError>;

// What the page's folder or file chooser asks for.
struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
};

// The chosen paths in Windows form, or none when the user cancelled.
using DialogAnswer = std::optional<std::vector<std::string>>;

// The window's pixels as the system reports them.
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// The usable part of a monitor (without panels and docks), physical, and its scale factor.
struct MonitorWorkArea {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// The system's handle of the window; only a Win32 handle lets the layout place the window
// directly, which no window of this host has.
struct NativeWindowHandle {
  enum class Kind : std::uint8_t { win32, x11 } kind = Kind::x11;
  std::uint64_t value = 0;
};

// Held by shared pointer, so that work that outlives a command (a layout animation) can keep
// its own reference.
class Window : public std::enable_shared_from_this<Window> {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;

  virtual WindowResult<bool> is_maximized() = 0;
  virtual WindowResult<> maximize() = 0;
  virtual WindowResult<> unmaximize() = 0;
  virtual WindowResult<> minimize() = 0;
  // As the system's close button would; closing the only window ends the program.
  virtual WindowResult<> close() = 0;
  // Starts a window move driven by the pointer button that is held down now.
  virtual WindowResult<> start_dragging() = 0;

  // The view layout's operations. Sizes are the inner (client) area, positions the outer
  // top-left corner; the setters take logical units.
  virtual WindowResult<> set_resizable(bool resizable) = 0;
  virtual WindowResult<> set_maximizable(bool maximizable) = 0;
  virtual WindowResult<> set_min_size(double width, double height) = 0;
  virtual WindowResult<double> scale_factor() = 0;
  virtual WindowResult<PhysicalSize> inner_size() = 0;
  virtual WindowResult<PhysicalSize> outer_size() = 0;
  virtual WindowResult<PhysicalPosition> outer_position() = 0;
  virtual WindowResult<std::optional<MonitorWorkArea>> current_monitor() = 0;
  virtual WindowResult<NativeWindowHandle> native_handle() = 0;
  virtual WindowResult<> set_position(double x, double y) = 0;
  virtual WindowResult<> set_size(double width, double height) = 0;
  // Waits for the compositor's next frame; fails where there is none to wait for.
  virtual WindowResult<> wait_for_frame() = 0;

  // Shows the native chooser and calls `done` once, later, from any thread.
  virtual void open_dialog(DialogOptions options, std::function<void(DialogAnswer)> done) = 0;
};

}  // namespace tallowbee::shell
