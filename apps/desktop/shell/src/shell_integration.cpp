/*
 * Carries out the commands that open, reveal or show properties of items, and open settings, web
 * pages or a demo instance. Commands on items and sources first resolve their request to a path
 * through the backend state, then use helpers that call the current DesktopShell. That shell is
 * shared, guarded by a mutex and replaceable; the host's own is created at first use if none is
 * set. Failure texts come back up as a CommandError, with a prefix saying what could not be done
 * where the shell step failed.
 */
#include "tallowbee/shell/shell_integration.h"

#include <array>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell_settings.h"
#include "tallowbee/backend/backend_state.h"
#include "tallowbee/backend/source_resolution.h"
#include "tallowbee/platform/child_process.h"
#include "tallowbee/platform/desktop_shell.h"
#include "tallowbee/platform/host_folders.h"
#include "tallowbee/platform/item_metadata.h"
#include "tallowbee/platform/thread_name.h"

namespace tallowbee::shell {
namespace {

class HostDesktopShell final : public DesktopShell {
 public:
  std::expected<void, std::string> open_path(std::string_view path) override {
    return platform::open_path_with_default_handler(path);
  }
  std::expected<void, std::string> open_address(std::string_view address) override {
    return platform::open_address_with_default_handler(address);
  }
  std::expected<void, std::string> reveal(std::string_view path) override {
    return platform::reveal_in_file_manager(path);
  }
  // The file manager's interface takes no owner window.
  std::expected<void, std::string> show_properties(std::string_view path,
                                                   std::optional<NativeWindowHandle>) override {
    return platform::show_item_properties_window(path);
  }
  std::expected<void, std::string> start_instance(std::string_view program,
                                                  std::string_view argument) override {
    // The argument is passed as a list of one, so spaces inside it do not split it here.
    auto started = platform::start_beside(program, {std::string(argument)});
    if (!started) return std::unexpected(started.error().os_error_message());
    return {};
  }
};

// Guards the pointer, not the shell's work: calls are made after the lock is released, so one
// shell may be used by several threads at once.
std::mutex g_shell_mutex;
std::shared_ptr<DesktopShell> g_shell;

// Returns a shared copy, so a shell replaced during a call lives until that caller lets go of it.
std::shared_ptr<DesktopShell> current_shell() {
  std::lock_guard lock(g_shell_mutex);
  if (!g_shell) g_shell = std::make_shared<HostDesktopShell>();
  return g_shell;
}

// Indexed by the numeric value of SettingsSection, so the order here must follow that enum: value
// 2 gives "ms-settings:storagerecommendations".
constexpr std::array<std::string_view, 8> kSettingsPages = {
    "ms-settings:storagesense",           "ms-settings:storagepolicies",
    "ms-settings:storagerecommendations", "ms-settings:savelocations",
    "ms-settings:appsfeatures",           "ms-settings:optionalfeatures",
    "ms-settings:windowsupdate",          "ms-settings:powersleep",
};

// The errno value is turned into its Windows code first, and the text is then looked up from that
// code.
std::string thread_start_text(const std::system_error& error) {
  return platform::os_error_text(platform::win32_from_errno(error.code().value()));
}

}  // namespace

std::shared_ptr<DesktopShell> desktop_shell() {
  return current_shell();
}

// Passing null drops the current shell, and the next use creates the host's own again.
void use_desktop_shell(std::shared_ptr<DesktopShell> shell) {
  std::lock_guard lock(g_shell_mutex);
  g_shell = std::move(shell);
}

std::string_view settings_page_address(commands::SettingsSection section) {
  // at() throws std::out_of_range for a value of 8 or more, where plain indexing would read past
  // the table.
  return kSettingsPages.at(static_cast<std::size_t>(section));
}

std::expected<void, std::string> open_with_default_app(std::string_view path) {
  // A missing item is reported as the system has it, and nothing is launched.
  if (auto read = platform::read_item_metadata(path); !read) {
    return std::unexpected(read.error().os_error_message());
  }
  return desktop_shell()->open_path(path);
}

std::expected<void, std::string> reveal_in_explorer(std::string_view path) {
  return desktop_shell()->reveal(path);
}

// Runs the shell call on a thread of its own and waits for it. The join is what lets the thread
// write outcome and the flag by reference without a lock.
std::expected<void, std::string> show_properties_on_thread(
    std::string path, std::optional<NativeWindowHandle> owner) {
  std::expected<void, std::string> outcome;
  bool stopped_unexpectedly = false;
  try {
    std::thread sheet([&, path = std::move(path)] {
      platform::set_current_thread_name("tallowbee-properties");
      try {
        outcome = desktop_shell()->show_properties(path, owner);
      } catch (...) {
        // An exception that left the thread's function would end the whole process, so it is
        // reduced to a flag for the caller to read after the join.
        stopped_unexpectedly = true;
      }
    });
    sheet.join();
  } catch (const std::system_error& error) {
    // Reached when the thread cannot be started; outcome has not been written then.
    return std::unexpected(thread_start_text(error));
  }
  // Has to come before outcome is returned: a default expected<void> means success, so an
  // exception in the shell call would otherwise look like a shown window.
  if (stopped_unexpectedly) {
    return std::unexpected(std::string("the Properties thread stopped unexpectedly"));
  }
  return outcome;
}

}  // namespace tallowbee::shell

namespace tallowbee::commands::shell_integration {
namespace {

std::unexpected<CommandError> error(std::string message) {
  return std::unexpected(CommandError{std::move(message)});
}

// A window without a handle is no failure here; the properties call goes ahead with no owner.
std::optional<shell::NativeWindowHandle> owner_of(shell::Window& window) {
  auto handle = window.native_handle();
  if (!handle) return std::nullopt;
  return *handle;
}

// The label completes the failure text: "privacy page" gives "Could not open the privacy page: "
// and then the shell's reason.
Done open_page(std::string_view address, std::string_view label) {
  if (auto opened = shell::desktop_shell()->open_address(address); !opened) {
    return error("Could not open the " + std::string(label) + ": " + opened.error());
  }
  return NoValue{};
}

}  // namespace

// Two paths are in play: disk_path goes to the shell, while the failure text names item.path.
// Errors from resolving the item are passed on without a prefix.
Done open_item(const ItemRequest& request, backend::BackendState& state) {
  auto item = backend::resolve_disk_item(request, state);
  if (!item) return error(std::move(item).error());
  if (auto opened = shell::open_with_default_app(item->disk_path); !opened) {
    return error("Could not open " + item->item.path + ": " + opened.error());
  }
  return NoValue{};
}

Done reveal_item(const ItemRequest& request, backend::BackendState& state) {
  auto item = backend::resolve_disk_item(request, state);
  if (!item) return error(std::move(item).error());
  // Unlike opening, revealing does not read the item's metadata first, so a missing item is left
  // to the shell to report.
  if (auto shown = shell::reveal_in_explorer(item->disk_path); !shown) {
    return error("Could not show " + item->item.path + " in File Explorer: " + shown.error());
  }
  return NoValue{};
}

Done show_item_properties(const ItemRequest& request, shell::Window& window,
                          backend::BackendState& state) {
  auto item = backend::resolve_disk_item(request, state);
  if (!item) return error(std::move(item).error());
  // owner_of is evaluated here, on the calling thread, before the properties thread exists; only
  // the resulting handle crosses over.
  if (auto shown = shell::show_properties_on_thread(item->disk_path, owner_of(window)); !shown) {
    return error("Could not show Properties for " + item->item.path + ": " + shown.error());
  }
  return NoValue{};
}

// Works on a source's root instead of an item within it. The same path is opened and named in the
// failure text, and the metadata read in open_with_default_app applies here too.
Done open_in_file_explorer(const SourceRef& target, backend::BackendState& state) {
  auto root = backend::source_shell_path(state, target);
  if (!root) return error(std::move(root).error());
  if (auto opened = shell::open_with_default_app(*root); !opened) {
    return error("Could not open " + *root + " in File Explorer: " + opened.error());
  }
  return NoValue{};
}

Done show_properties(const SourceRef& target, shell::Window& window, backend::BackendState& state) {
  auto root = backend::source_shell_path(state, target);
  if (!root) return error(std::move(root).error());
  if (auto shown = shell::show_properties_on_thread(*root, owner_of(window)); !shown) {
    return error("Could not show Properties for " + *root + ": " + shown.error());
  }
  return NoValue{};
}

Done open_windows_settings(SettingsSection section) {
  // The section must be one of the table's eight entries; a value outside them throws from the
  // lookup and does not come back as a CommandError.
  if (auto opened = shell::desktop_shell()->open_address(shell::settings_page_address(section));
      !opened) {
    return error("Could not open Windows Settings: " + opened.error());
  }
  return NoValue{};
}

// Starts this same program again with --demo, leaving the current instance running. Success means
// that the new process was started, not that its window has appeared.
Done open_demo_mode() {
  auto program = platform::running_program_path();
  if (!program) return error("Could not open Demo Mode: " + program.error().os_error_message());
  if (auto started = shell::desktop_shell()->start_instance(*program, "--demo"); !started) {
    return error("Could not open Demo Mode: " + started.error());
  }
  return NoValue{};
}

Done open_privacy_page() {
  return open_page(shell::settings::kPrivacyPageAddress, "privacy page");
}

Done open_download_page() {
  return open_page(shell::settings::kDownloadPageAddress, "download page");
}

}  // namespace tallowbee::commands::shell_integration
