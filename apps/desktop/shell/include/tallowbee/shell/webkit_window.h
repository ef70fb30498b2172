// The program's window: a frameless GTK 3 window holding a WebKitGTK web view that shows the
// embedded page from the "tallowbee" scheme (registered secure and CORS-enabled), with
// persistent local storage. Script messages with replies carry the page's invocations; every
// message's page origin and window label are checked again by the router. Top-level
// navigation away from the page is blocked (a plain web link opens in the default browser as
// the link rules allow), channel messages and events reach the page in order, files dropped
// on the window and the window's size changes arrive as events, and the folder chooser is
// the native one. The window and the view show the page's background from the start, and on a
// machine without a graphics processor the view paints on the processor instead of through a
// software OpenGL. Runs on the GTK main thread; window calls from other threads wait for it.
#pragma once

#include <memory>
#include <string>

#include "tallowbee/shell/app.h"
#include "tallowbee/shell/dispatcher.h"

struct _WebKitWebView;

namespace tallowbee::shell {

// The page's origin in the window.
inline constexpr std::string_view kAppOrigin = "tallowbee://localhost";

// Opens the display; false when there is none.
bool open_display(int* argc, char*** argv);

class WebKitWindowShell {
 public:
  WebKitWindowShell(App& app, CommandRouter& router, std::string initialisation_script);
  ~WebKitWindowShell();
  WebKitWindowShell(const WebKitWindowShell&) = delete;
  WebKitWindowShell& operator=(const WebKitWindowShell&) = delete;

  // Creates the window of the configuration's record and starts loading the page.
  void create_main_window();
  // Runs the GTK main loop until the window closes.
  void run_until_closed();

  _WebKitWebView* web_view() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The header of an HTML document that the window served last, for tests.
std::string last_document_policy();

}  // namespace tallowbee::shell
