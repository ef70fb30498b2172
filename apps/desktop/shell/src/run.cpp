/*
 * Starts the program and chooses between its window and a scan summary in the terminal. run
 * prepares the page script and the application context, then tries to open a display. With one, it
 * creates the app, router and window, sets up the app's states and runs the loop; without one, it
 * scans a folder and exits with that result. Each path ends in _Exit, so run does not return and
 * output is flushed by hand first.
 */
#include "tallowbee/shell/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <variant>

#include "tallowbee/platform/host_folders.h"
#include "tallowbee/platform/large_block.h"
#include "tallowbee/platform/path_mapping.h"
#include "tallowbee/platform/thread_name.h"
#include "tallowbee/scanner/manager.h"
#include "tallowbee/shell/backend_setup.h"
#include "tallowbee/shell/dispatcher.h"
#include "tallowbee/shell/failure_hook.h"
#include "tallowbee/shell/page_script.h"
#include "tallowbee/shell/telemetry_setup.h"
#include "tallowbee/shell/webkit_window.h"
#include "tallowbee/shell/window_layout.h"

namespace tallowbee::shell {
namespace {

// 8 * 1024 * 1024 is 8,388,608 bytes. The thread failure message in run spells the size out as
// 8MiB, so the two have to change together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers, hence the flush before it.
  std::_Exit(kStartupFailureExit);
}

// The folder to summarise: the first argument that is no option (a host path, made
// absolute), else the home folder, else the root.
std::expected<std::string, std::string> summary_folder(const std::vector<std::string>& arguments) {
  // Index 0 is the program's own name. Only a double dash marks an option, so "-x" would be taken
  // as a folder. The first folder settles the matter: if it cannot be mapped, the error is
  // returned and the home folder is not tried.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].starts_with("--")) continue;
    auto host = std::filesystem::absolute(arguments[i]).lexically_normal().native();
    // "/data/" becomes "/data", while the size test keeps the root "/" from becoming empty.
    if (host.size() > 1 && host.back() == '/') host.pop_back();
    auto windows = platform::host_path_to_windows(host);
    if (!windows) return std::unexpected(windows.error().message());
    return std::move(*windows);
  }
  return platform::home_folder().value_or(R"(C:\)");
}

}  // namespace

CommandRegistry build_command_registry() {
  CommandRegistry registry;
  registry.descriptions = bindings::collect_command_metadata(registry.types);
  return registry;
}

void setup_app(App& app, CommandRegistry registry, std::chrono::steady_clock::time_point started) {
  platform::map_large_heap_blocks_apart();
  manage_backend_state(app);
  manage_telemetry_and_update_states(app, started);
  app.states().manage(std::make_shared<WindowLayoutState>());
  // The states are registered before the freeze, and the update check starts after it, so the
  // check begins with the full set in place.
  app.states().freeze();
  start_launch_update_check(app);
  static_cast<void>(std::move(registry));
}

// Blocks until the scan ends and returns the process exit code: 0 for a completed scan, 1 if the
// manager cannot be created or the scan fails.
int print_scan_summary(const std::string& folder) {
  auto manager = scanner::ScanManager::create();
  if (!manager) {
    std::fprintf(stderr, "%s\n", manager.error().message().c_str());
    return 1;
  }
  scanner::ScanOptions options;
  options.root = folder;
  auto outcome = manager->start(std::move(options)).wait();
  // The failure is ruled out first because std::get below throws if the outcome holds something
  // other than a completed scan.
  if (auto* failed = std::get_if<scanner::ScanFailure>(&outcome)) {
    std::fprintf(stderr, "%s\n", failed->message().c_str());
    return 1;
  }
  const auto& progress = std::get<scanner::CompletedScan>(outcome).final_progress;
  std::printf("Scan of %s\n", folder.c_str());
  std::printf("  files: %llu\n  folders: %llu\n  size on disk: %llu bytes\n  inaccessible: %llu\n",
              static_cast<unsigned long long>(progress.files_discovered),
              static_cast<unsigned long long>(progress.folders_discovered),
              static_cast<unsigned long long>(progress.bytes_measured),
              static_cast<unsigned long long>(progress.inaccessible_item_count));
  // The elapsed time becomes fractional milliseconds and is rounded for printing, so 1.2346
  // seconds shows as 1235 ms.
  std::printf("  took: %.0f ms\n",
              std::chrono::duration<double, std::milli>(progress.elapsed).count());
  return 0;
}

int run_without_display(const std::vector<std::string>& arguments) {
  // Demo Mode's sample drives exist only in its window; a summary would measure a real folder.
  const char* demo = std::getenv("TALLOWBEE_DEMO");
  // An unset variable is passed as nullopt, which keeps it distinct from one set to an empty value
  // and avoids making a string_view from null.
  if (demo_requested_by(arguments, demo ? std::optional<std::string_view>(demo) : std::nullopt)) {
    std::printf("Tallowbee found no display to open its window on; Demo Mode shows its sample "
                "drives only there.\n");
    return 1;
  }
  std::printf("Tallowbee found no display to open its window on; here is the scan summary "
              "instead.\n");
  // Puts the notice out before anything is written to stderr, so the order holds when both streams
  // share a destination.
  std::fflush(stdout);
  auto folder = summary_folder(arguments);
  if (!folder) std::fprintf(stderr, "%s\n", folder.error().c_str());
  return folder ? print_scan_summary(*folder) : 1;
}

void run(int argc, char** argv, RunOptions options) {
  const auto started = std::chrono::steady_clock::now();
  CommandRegistry registry = build_command_registry();
  const std::string script = initialisation_script(
      Transport::webkit,
      live_verification_requested(std::getenv("TALLOWBEE_LIVE_TELEMETRY_VERIFICATION")));

  // The outer optional stays empty until the thread stores a result; the inner expected holds
  // either the context or the builder's error.
  std::optional<std::expected<AppContext, ContextError>> built;
  // The lambda borrows locals by reference and built is read right afterwards without a lock, so
  // this relies on the call returning only when the thread has finished.
  auto thread = platform::run_on_thread_with_stack(kContextStack, [&] {
    platform::set_current_thread_name("tallowbee-app-context");
    built = options.build_context(*options.assets);
  });
  // Tested before built, which is also empty when no thread ran; the general message below would
  // hide the real cause.
  if (!thread) fail_startup("unable to create thread with 8MiB stack: " + thread.error().message());
  if (!built || !*built) {
    fail_startup("the generated application context failed during creation" +
                 (built && !*built ? ": " + built->error().message : std::string()));
  }
  const AppContext context = std::move(**built);

  // Copied first because open_display receives the addresses of argc and argv and can change them.
  std::vector<std::string> arguments(argv, argv + argc);
  if (!open_display(&argc, &argv)) {
    const int code = run_without_display(arguments);
    std::fflush(stdout);
    std::_Exit(code);
  }
  // Left alone for the process's life: the loop's end ends the process without tearing down
  // what worker threads may still use.
  auto* app = new App(context, std::move(arguments));
  auto* router = new CommandRouter(*app);
  auto* window = new WebKitWindowShell(*app, *router, script);
  window->create_main_window();
  // Setup runs after the main window is created but before the loop starts. The start time was
  // taken at the top of run, so it covers the work done before this point.
  setup_app(*app, std::move(registry), started);
  window->run_until_closed();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace tallowbee::shell
