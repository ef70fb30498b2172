// The "drive-icon" scheme: the page asks for the picture of a drive or a pinned folder by its
// id ("drive-icon:/?drive=C%3A&size=32", "drive-icon:/?pin=3"), never by a path. The handler
// checks the query and answers 400 at once when it is not acceptable; everything else, the
// back end's resolution included, runs on a thread "tallowbee-drive-icon" of its own, so the
// scheme's thread (the window's main loop) never waits for the back end's lock or for a
// picture. The answer is 200 with a PNG, or an empty 404 or 500.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tallowbee/shell/app.h"
#include "tallowbee/shell/shell_icons.h"

namespace tallowbee::backend {
class BackendState;
}

namespace tallowbee::shell {

inline constexpr std::string_view kDriveIconScheme = "drive-icon";
inline constexpr std::uint32_t kDefaultIconSize = 40;

struct DriveIconQuery {
  std::variant<std::string, std::uint64_t> target;  // a drive id, or a pin id
  std::uint32_t size = kDefaultIconSize;
  friend bool operator==(const DriveIconQuery&, const DriveIconQuery&) = default;
};

struct DriveIconTarget {
  std::optional<std::string> path;  // the root to draw; none when the target did not resolve
  bool demo = false;
  DriveIconKind kind = DriveIconKind::UnknownDrive;
  friend bool operator==(const DriveIconTarget&, const DriveIconTarget&) = default;
};

struct IconResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Called at most once, from any thread.
using IconResponder = std::function<void(IconResponse)>;

// The query of a request URI; fails (400) for a text that is no URL, a "pin" or "size" that
// is not an unsigned decimal number, or no target.
std::expected<DriveIconQuery, std::monostate> parse_drive_icon_query(std::string_view uri);

// Never fails: a target that does not resolve has no path and takes the stock picture.
DriveIconTarget resolve_drive_icon_target(backend::BackendState& state,
                                          const DriveIconQuery& query);

// Empty body, only "Access-Control-Allow-Origin: *".
IconResponse icon_status_response(int status);

// The picture of a resolved target: the item's own, else the stock one of its kind.
IconResponse serve_drive_icon(const DriveIconTarget& target, std::uint32_t size);

// The scheme's handler: returns at once; the responder is called later from the picture
// thread, or now for a refused query. `start_thread` stands for the system's thread start
// (tests make it fail); it answers false when no thread could be started.
using ThreadStarter = std::function<bool(std::function<void()>)>;
void handle_drive_icon_request(App& app, std::string_view uri, IconResponder responder,
                               ThreadStarter start_thread = {});

}  // namespace tallowbee::shell
