/*
 * Checks which commands a window may call, and the pattern matching of names.
 * CommandPermissions::build() takes no input, so the tests pin down the built-in tables: the
 * catalogue of permissions, the list granted to the window "main", and the answer check() gives
 * for a command, window label and origin. The numbers and the first and last names are written
 * out, so a change to the granted commands has to be made here as well. The glob test stands apart
 * and calls glob_match directly.
 */
#include "tallowbee/shell/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallowbee::shell {
namespace {

TEST(Permissions, TheAppCatalogueHasAnAllowAndDenyPerCommand) {
  const auto permissions = CommandPermissions::build();
  const auto& catalogue = permissions.app_catalogue();
  EXPECT_EQ(catalogue.key, "__app-acl__");
  ASSERT_EQ(catalogue.permissions.size(), 94u);
  const auto find = [&](std::string_view id) {
    return std::find_if(catalogue.permissions.begin(), catalogue.permissions.end(),
                        [&](const Permission& p) { return p.identifier == id; });
  };
  // Identifiers have hyphens where the command has underscores. The ASSERT keeps the next line
  // from dereferencing the end iterator.
  ASSERT_NE(find("allow-get-folder-children"), catalogue.permissions.end());
  EXPECT_EQ(find("allow-get-folder-children")->allowed_commands,
            std::vector<std::string>{"get_folder_children"});
  EXPECT_EQ(find("deny-get-folder-children")->denied_commands,
            std::vector<std::string>{"get_folder_children"});
}

TEST(Permissions, MainIsGrantedFiftyOneCommandsInByteOrder) {
  const auto permissions = CommandPermissions::build();
  const auto& allowed = permissions.allowed();
  ASSERT_EQ(allowed.size(), 51u);
  // Names are compared byte by byte, so an underscore sorts before lower-case letters and after
  // capitals.
  EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  EXPECT_EQ(allowed.front().name, "add_to_cleanup_basket");
  EXPECT_EQ(allowed.back().name, "window_toggle_maximize");
  for (const auto& command : allowed) {
    // One grant per command, for local origins and the exact label "main". A second window or a
    // remote page would need a grant of its own.
    ASSERT_EQ(command.grants.size(), 1u);
    EXPECT_TRUE(command.grants[0].local_origin);
    EXPECT_EQ(command.grants[0].window_patterns, std::vector<std::string>{"main"});
  }
}

TEST(Permissions, Check) {
  const auto permissions = CommandPermissions::build();
  const Origin local{true, "tallowbee://localhost"};
  const Origin remote{false, "https://example.org"};
  struct Case {
    std::string_view command, label;
    const Origin& origin;
    bool passes;
  };
  // An unknown command passes from a local origin but is refused from a remote one, while an
  // unknown plugin command is refused even locally. "Main" and "main2" show that the label must
  // match in full and in case.
  const Case cases[] = {
      {"native_telemetry_state", "main", local, true},
      {"plugin:dialog|open", "main", local, true},
      {"plugin:event|unlisten", "main", local, true},
      {"plugin:window|start_dragging", "main", local, true},
      {"no_such_command", "main", local, true},  // left to the dispatcher: "not found"
      {"plugin:event|emit", "main", local, false},
      {"plugin:updater|check", "main", local, false},
      {"plugin:nothing|here", "main", local, false},
      {"app_info", "main", remote, false},
      {"no_such_command", "main", remote, false},
      {"app_info", "Main", local, false},
      {"app_info", "main2", local, false},
  };
  for (const Case& c : cases) {
    const auto checked = permissions.check(c.command, c.label, c.origin);
    EXPECT_EQ(checked.has_value(), c.passes) << c.command << " in " << c.label;
    if (!checked) {
      // A refusal names the command only and does not tell whether the label, the origin or a
      // missing grant was the cause.
      EXPECT_EQ(checked.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

TEST(Glob, Patterns) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  // A pattern must cover the whole text. "*" also matches nothing at all, and "a*b*c" fails on
  // "axxbyy" because no "c" is left for its end.
  constexpr Case kCases[] = {
      {"main", "main", true},   {"main", "mainx", false}, {"main", "", false},
      {"m*n", "main", true},    {"m?in", "main", true},   {"*", "", true},
      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace tallowbee::shell
