// Everything the program fixes at build time about itself and its window: identity, the
// window "main", the content-security policies, the embedded page, the update facility's
// settings and the command permissions. Built once at start-up by build_app_context and only
// read afterwards, from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "tallowbee/shell/assets.h"
#include "tallowbee/shell/permissions.h"

namespace tallowbee::shell {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "1.2.0" as major, minor and patch; none for anything else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The settings of the window "main" that differ from a window's defaults or that the shell
// applies.
struct WindowRecord {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Tallowbee";
  double width = 720.0, height = 476.0;
  double min_width = 720.0, min_height = 240.0;
  bool center = true;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;
  bool focus = true;
  bool visible = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
};

// A policy: directive name and its one source-list text, in directive order.
using SecurityPolicy = std::vector<std::pair<std::string, std::string>>;

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode = "passive";
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string description;
  WindowRecord window;
  SecurityPolicy production_policy;
  SecurityPolicy development_policy;
  std::string frontend_dist;  // relative to the program's build folder
  std::string dev_url;
  std::vector<std::string> icons;
  std::vector<std::string> companion_programs;
  UpdaterSettings updater;
  const AssetTable* assets = nullptr;
  std::array<std::uint8_t, 16 * 16 * 4> default_icon{};  // RGBA, row by row from the top
  CommandPermissions permissions;
};

struct ContextError {
  std::string message;
};

std::expected<AppContext, ContextError> build_app_context(const AssetTable& assets);

// The header value of a policy: directives joined by "; ", for an HTML document with the
// script hashes added to script-src.
std::string policy_header(const SecurityPolicy& policy);
std::string document_policy_header(const AppContext& context);

}  // namespace tallowbee::shell
