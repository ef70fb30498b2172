// Which body each command of the table calls: one entry per bound command, name -> body. A
// body receives the command's parameters in the table's order: the application handle, the
// calling window, each managed state by reference, each decoded wire argument, and a
// ChannelSender for a channel. A state whose type is not managed in this build arrives as
// Unmanaged<kind>. A command without an entry answers "Command <name> is not available yet"
// once its arguments have decoded.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>
#include <tuple>

#include "tallowbee/commands/command_table.h"
#include "tallowbee/shell/window_commands.h"

namespace tallowbee::shell::bindings {

using commands::StateKind;

// The type registered for each kind of managed state; void while no type is managed.
template <StateKind K>
struct ManagedType {
  using type = void;
};

template <StateKind K>
struct Unmanaged {};

template <class Body>
struct Binding {
  std::string_view name;
  Body body;
};

template <class Body>
constexpr Binding<Body> bind(std::string_view name, Body body) {
  return {name, body};
}

inline constexpr auto kBindings = std::tuple{
    bind("app_info",
         [](App& app, Unmanaged<StateKind::backend>) {
           return commands::app::app_info(app, app.demo_requested());
         }),
    bind("window_minimize", [](Window& w) { return commands::window::window_minimize(w); }),
    bind("window_toggle_maximize",
         [](Window& w) { return commands::window::window_toggle_maximize(w); }),
    bind("window_close", [](Window& w) { return commands::window::window_close(w); }),
    bind("window_is_maximized",
         [](Window& w) { return commands::window::window_is_maximized(w); }),
};

inline constexpr std::size_t kUnbound = std::numeric_limits<std::size_t>::max();

consteval std::size_t binding_index(std::string_view name) {
  std::size_t found = kUnbound;
  std::size_t index = 0;
  std::apply([&](const auto&... b) { ((found = b.name == name ? index : found, ++index), ...); },
             kBindings);
  return found;
}

constexpr bool names_a_command(std::string_view name) {
  bool found = false;
  commands::for_each_command([&](const auto& c) { found = found || c.name == name; });
  return found;
}

consteval bool every_binding_names_a_command() {
  bool all = true;
  std::apply([&](const auto&... b) { ((all = all && names_a_command(b.name)), ...); },
             kBindings);
  return all;
}

}  // namespace tallowbee::shell::bindings
