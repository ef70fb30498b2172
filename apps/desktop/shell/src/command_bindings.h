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

#include "command_services.h"
#include "tallowbee/backend/backend_state.h"
#include "tallowbee/backend/commands.h"
#include "tallowbee/backend/elevated_rescan_command.h"
#include "tallowbee/cleanup/basket_reveal.h"
#include "tallowbee/cleanup/deletion.h"
#include "tallowbee/commands/command_table.h"
#include "tallowbee/inspection/item_inspection_command.h"
#include "tallowbee/shell/shell_integration.h"
#include "tallowbee/shell/telemetry_services.h"
#include "tallowbee/shell/window_commands.h"
#include "tallowbee/shell/window_layout.h"
#include "tallowbee/telemetry/commands.h"
#include "tallowbee/update/commands.h"
#include "tallowbee/update/update_state.h"

namespace tallowbee::shell::bindings {

using commands::StateKind;

// The type registered for each kind of managed state; void while no type is managed.
template <StateKind K>
struct ManagedType {
  using type = void;
};

// This has to be the type that manage_backend_state registers, and the type that the bindings
// below name in their parameters.
template <>
struct ManagedType<StateKind::backend> {
  using type = backend::BackendState;
};

// The telemetry state with the shell's adapters over it.
template <>
struct ManagedType<StateKind::telemetry> {
  using type = TelemetryServices;
};

// Without this specialisation the kind would fall back to void and the update commands would be
// handed Unmanaged<StateKind::update>, which a body taking UpdateState& cannot accept.
template <>
struct ManagedType<StateKind::update> {
  using type = update::UpdateState;
};

// The window layout, the view commands' state.
template <>
struct ManagedType<StateKind::window_layout> {
  using type = WindowLayoutState;
};

// An empty placeholder with a different type for each kind, so one missing state cannot be taken
// for another.
template <StateKind K>
struct Unmanaged {};

// The calling window's native handle for the deletion, none when the window cannot give one.
inline cleanup::NativeWindow native_window_of(Window& window) {
  // The handle is asked for when the function is called, not when it is made. The window is
  // captured by reference, so the function must not be called after the window is gone.
  return [&window]() -> std::optional<std::uint64_t> {
    auto handle = window.native_handle();
    // A failed request becomes none and its error text is dropped; the caller sees only that there
    // is no handle.
    if (!handle) return std::nullopt;
    return handle->value;
  };
}

// Every lambda has a type of its own, so the body's type is a parameter here and the table is a
// tuple rather than an array.
template <class Body>
struct Binding {
  // Compared character by character with the command table's names. The view does not own its
  // text, so it has to point at something permanent, as the literals below are.
  std::string_view name;
  Body body;
};

// Deduces the lambda's type, which has no name that an entry could spell out.
template <class Body>
constexpr Binding<Body> bind(std::string_view name, Body body) {
  return {name, body};
}

// The lambdas capture nothing, which lets the whole table be a compile-time constant; whatever a
// body needs has to come in through its parameters. Their types also tell which states a command
// touches, so a new command should ask only for those it uses. The position of an entry has no
// meaning beyond the index that binding_index finds for it.
inline constexpr auto kBindings = std::tuple{
    bind("app_info",
         [](App& app, backend::BackendState& state) {
           // The demo flag is read from the back end rather than from App::demo_requested(), so
           // the page is told the mode the back end itself reports.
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
           // Decoded arguments arrive by value and belong to this call. The lambda is their last
           // user here, so it moves them on instead of copying their strings.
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
            backend::BackendState& state, TelemetryServices& telemetry) {
           // The recorder is the member of the managed state, not an adapter made in this lambda:
           // the scan keeps reporting after the command has answered, when a local object would be
           // gone.
           return commands::storage::start_scan(std::move(request), std::move(on_progress), state,
                                                telemetry.backend);
         }),
    bind("rescan_path",
         [](commands::RescanPathRequest request,
            commands::ChannelSender<commands::ScanProgress> on_progress,
            backend::BackendState& state, TelemetryServices& telemetry) {
           // A rescan outlives its command in the same way, so it too needs the managed recorder.
           return commands::storage::rescan_path(std::move(request), std::move(on_progress), state,
                                                 telemetry.backend);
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
           // A missing focus_id stays none all the way to the body. It is a plain number, so there
           // is nothing to gain from moving it.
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
         [](commands::BasketAddRequest request, backend::BackendState& state,
            TelemetryServices& telemetry) {
           // Adding to the basket is given the recorder; the get, remove and clear commands
           // receive only the back end and have nothing to report through.
           return commands::storage::add_to_cleanup_basket(std::move(request), state,
                                                           telemetry.backend);
         }),
    bind("remove_from_cleanup_basket",
         [](commands::BasketRemoveRequest request, backend::BackendState& state) {
           return commands::storage::remove_from_cleanup_basket(std::move(request), state);
         }),
    bind("clear_cleanup_basket",
         [](std::string scan_id, backend::BackendState& state) {
           return commands::storage::clear_cleanup_basket(std::move(scan_id), state);
         }),
    bind("get_item_inspection",
         [](commands::ItemRequest request, backend::BackendState& state,
            const TelemetryServices& telemetry) {
           // This adapter lives for one call only, so the body must not leave a reference to it
           // with work that goes on afterwards. Making it copies the telemetry handle, for which
           // const access to the services is enough.
           TelemetryCommandReports reports(telemetry.state);
           return commands::inspection::get_item_inspection(std::move(request), state, reports);
         }),
    bind("elevated_rescan",
         [](commands::ElevatedRescanRequest request,
            commands::ChannelSender<commands::ElevatedRescanProgress> on_progress,
            backend::BackendState& state, const TelemetryServices& telemetry) {
           // TelemetryCommandReports implements the report interfaces of both the item inspection
           // and the elevated rescan, so the same class serves here, again for the length of the
           // call.
           TelemetryCommandReports reports(telemetry.state);
           return commands::elevation::elevated_rescan(std::move(request), std::move(on_progress),
                                                       state, reports);
         }),
    // Telemetry, updates and cleanup.
    bind("telemetry_consent",
         [](backend::BackendState& state, TelemetryServices& telemetry) {
           // Consent involves the back end's demo flag and store as well as telemetry, so both
           // consent commands go through the shell's own functions. The two native telemetry
           // commands below need the telemetry state alone and call their bodies directly.
           return shell::telemetry_consent(state, telemetry.state);
         }),
    bind("set_telemetry_consent",
         [](commands::TelemetryConsentRequest request, backend::BackendState& state,
            TelemetryServices& telemetry) {
           return shell::set_telemetry_consent(request, state, telemetry.state);
         }),
    bind("native_telemetry_ready",
         [](TelemetryServices& telemetry) {
           return commands::telemetry::native_telemetry_ready(telemetry.state);
         }),
    bind("native_telemetry_state",
         [](TelemetryServices& telemetry) {
           return commands::telemetry::native_telemetry_state(telemetry.state);
         }),
    bind("update_state",
         [](update::UpdateState& state) { return commands::update::update_state(state); }),
    bind("check_for_update",
         [](commands::UpdateTrigger trigger, App& app, backend::BackendState& backend,
            update::UpdateState& state, TelemetryServices& telemetry) {
           // The updater settings are derived from the application for this call. The download and
           // install commands are handed neither the application nor these settings, so what a
           // check leaves for them has to pass through UpdateState.
           return commands::update::check_for_update(trigger, configured_updater(app), backend,
                                                     state, telemetry.update);
         }),
    bind("download_update",
         [](update::UpdateState& state, TelemetryServices& telemetry) {
           return commands::update::download_update(state, telemetry.update);
         }),
    bind("update_install_blocker",
         [](backend::BackendState& backend) {
           return commands::update::update_install_blocker(backend);
         }),
    bind("install_update",
         [](backend::BackendState& backend, update::UpdateState& state,
            TelemetryServices& telemetry) {
           return commands::update::install_update(backend, state, telemetry.update);
         }),
    bind("subscribe_update_progress",
         [](commands::ChannelSender<commands::UpdateStatus> on_progress,
            update::UpdateState& state) {
           return commands::update::subscribe_update_progress(std::move(on_progress), state);
         }),
    bind("reveal_cleanup_basket_item",
         [](std::string path, backend::BackendState& state) {
           // The reveal operation is handed over as a function, so the cleanup code can show a
           // file without depending on the shell's desktop interface.
           return commands::cleanup::reveal_cleanup_basket_item(std::move(path), state,
                                                                reveal_in_explorer);
         }),
    bind("validate_cleanup_plan",
         [](std::string scan_id, commands::ChannelSender<commands::CleanupProgress> on_progress,
            backend::BackendState& state) {
           return commands::cleanup::validate_cleanup_plan(std::move(scan_id),
                                                           std::move(on_progress), state);
         }),
    bind("move_to_recycle_bin",
         [](commands::DeletionRequest request,
            commands::ChannelSender<commands::CleanupProgress> on_progress, Window& window,
            backend::BackendState& state, TelemetryServices& telemetry) {
           // The reporter is local and the window function holds a reference, so the deletion must
           // be finished with both before the body returns.
           DeletionReporter reporter(telemetry.state);
           return commands::cleanup::move_to_recycle_bin(std::move(request), std::move(on_progress),
                                                         native_window_of(window), state,
                                                         reporter);
         }),
    bind("permanently_delete",
         [](commands::DeletionRequest request,
            commands::ChannelSender<commands::CleanupProgress> on_progress, Window& window,
            backend::BackendState& state, TelemetryServices& telemetry) {
           DeletionReporter reporter(telemetry.state);
           // Takes the same parameters with the same lifetimes as move_to_recycle_bin; a change to
           // how the reporter or the window is passed belongs in both.
           return commands::cleanup::permanently_delete(std::move(request), std::move(on_progress),
                                                        native_window_of(window), state, reporter);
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
           // The layout state has to be the managed one. A state made for each call would start
           // with a generation counter of its own and could not stop the animation of an earlier
           // request.
           return commands::window::window_apply_view_layout(w, layout, view, animate, home_height);
         }),
    bind("open_item",
         [](commands::ItemRequest request, backend::BackendState& state) {
           // The desktop commands take their request or target by const reference, so here nothing
           // is moved.
           return commands::shell_integration::open_item(request, state);
         }),
    bind("reveal_item",
         [](commands::ItemRequest request, backend::BackendState& state) {
           return commands::shell_integration::reveal_item(request, state);
         }),
    bind("show_item_properties",
         [](commands::ItemRequest request, Window& w, backend::BackendState& state) {
           // The window goes along so that the Properties can be given an owner; opening or
           // revealing an item needs none.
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
           // The section alone selects the page from a fixed table, so this command asks for no
           // state.
           return commands::shell_integration::open_windows_settings(section);
         }),
    bind("open_demo_mode", [] { return commands::shell_integration::open_demo_mode(); }),
    bind("open_privacy_page", [] { return commands::shell_integration::open_privacy_page(); }),
    bind("open_download_page", [] { return commands::shell_integration::open_download_page(); }),
};

// The largest size_t can never be a position in the tuple, so it marks a command that has no
// entry.
inline constexpr std::size_t kUnbound = std::numeric_limits<std::size_t>::max();

// Only ever evaluated at compile time (its callers hold it in a constexpr); not consteval,
// which clang 16 refuses inside the dispatcher's generic lambdas.
constexpr std::size_t binding_index(std::string_view name) {
  // Starts as unbound and is overwritten on a match, so an unknown name falls through to kUnbound.
  // "app_info" gives 0, "list_drives" 1 and "list_pinned_folders" 2.
  std::size_t found = kUnbound;
  std::size_t index = 0;
  // The entries differ in type, so a fold visits them instead of a loop. The comma operator fixes
  // the order: each name is compared before the index moves on. The walk does not stop at a match,
  // so of two entries with the same name the later one would be found.
  std::apply([&](const auto&... b) { ((found = b.name == name ? index : found, ++index), ...); },
             kBindings);
  return found;
}

// The opposite lookup to binding_index: it searches the command table for a binding's name and
// answers only whether it is there.
constexpr bool names_a_command(std::string_view name) {
  bool found = false;
  commands::for_each_command([&](const auto& c) { found = found || c.name == name; });
  return found;
}

// Catches a misspelt entry at compile time. A binding called "list_drive" would otherwise be
// passed over in silence, and "list_drives" would answer that it is not available yet. The check
// runs in one direction: a command of the table without a binding is allowed and does not make it
// false.
consteval bool every_binding_names_a_command() {
  bool all = true;
  std::apply([&](const auto&... b) { ((all = all && names_a_command(b.name)), ...); },
             kBindings);
  return all;
}

}  // namespace tallowbee::shell::bindings
