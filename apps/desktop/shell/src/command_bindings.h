// Which body each command of the table calls: one entry per bound command, name -> body. A
// body receives the command's parameters in the table's order: the application handle, the
// calling window, each managed state by reference, each decoded wire argument, and a
// ChannelSender for a channel. A state whose type is not managed in this build arrives as
// Unmanaged<kind>. A command without an entry answers "Command <name> is not available yet"
// once its arguments have decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "tallowbee/backend/backend_state.h"
#include "tallowbee/backend/commands.h"
#include "tallowbee/backend/telemetry_recorder.h"
#include "tallowbee/commands/command_table.h"
#include "tallowbee/shell/shell_integration.h"
#include "tallowbee/shell/window_commands.h"
#include "tallowbee/shell/window_layout.h"

namespace tallowbee::shell::bindings {

using commands::StateKind;

// The type registered for each kind of managed state; void while no type is managed.
template <StateKind K>
struct ManagedType {
  using type = void;
};

template <>
struct ManagedType<StateKind::backend> {
  using type = backend::BackendState;
};

// The window layout, the view commands' state.
template <>
struct ManagedType<StateKind::window_layout> {
  using type = WindowLayoutState;
};

template <StateKind K>
struct Unmanaged {};

// Until the telemetry state is managed, the bodies that report to it report nowhere.
inline backend::TelemetryRecorder& recorder(Unmanaged<StateKind::telemetry>) {
  static backend::NoopTelemetryRecorder nowhere;
  return nowhere;
}
inline backend::TelemetryRecorder& recorder(backend::TelemetryRecorder& telemetry) {
  return telemetry;
}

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
         [](App& app, backend::BackendState& state) {
           return commands::app::app_info(app, state.demo_mode());
         }),
    bind("list_drives",
         [](backend::BackendState& state) { return commands::storage::list_drives(state); }),
    bind("list_pinned_folders",
         [](backend::BackendState& state) {
           return commands::overview::list_pinned_folders(state);
         }),
    bind("pin_folder",
         [](commands::PinFolderRequest request, backend::BackendState& state) {
           return commands::overview::pin_folder(std::move(request), state);
         }),
    bind("unpin_folder",
         [](std::uint64_t pin_id, backend::BackendState& state) {
           return commands::overview::unpin_folder(pin_id, state);
         }),
    bind("forget_results",
         [](commands::SourceRef target, backend::BackendState& state) {
           return commands::overview::forget_results(std::move(target), state);
         }),
    bind("start_scan",
         [](commands::StartScanRequest request,
            commands::ChannelSender<commands::ScanProgress> on_progress,
            backend::BackendState& state, auto&& telemetry) {
           return commands::storage::start_scan(std::move(request), std::move(on_progress), state,
                                                recorder(telemetry));
         }),
    bind("rescan_path",
         [](commands::RescanPathRequest request,
            commands::ChannelSender<commands::ScanProgress> on_progress,
            backend::BackendState& state, auto&& telemetry) {
           return commands::storage::rescan_path(std::move(request), std::move(on_progress),
                                                 state, recorder(telemetry));
         }),
    bind("list_scans",
         [](backend::BackendState& state) { return commands::storage::list_scans(state); }),
    bind("subscribe_scan_progress",
         [](std::string scan_id, commands::ChannelSender<commands::ScanProgress> on_progress,
            backend::BackendState& state) {
           return commands::storage::subscribe_scan_progress(std::move(scan_id),
                                                             std::move(on_progress), state);
         }),
    bind("cancel_scan",
         [](std::string scan_id, backend::BackendState& state) {
           return commands::storage::cancel_scan(std::move(scan_id), state);
         }),
    bind("get_scan_result",
         [](std::string scan_id, std::optional<std::uint64_t> focus_id,
            backend::BackendState& state) {
           return commands::storage::get_scan_result(std::move(scan_id), focus_id, state);
         }),
    bind("get_folder_children",
         [](commands::FolderChildrenRequest request, backend::BackendState& state) {
           return commands::storage::get_folder_children(std::move(request), state);
         }),
    bind("get_cleanup_basket",
         [](std::string scan_id, backend::BackendState& state) {
           return commands::storage::get_cleanup_basket(std::move(scan_id), state);
         }),
    bind("add_to_cleanup_basket",
         [](commands::BasketAddRequest request, backend::BackendState& state, auto&& telemetry) {
           return commands::storage::add_to_cleanup_basket(std::move(request), state,
                                                           recorder(telemetry));
         }),
    bind("remove_from_cleanup_basket",
         [](commands::BasketRemoveRequest request, backend::BackendState& state) {
           return commands::storage::remove_from_cleanup_basket(std::move(request), state);
         }),
    bind("clear_cleanup_basket",
         [](std::string scan_id, backend::BackendState& state) {
           return commands::storage::clear_cleanup_basket(std::move(scan_id), state);
         }),
    bind("window_minimize", [](Window& w) { return commands::window::window_minimize(w); }),
    bind("window_toggle_maximize",
         [](Window& w) { return commands::window::window_toggle_maximize(w); }),
    bind("window_close", [](Window& w) { return commands::window::window_close(w); }),
    bind("window_is_maximized",
         [](Window& w) { return commands::window::window_is_maximized(w); }),
    // The view layout, the desktop hand-overs, the demo instance and the external pages.
    bind("window_apply_view_layout",
         [](Window& w, WindowLayoutState& layout, commands::WindowView view, bool animate,
            std::optional<double> home_height) {
           return commands::window::window_apply_view_layout(w, layout, view, animate, home_height);
         }),
    bind("open_item",
         [](commands::ItemRequest request, backend::BackendState& state) {
           return commands::shell_integration::open_item(request, state);
         }),
    bind("reveal_item",
         [](commands::ItemRequest request, backend::BackendState& state) {
           return commands::shell_integration::reveal_item(request, state);
         }),
    bind("show_item_properties",
         [](commands::ItemRequest request, Window& w, backend::BackendState& state) {
           return commands::shell_integration::show_item_properties(request, w, state);
         }),
    bind("open_in_file_explorer",
         [](commands::SourceRef target, backend::BackendState& state) {
           return commands::shell_integration::open_in_file_explorer(target, state);
         }),
    bind("show_properties",
         [](commands::SourceRef target, Window& w, backend::BackendState& state) {
           return commands::shell_integration::show_properties(target, w, state);
         }),
    bind("open_windows_settings",
         [](commands::SettingsSection section) {
           return commands::shell_integration::open_windows_settings(section);
         }),
    bind("open_demo_mode", [] { return commands::shell_integration::open_demo_mode(); }),
    bind("open_privacy_page", [] { return commands::shell_integration::open_privacy_page(); }),
    bind("open_download_page", [] { return commands::shell_integration::open_download_page(); }),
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
