// The test program that serves the shell over the loopback bridge instead of a window:
// the real set-up, permissions and dispatcher, for a headless browser. Prints one line,
// "loopback: <session address>", then serves until killed.
//
//   tallowbee-loopback [--fixture-page]
#include <cstdio>
#include <cstring>

#include "tallowbee/shell/assets.h"
#include "tallowbee/shell/loopback_bridge.h"
#include "tallowbee/shell/run.h"

int main(int argc, char** argv) {
  using namespace tallowbee::shell;
  const auto started = std::chrono::steady_clock::now();
  bool fixture = false;
  for (int i = 1; i < argc; ++i) fixture = fixture || std::strcmp(argv[i], "--fixture-page") == 0;
  CommandRegistry registry = build_command_registry();
  auto context = build_app_context(fixture ? fixture_assets() : page_assets());
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 context.error().message.c_str());
    return kStartupFailureExit;
  }
  App app(*context, std::vector<std::string>(argv, argv + argc));
  CommandRouter router(app);
  LoopbackBridge bridge(app, router, std::make_shared<VirtualWindow>(context->window.label));
  const std::string address = bridge.start();
  setup_app(app, std::move(registry), started);
  std::printf("loopback: %s\n", address.c_str());
  std::fflush(stdout);
  bridge.run();
  return 0;
}
