/*
 * Runs window commands against a Window and folds each WindowResult into an expected whose
 * CommandError carries the same message. The commands that depend on the maximized state read it
 * first, so a failed read ends the call before anything changes. The app command at the end only
 * gathers context texts and the demo flag.
 */
#include "tallowbee/shell/window_commands.h"

namespace tallowbee::commands::window {
namespace {

std::expected<NoValue, CommandError> done(const shell::WindowResult<>& result) {
  if (!result) return std::unexpected(CommandError{result.error().message});
  return NoValue{};
}

}  // namespace

std::expected<NoValue, CommandError> window_minimize(shell::Window& window) {
  return done(window.minimize());
}

std::expected<NoValue, CommandError> window_toggle_maximize(shell::Window& window) {
  const auto maximized = window.is_maximized();
  if (!maximized) return std::unexpected(CommandError{maximized.error().message});
  // Exactly one of the two calls runs, chosen by the state just read.
  return done(*maximized ? window.unmaximize() : window.maximize());
}

std::expected<NoValue, CommandError> window_close(shell::Window& window) {
  return done(window.close());
}

std::expected<bool, CommandError> window_is_maximized(shell::Window& window) {
  const auto maximized = window.is_maximized();
  if (!maximized) return std::unexpected(CommandError{maximized.error().message});
  return *maximized;
}

}  // namespace tallowbee::commands::window

namespace tallowbee::commands::app {

AppInfo app_info(const shell::App& app, bool demo_mode) {
  return {app.context().product_name, app.context().version_text, demo_mode};
}

}  // namespace tallowbee::commands::app
