/*
 * Decides whether a page may run a command, from the window's label and the page's origin.
 * CommandPermissions::build makes a catalogue of allow and deny permissions for the app's commands
 * and a sorted list of allowed commands with their grants. check searches that list and matches
 * the grants against the page, answering a refusal with one fixed form of text.
 */
#include "tallowbee/shell/permissions.h"

#include <algorithm>

#include "tallowbee/commands/command_table.h"

namespace tallowbee::shell {
namespace {

std::string slug(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

constexpr std::string_view kGrantedFacilityCommands[] = {
    "plugin:dialog|open", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:window|start_dragging"};

// One grant has to fit on both counts: its local_origin must equal the origin's app_content, and
// one of its patterns must match the label. A grant without patterns therefore admits no window.
bool grants_page(const std::vector<CommandGrant>& grants, std::string_view label,
                 const Origin& origin) {
  for (const CommandGrant& grant : grants) {
    if (grant.local_origin != origin.app_content) continue;
    for (const std::string& pattern : grant.window_patterns) {
      if (glob_match(pattern, label)) return true;
    }
  }
  return false;
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point per star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star takes no characters at first; star and mark remember where to resume if that
      // proves too few.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // The latest star takes one more character and matching restarts after it. With "ma*n" and
      // "main", the n fails against i, so mark goes from 2 to 3 and the n then matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

CommandPermissions CommandPermissions::build() {
  CommandPermissions out;
  out.app_catalogue_.key = "__app-acl__";
  std::vector<std::string> names;
  commands::for_each_command([&](const auto& c) { names.emplace_back(c.name); });
  for (const std::string& name : names) {
    // Only the identifier is slugged: a command a_b gives allow-a-b and deny-a-b, both listing a_b
    // itself.
    out.app_catalogue_.permissions.push_back({"allow-" + slug(name), {name}, {}});
    out.app_catalogue_.permissions.push_back({"deny-" + slug(name), {}, {name}});
  }
  std::sort(out.app_catalogue_.permissions.begin(), out.app_catalogue_.permissions.end(),
            [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });
  out.core_default_set_ = {"core:path:default",      "core:event:default", "core:window:default",
                           "core:webview:default",   "core:app:default",   "core:image:default",
                           "core:resources:default", "core:menu:default",  "core:tray:default"};

  // Added after the catalogue loop, so these names become allowed commands without gaining an
  // allow and deny pair.
  for (std::string_view facility : kGrantedFacilityCommands) names.emplace_back(facility);
  // check finds names by binary search, which needs this order.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    out.allowed_.push_back({std::move(name), {CommandGrant{true, {"main"}}}});
  }
  return out;
}

std::expected<void, std::string> CommandPermissions::check(std::string_view command,
                                                           std::string_view label,
                                                           const Origin& origin) const {
  const auto found = std::lower_bound(
      allowed_.begin(), allowed_.end(), command,
      [](const AllowedCommand& a, std::string_view name) { return a.name < name; });
  if (found != allowed_.end() && found->name == command) {
    if (grants_page(found->grants, label, origin)) return {};
    return std::unexpected(not_allowed_text(command));
  }
  // Every entry carries the same grant, so any one tells whether the page is granted at all.
  const bool granted_page = !allowed_.empty() && grants_page(allowed_.front().grants, label, origin);
  // A name with no entry is refused if it starts with "plugin:" or the page has no grant. Any
  // other unlisted name passes, so success here does not prove that the command exists.
  if (!granted_page || command.starts_with("plugin:")) {
    return std::unexpected(not_allowed_text(command));
  }
  return {};
}

}  // namespace tallowbee::shell
