// Which commands a page may invoke. The application's own catalogue holds an "allow-" and a
// "deny-" permission for each of the 47 commands; the resolved set grants the window "main",
// from the application's own content only, the 47 commands and four facility commands (the
// folder chooser, listening and unlistening to events, dragging the window). The check runs
// before the dispatcher for every invocation; nothing changes the set after start-up.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tallowbee/shell/page.h"

namespace tallowbee::shell {

struct Permission {
  std::string identifier;  // "allow-start-scan"
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

// The catalogue "__app-acl__": two permissions per command, in identifier order.
struct PermissionCatalogue {
  std::string key;
  std::vector<Permission> permissions;
};

// One grant of a command: to the local content of windows whose label matches a pattern.
struct CommandGrant {
  bool local_origin = true;
  std::vector<std::string> window_patterns;  // glob patterns
};

struct AllowedCommand {
  std::string name;
  std::vector<CommandGrant> grants;
};

// `*` matches any run of characters, `?` one character; everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

class CommandPermissions {
 public:
  // The catalogue of the application's commands and the set resolved for the window "main".
  static CommandPermissions build();

  const PermissionCatalogue& app_catalogue() const { return app_catalogue_; }
  // The references of the core default set, which the window "main" is not granted.
  const std::vector<std::string>& core_default_set() const { return core_default_set_; }
  // The allowed commands in byte order of the name.
  const std::vector<AllowedCommand>& allowed() const { return allowed_; }

  // Passes an invocation of `command` from a page of `origin` in the window `label`, or
  // answers the refusal's text. A bare name outside the command table passes, so that the
  // dispatcher answers that it does not exist; a page outside the grant gets every command
  // refused, unknown ones included.
  std::expected<void, std::string> check(std::string_view command, std::string_view label,
                                         const Origin& origin) const;

 private:
  PermissionCatalogue app_catalogue_;
  std::vector<std::string> core_default_set_;
  std::vector<AllowedCommand> allowed_;
};

std::string not_allowed_text(std::string_view command);

}  // namespace tallowbee::shell
