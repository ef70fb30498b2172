// Handing things to the desktop: opening a path or an address with its default handler
// (GIO's launch API with a URI: never a command line, never the file run as a program), and
// showing an item selected in the file manager or its Properties over the freedesktop
// file-manager D-Bus interface (org.freedesktop.FileManager1) on the session bus.
//
//   auto opened = open_path_with_default_handler(R"(C:\home\ann\notes.txt)");
//   if (!opened) show(opened.error());   // the opener's own text
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tallowbee::platform {

// The file URI of a Windows path on C:, or the refusal's text.
std::expected<std::string, std::string> file_uri_of_windows_path(std::string_view windows_path);

// Opens the Windows path: a folder in the file manager, a file in the application registered
// for its type. Does not wait for the application.
std::expected<void, std::string> open_path_with_default_handler(std::string_view windows_path);

// Opens an address ("https://...") with the default handler of its scheme.
std::expected<void, std::string> open_address_with_default_handler(std::string_view address);

// Opens the file manager on the folder that holds the path, the item selected. A path that
// does not exist fails with "path doesn't exist".
std::expected<void, std::string> reveal_in_file_manager(std::string_view windows_path);

// Asks the file manager for the item's Properties window; returns once it has answered.
std::expected<void, std::string> show_item_properties_window(std::string_view windows_path);

}  // namespace tallowbee::platform
