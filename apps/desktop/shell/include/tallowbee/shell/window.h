// The operations that commands and the shell's facilities ask of a window. The WebKitGTK
// window implements them on the GTK main loop (a call from another thread waits for the
// loop); VirtualWindow, for the loopback bridge and tests, keeps them in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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

// The system's handle of the window.
struct NativeWindowHandle {
  enum class Kind : std::uint8_t { win32, x11 } kind = Kind::x11;
  std::uint64_t value = 0;
};

class Window {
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
  // Shows the native chooser and calls `done` once, later, from any thread.
  virtual void open_dialog(DialogOptions options, std::function<void(DialogAnswer)> done) = 0;
  // The window system's id of the window, to own what a command shows on its behalf.
  virtual WindowResult<NativeWindowHandle> native_handle() = 0;
};

}  // namespace tallowbee::shell
