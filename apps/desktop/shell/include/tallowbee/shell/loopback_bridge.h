// A test transport: the same assets, permission check and dispatcher as the window, served
// over HTTP and one WebSocket on 127.0.0.1 so that a headless browser can drive the program.
// It exists only in the test program tallowbee-loopback, never in a shipping start.
//
// A per-run secret of 32 random bytes is printed on standard output (never on a command line)
// as part of the session address; the first load of that address spends it for an
// HttpOnly, SameSite=Strict cookie that every later request and the upgrade must carry. Host
// must be 127.0.0.1:<port> and any Origin the served origin; no CORS headers are sent.
// Messages are capped in size and an idle connection is closed. Window commands act on a
// virtual window, whose dialog answers what a test queued at /__tallowbee/test/dialog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tallowbee/shell/app.h"
#include "tallowbee/shell/dispatcher.h"
#include "tallowbee/shell/virtual_window.h"

namespace tallowbee::shell {

class LoopbackBridge {
 public:
  LoopbackBridge(App& app, CommandRouter& router, std::shared_ptr<VirtualWindow> window);
  ~LoopbackBridge();

  // Listens on an ephemeral port of 127.0.0.1 and answers the session address, which holds
  // the one-time secret.
  std::string start();
  // Serves on the calling thread until stop().
  void run();
  void stop();

 private:
  struct Server;
  std::shared_ptr<Server> server_;
};

}  // namespace tallowbee::shell
