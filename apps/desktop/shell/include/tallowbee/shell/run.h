// The program's start-up and set-up. run() is all the main function does: it builds the
// command registry, the page's initialisation script and the configuration (on a thread with
// an 8 MiB stack), then opens the window and hands the main thread to the event loop; the
// process ends when the window closes. Without a display it says so and prints the scan
// summary of the folder named on the command line (default: the home folder) instead, except
// in Demo Mode, which reads no real folder.
// A failure before set-up ends the process with exit code 101.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "tallowbee/bindings/command_metadata.h"
#include "tallowbee/shell/app.h"
#include "tallowbee/shell/telemetry_setup.h"

namespace tallowbee::shell {

inline constexpr int kStartupFailureExit = 101;

struct CommandRegistry {
  bindings::TypeRegistry types;
  std::vector<bindings::CommandDescription> descriptions;
};

// The descriptions of the 47 commands; the dispatcher reads the same table.
CommandRegistry build_command_registry();

using ContextBuilder = std::function<std::expected<AppContext, ContextError>(const AssetTable&)>;

struct RunOptions {
  const AssetTable* assets = nullptr;
  ContextBuilder build_context = build_app_context;
};

[[noreturn]] void run(int argc, char** argv, RunOptions options);

// Set-up, once the event loop is ready and the window exists: creates what the commands need,
// registers the managed states and freezes them.
void setup_app(App& app, CommandRegistry registry, std::chrono::steady_clock::time_point started);

// What the program does without a display: a scan of `folder` (a Windows path) and its
// summary on standard output. Answers the exit code.
int print_scan_summary(const std::string& folder);

// run() without a display, given the command line: says so and summarises the folder it
// names (default: the home folder), or in Demo Mode measures nothing and answers 1. Answers
// the exit code.
int run_without_display(const std::vector<std::string>& arguments);

}  // namespace tallowbee::shell
