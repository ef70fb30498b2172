// The bodies of the window commands that pass one operation on to the calling window, and
// the application information. A failed window operation answers its own text.
#pragma once

#include <expected>

#include "tallowbee/commands/app.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/shell/app.h"
#include "tallowbee/shell/window.h"

namespace tallowbee::commands::window {

std::expected<NoValue, CommandError> window_minimize(shell::Window& window);
std::expected<NoValue, CommandError> window_toggle_maximize(shell::Window& window);
std::expected<NoValue, CommandError> window_close(shell::Window& window);
std::expected<bool, CommandError> window_is_maximized(shell::Window& window);

}  // namespace tallowbee::commands::window

namespace tallowbee::commands::app {

// The product name and version of the configuration, and whether this run is Demo Mode.
AppInfo app_info(const shell::App& app, bool demo_mode);

}  // namespace tallowbee::commands::app
