// The fixed table of the 47 commands that the page may call, in registration order, declared
// once. Each entry holds the command's name, its result (plain or fallible), where it runs
// (in the dispatcher or as a runtime task), its asynchronous flag, its description text and
// all its declared parameters in order: the wire arguments with their types, the progress
// channel with its payload, and the parameters that the shell supplies itself. The argument
// decoder, the dispatcher's routes and the type descriptions are all read from this table.
//
//   bool known = with_command("start_scan", [](const auto& command) { ... });
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tallowbee/commands/app.h"
#include "tallowbee/commands/channel.h"
#include "tallowbee/commands/cleanup.h"
#include "tallowbee/commands/elevation.h"
#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/commands/guidance.h"
#include "tallowbee/commands/inspection.h"
#include "tallowbee/commands/item_request.h"
#include "tallowbee/commands/overview.h"
#include "tallowbee/commands/results.h"
#include "tallowbee/commands/scan.h"
#include "tallowbee/commands/telemetry.h"
#include "tallowbee/commands/update.h"
#include "tallowbee/commands/window.h"

namespace tallowbee::commands {

// Where the body runs: synchronously inside the dispatcher, or as a task on the runtime.
enum class Route : std::uint8_t { dispatcher, runtime };

// The result of a command that always answers its value.
template <class T>
struct Plain {
  using value_type = T;
  // Outcome reads this flag and makes the body's return type the bare value, so a Plain body has
  // no way to hand back a CommandError. Argument decoding is a separate step:
  // subscribe_update_progress is Plain, yet a malformed channel handle still ends its call with an
  // error text.
  static constexpr bool fallible = false;
};

// The result of a command that answers its value or a CommandError.
template <class T>
struct Fallible {
  using value_type = T;
  // Turns the body's return type into std::expected<T, CommandError> through Outcome. A command
  // with nothing to answer on success still needs a T, which is why the table uses
  // Fallible<NoValue>.
  static constexpr bool fallible = true;
};

// A wire argument: decoded from the call's argument object under the camelCase form of its
// declared (snake_case) name. std::optional<T> marks the optional arguments.
template <class T>
struct WireArg {
  using value_type = T;
  // A view, not a copy: the text must outlive the table entry. The table passes string literals,
  // which last for the whole program. decode_parameter turns this name into the key with wire_key,
  // so it is written in snake case here.
  std::string_view name;
};

// The progress channel argument, carrying payloads of type P.
template <class P>
struct ChannelArg {
  using value_type = Channel<P>;
  // The page sends a string handle under this key, not an object. decode_parameter recognizes the
  // Channel value type, parses the id out of the handle and builds the channel from that id.
  std::string_view name;
};

// Tells apart the states that a StateParam can ask for. All of them share one parameter type, so
// the choice is a value in the table and not part of the command's type.
enum class StateKind : std::uint8_t { backend, update, window_layout, telemetry };

// A managed state that the shell supplies; its name appears only in the message for a
// state that was never registered.
struct StateParam {
  // Selects the state; two parameters with the same kind mean the same state even when their names
  // differ, as backend_state and backend below do.
  StateKind kind;
  std::string_view name;
};
// Empty tag types: the type alone says what is wanted, so there is nothing to store. Neither
// counts as a wire parameter, so neither takes a slot among the decoded arguments.
struct AppParam {};     // the application handle
struct WindowParam {};  // the window that made the call

// The default covers StateParam, AppParam and WindowParam, which decode_arguments then passes
// over. A new kind of wire parameter needs a specialization here and one of decoded_of as well;
// with only one of them, the slots counted by wire_slot no longer match the decoded tuple.
template <class P>
inline constexpr bool kIsWireParam = false;
template <class T>
inline constexpr bool kIsWireParam<WireArg<T>> = true;
template <class P>
inline constexpr bool kIsWireParam<ChannelArg<P>> = true;

// The result and parameter types are template arguments, so entries generally differ in type. That
// is why the table is a tuple and not an array, and why code that visits it takes each command as
// a generic argument.
template <class Result, class... Params>
struct Command {
  using result = Result;
  using params_type = std::tuple<Params...>;

  // Compared byte for byte by with_command and repeated in the decoder's failure texts, so
  // changing it changes what the page must send and what it may receive.
  std::string_view name;
  // Independent of the flag below: list_drives runs on the runtime but is declared synchronous. No
  // entry in the table combines the dispatcher with the asynchronous flag.
  Route route;
  bool asynchronous;
  std::string_view doc;  // lines joined by line feeds, each starting with its blank
  // Holds wire and shell-supplied parameters together in declared order. The index that
  // decode_parameter takes is a position in this tuple, not among the wire arguments alone.
  std::tuple<Params...> params;
};

// Only Result is written out at the call; Params are deduced. Taking them by value drops the const
// of the shared constants and leaves bare types such as StateParam, which the specializations of
// kIsWireParam and decoded_of need in order to match.
template <class Result, class... Params>
constexpr Command<Result, Params...> command(std::string_view name, Route route, bool asynchronous,
                                             std::string_view doc, Params... params) {
  // Aggregate initialization fills the members by position, so this list must keep the order in
  // which Command declares them.
  return {name, route, asynchronous, doc, std::tuple<Params...>{params...}};
}

// The decoded wire arguments of a command, in declaration order.
namespace detail {
// Parameters that the shell supplies map to an empty tuple, so they vanish when the pieces are
// joined below.
template <class P>
struct decoded_of {
  using type = std::tuple<>;
};
// A one-element tuple, so that joining keeps T whole even if T were itself a tuple.
template <class T>
struct decoded_of<WireArg<T>> {
  using type = std::tuple<T>;
};
template <class P>
struct decoded_of<ChannelArg<P>> {
  using type = std::tuple<Channel<P>>;
};
// Declared without a body: anything but a std::tuple of parameters fails to compile.
template <class Params>
struct wire_arguments;
// Joins the pieces in order, inside decltype, so nothing is constructed. For get_scan_result the
// pieces are tuple<string>, tuple<optional<uint64_t>> and tuple<>, giving tuple<string,
// optional<uint64_t>>. A command without parameters gets tuple<>.
template <class... Ps>
struct wire_arguments<std::tuple<Ps...>> {
  using type = decltype(std::tuple_cat(std::declval<typename decoded_of<Ps>::type>()...));
};
}  // namespace detail

// Slots count wire parameters only. In window_apply_view_layout, view, animate and home_height
// stand at positions 2, 3 and 4 but fill slots 0, 1 and 2. decode_arguments starts from a
// value-initialized tuple, so each decoded type must be default constructible.
template <class Cmd>
using WireArguments = typename detail::wire_arguments<typename Cmd::params_type>::type;

// What a command's body answers: the value, or for a fallible command the value or its error.
template <class Cmd>
using Outcome = std::conditional_t<Cmd::result::fallible,
                                   std::expected<typename Cmd::result::value_type, CommandError>,
                                   typename Cmd::result::value_type>;

// The wire key of a declared parameter name: its lower camel case form (`scan_id` -> `scanId`).
std::string wire_key(std::string_view declared_name);

// Shorthands for the table below.
namespace params {
// T cannot be deduced from the name and must be given. It also decides what absence means:
// focus_id, an optional, may be missing or null, while a missing scan_id fails the call.
template <class T>
constexpr WireArg<T> arg(std::string_view name) {
  return {name};
}
// The name is fixed, so the page always uses the key onProgress. Two channels in one command would
// both read that same member.
template <class P>
constexpr ChannelArg<P> on_progress() {
  return {"on_progress"};
}
inline constexpr StateParam backend_state{StateKind::backend, "state"};
inline constexpr StateParam update_state{StateKind::update, "state"};
inline constexpr StateParam layout_state{StateKind::window_layout, "state"};
inline constexpr StateParam telemetry{StateKind::telemetry, "telemetry"};
// Same kind as backend_state under another declared name; the name shows up only if the state was
// never registered.
inline constexpr StateParam backend{StateKind::backend, "backend"};
inline constexpr AppParam app{};
inline constexpr WindowParam window{};
}  // namespace params

namespace docs {
// Adjacent literals join into one text. A line feed stands between lines but not after the last
// one, and the leading blank belongs to the text.
inline constexpr std::string_view kNativeTelemetryReady =
    " Completes the native analytics hand-over once the consented web-view adapter has started\n"
    " and subscribed to the signals that the back end owns.";
inline constexpr std::string_view kNativeTelemetryState =
    " Sanitized counters used by packaged acceptance. No event payload, local\n"
    " content, identifier, or vendor state crosses this boundary.";
inline constexpr std::string_view kOpenDemoMode =
    " Opens a second Tallowbee in Demo Mode beside this one. The new\n"
    " process carries the Demo badge and keeps everything in memory; this process\n"
    " stays open, so closing the demo window brings the user back to their real\n"
    " Drives without a relaunch.";
inline constexpr std::string_view kPinFolder =
    " Pins a folder chosen by the user. The backend decides whether the path is a\n"
    " folder it knows (Demo Mode: inside the demo trees; real mode: on disk). Drive\n"
    " roots are refused: they are already on the overview.";
inline constexpr std::string_view kForgetResults =
    " Forget results: drops the source's in-memory Scans and its persisted metadata.\n"
    " Pins, preferences, and basket items stay.";
inline constexpr std::string_view kShowProperties =
    " Shows the Windows Properties sheet on the Shell integration's dedicated STA thread.";
inline constexpr std::string_view kStartScan =
    " Starts a Scan of a Drive or a Pinned Folder. Progress streams over the channel;\n"
    " once the Scan completes, its metadata is recorded for the Drive Overview.";
inline constexpr std::string_view kListScans =
    " Every Scan this app session knows (running or finished), oldest first, so the\n"
    " Drive Overview can show Scanning rows and lead back into live or finished Scans.";
inline constexpr std::string_view kSubscribeScanProgress =
    " Points a Scan's progress stream at a fresh channel and returns the latest snapshot.\n"
    " Scans are owned by the backend, so a web view that was remounted or navigated\n"
    " calls this to subscribe again instead of starting a new Scan.";
inline constexpr std::string_view kOpenWindowsSettings =
    " Opens a Windows Settings page. The section enum is the allowlist: no path or\n"
    " URI from the webview reaches the shell.";
inline constexpr std::string_view kWindowToggleMaximize =
    " Maximizes the window, or restores it when it is already maximized.";
inline constexpr std::string_view kWindowApplyViewLayout =
    " Applies a view's window layout: resizability, maximizability, and the\n"
    " per-view size. Home follows its measured content height. The resize is\n"
    " animated over `window_layout::ANIMATION_MS` unless `animate` is false.";
}  // namespace docs

// Built by a lambda that is called at once, which keeps the shorthands out of the namespace. Being
// constexpr, the table is complete at compile time and needs no start-up order, but every
// parameter must be usable in a constant expression.
inline constexpr auto kCommandTable = [] {
  using namespace params;
  constexpr auto D = Route::dispatcher;
  constexpr auto R = Route::runtime;
  // Named so that the bare bool in each entry can be read without looking up the factory's
  // signature.
  constexpr bool kAsync = true;
  constexpr bool kSync = false;
  using Text = std::string;
  using U64 = std::uint64_t;
  // The order of entries is the order in which for_each_command visits them, so moving one changes
  // what every reader of the table sees.
  return std::tuple{
      command<Plain<AppInfo>>("app_info", D, kSync, "", app, backend_state),
      command<Fallible<TelemetryConsentState>>("telemetry_consent", D, kSync, "", backend_state,
                                               telemetry),
      command<Fallible<TelemetryConsentState>>("set_telemetry_consent", D, kSync, "",
                                               arg<TelemetryConsentRequest>("request"),
                                               backend_state, telemetry),
      command<Fallible<bool>>("native_telemetry_ready", D, kSync, docs::kNativeTelemetryReady,
                              telemetry),
      command<Fallible<NativeTelemetrySnapshot>>("native_telemetry_state", D, kSync,
                                                 docs::kNativeTelemetryState, telemetry),
      command<Fallible<NoValue>>("open_privacy_page", R, kAsync, ""),
      command<Fallible<NoValue>>("open_download_page", R, kAsync, ""),
      command<Fallible<NoValue>>("open_demo_mode", R, kAsync, docs::kOpenDemoMode),
      command<Fallible<ElevatedRescanResult>>(
          "elevated_rescan", R, kAsync, "", arg<ElevatedRescanRequest>("request"),
          on_progress<ElevatedRescanProgress>(), backend_state, telemetry),
      command<Fallible<ItemInspection>>("get_item_inspection", R, kAsync, "",
                                        arg<ItemRequest>("request"), backend_state, telemetry),
      command<Fallible<NoValue>>("open_item", R, kAsync, "", arg<ItemRequest>("request"),
                                 backend_state),
      command<Fallible<NoValue>>("reveal_item", R, kAsync, "", arg<ItemRequest>("request"),
                                 backend_state),
      command<Fallible<NoValue>>("show_item_properties", R, kAsync, "",
                                 arg<ItemRequest>("request"), window, backend_state),
      command<Fallible<std::vector<DriveSummary>>>("list_drives", R, kSync, "", backend_state),
      command<Fallible<std::vector<PinnedFolderSummary>>>("list_pinned_folders", R, kSync, "",
                                                          backend_state),
      command<Fallible<PinnedFolderSummary>>("pin_folder", R, kSync, docs::kPinFolder,
                                             arg<PinFolderRequest>("request"), backend_state),
      command<Fallible<NoValue>>("unpin_folder", D, kSync, "", arg<U64>("pin_id"), backend_state),
      command<Fallible<NoValue>>("forget_results", D, kSync, docs::kForgetResults,
                                 arg<SourceRef>("target"), backend_state),
      command<Fallible<NoValue>>("open_in_file_explorer", R, kAsync, "", arg<SourceRef>("target"),
                                 backend_state),
      command<Fallible<NoValue>>("show_properties", R, kAsync, docs::kShowProperties,
                                 arg<SourceRef>("target"), window, backend_state),
      command<Fallible<StartScanResponse>>("start_scan", R, kSync, docs::kStartScan,
                                           arg<StartScanRequest>("request"),
                                           on_progress<ScanProgress>(), backend_state, telemetry),
      command<Fallible<StartScanResponse>>("rescan_path", R, kSync, "",
                                           arg<RescanPathRequest>("request"),
                                           on_progress<ScanProgress>(), backend_state, telemetry),
      command<Fallible<std::vector<ScanListing>>>("list_scans", D, kSync, docs::kListScans,
                                                  backend_state),
      command<Fallible<ScanProgress>>("subscribe_scan_progress", D, kSync,
                                      docs::kSubscribeScanProgress, arg<Text>("scan_id"),
                                      on_progress<ScanProgress>(), backend_state),
      command<Fallible<bool>>("cancel_scan", D, kSync, "", arg<Text>("scan_id"), backend_state),
      command<Fallible<ScanResult>>("get_scan_result", R, kSync, "", arg<Text>("scan_id"),
                                    arg<std::optional<U64>>("focus_id"), backend_state),
      command<Fallible<FolderChildrenPage>>("get_folder_children", R, kSync, "",
                                            arg<FolderChildrenRequest>("request"), backend_state),
      command<Plain<UpdateStatus>>("update_state", D, kSync, "", update_state),
      command<Fallible<UpdateStatus>>("check_for_update", R, kAsync, "",
                                      arg<UpdateTrigger>("trigger"), app, backend, update_state,
                                      telemetry),
      command<Fallible<UpdateStatus>>("download_update", R, kAsync, "", update_state, telemetry),
      command<Plain<std::optional<Text>>>("update_install_blocker", D, kSync, "", backend),
      command<Fallible<NoValue>>("install_update", R, kAsync, "", backend, update_state,
                                 telemetry),
      command<Plain<UpdateStatus>>("subscribe_update_progress", D, kSync, "",
                                   on_progress<UpdateStatus>(), update_state),
      command<Fallible<CleanupBasket>>("get_cleanup_basket", R, kSync, "", arg<Text>("scan_id"),
                                       backend_state),
      command<Fallible<BasketUpdate>>("add_to_cleanup_basket", D, kSync, "",
                                      arg<BasketAddRequest>("request"), backend_state, telemetry),
      command<Fallible<CleanupBasket>>("remove_from_cleanup_basket", D, kSync, "",
                                       arg<BasketRemoveRequest>("request"), backend_state),
      command<Fallible<CleanupBasket>>("clear_cleanup_basket", D, kSync, "", arg<Text>("scan_id"),
                                       backend_state),
      command<Fallible<NoValue>>("reveal_cleanup_basket_item", R, kAsync, "", arg<Text>("path"),
                                 backend_state),
      command<Fallible<CleanupPlan>>("validate_cleanup_plan", R, kAsync, "", arg<Text>("scan_id"),
                                     on_progress<CleanupProgress>(), backend_state),
      command<Fallible<DeletionReport>>("move_to_recycle_bin", R, kAsync, "",
                                        arg<DeletionRequest>("request"),
                                        on_progress<CleanupProgress>(), window, backend_state,
                                        telemetry),
      command<Fallible<DeletionReport>>("permanently_delete", R, kAsync, "",
                                        arg<DeletionRequest>("request"),
                                        on_progress<CleanupProgress>(), window, backend_state,
                                        telemetry),
      command<Fallible<NoValue>>("open_windows_settings", R, kAsync, docs::kOpenWindowsSettings,
                                 arg<SettingsSection>("section")),
      command<Fallible<NoValue>>("window_minimize", D, kSync, "", window),
      command<Fallible<NoValue>>("window_toggle_maximize", D, kSync, docs::kWindowToggleMaximize,
                                 window),
      command<Fallible<NoValue>>("window_close", D, kSync, "", window),
      command<Fallible<bool>>("window_is_maximized", D, kSync, "", window),
      command<Fallible<NoValue>>("window_apply_view_layout", D, kSync,
                                 docs::kWindowApplyViewLayout, window, layout_state,
                                 arg<WindowView>("view"), arg<bool>("animate"),
                                 arg<std::optional<double>>("home_height")),
  };
}();

// Taken from the tuple's type, so it follows the table by itself when an entry is added or
// removed.
inline constexpr std::size_t kCommandCount = std::tuple_size_v<decltype(kCommandTable)>;

// Calls f(command) for every command, in table order.
template <class F>
constexpr void for_each_command(F&& f) {
  // The comma fold runs strictly left to right. f is called as an lvalue, not forwarded, because
  // it is used once per entry, and whatever it returns is dropped.
  std::apply([&](const auto&... c) { (f(c), ...); }, kCommandTable);
}

// Calls f(command) for the command named exactly `name` (bytes, case included) and answers
// whether there is one.
template <class F>
bool with_command(std::string_view name, F&& f) {
  bool found = false;
  // The fold cannot stop early, so the remaining entries are still visited after a match; the test
  // below makes those visits do nothing.
  for_each_command([&](const auto& c) {
    // Once found is set, f cannot run again, even if two entries shared a name. Differing lengths
    // are rejected first: "start_scan" and "rescan_path" differ in size, while "list_scans" has
    // the same 10 bytes and goes on to the comparison of contents.
    if (found || c.name.size() != name.size() || c.name != name) return;
    found = true;
    // Runs for one entry at most but is compiled for every command type, so f's body must be valid
    // for all of them. Its return value is lost; a caller that needs a result must capture a
    // variable.
    f(c);
  });
  // False means that f was never called, so anything it was meant to fill is untouched.
  return found;
}

}  // namespace tallowbee::commands
