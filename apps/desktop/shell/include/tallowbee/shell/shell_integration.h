// The commands that hand something to the desktop: a scanned item opened with its default
// application, shown selected in the file manager or in its Properties; a drive or pinned
// folder opened or shown in its Properties; a Settings page from a fixed table; a second
// instance of the program in demo mode; the two web pages fixed at build time. No path or
// address that the page sends reaches the desktop: items come from the back end's scan,
// sources from its resolution, pages from fixed tables.
//
// The desktop itself is behind DesktopShell, the host's by default; tests put a recorder in.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tallowbee/commands/encode.h"
#include "tallowbee/commands/error.h"
#include "tallowbee/commands/guidance.h"
#include "tallowbee/commands/item_request.h"
#include "tallowbee/commands/overview.h"
#include "tallowbee/shell/window.h"

namespace tallowbee::backend {
class BackendState;
}

namespace tallowbee::shell {

// Each operation answers the desktop's failure text.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // A path (a folder opens in the file manager, a file in its application) or an address.
  virtual std::expected<void, std::string> open_path(std::string_view path) = 0;
  virtual std::expected<void, std::string> open_address(std::string_view address) = 0;
  virtual std::expected<void, std::string> reveal(std::string_view path) = 0;
  virtual std::expected<void, std::string> show_properties(
      std::string_view path, std::optional<NativeWindowHandle> owner) = 0;
  // Starts `program` with exactly `argument`, beside this process; the OS error text.
  virtual std::expected<void, std::string> start_instance(std::string_view program,
                                                          std::string_view argument) = 0;
};

std::shared_ptr<DesktopShell> desktop_shell();
// Replaces the desktop for the rest of the process; none puts the host's back.
void use_desktop_shell(std::shared_ptr<DesktopShell> shell);

// The page address of a Settings section ("ms-settings:powersleep").
std::string_view settings_page_address(commands::SettingsSection section);

// The operations the commands share.
std::expected<void, std::string> open_with_default_app(std::string_view path);
std::expected<void, std::string> reveal_in_explorer(std::string_view path);
std::expected<void, std::string> show_properties_on_thread(std::string path,
                                                           std::optional<NativeWindowHandle> owner);

}  // namespace tallowbee::shell

namespace tallowbee::commands::shell_integration {

using Done = std::expected<NoValue, CommandError>;

Done open_item(const ItemRequest& request, backend::BackendState& state);
Done reveal_item(const ItemRequest& request, backend::BackendState& state);
Done show_item_properties(const ItemRequest& request, shell::Window& window,
                          backend::BackendState& state);
Done open_in_file_explorer(const SourceRef& target, backend::BackendState& state);
Done show_properties(const SourceRef& target, shell::Window& window, backend::BackendState& state);
Done open_windows_settings(SettingsSection section);

// A second instance of this program with exactly "--demo".
Done open_demo_mode();
Done open_privacy_page();
Done open_download_page();

}  // namespace tallowbee::commands::shell_integration
