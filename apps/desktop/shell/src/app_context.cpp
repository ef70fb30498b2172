/*
 * Builds the fixed description of the application: identity, window record, two content security
 * policies, updater settings, permissions, icon and assets. build_app_context assembles it and
 * fails when the development address or the version text does not parse. The header functions turn
 * a policy into header text, and for a document the script hashes of the asset table are added at
 * that moment. The context keeps only a pointer to the asset table, so the table must outlive it.
 */
#include "tallowbee/shell/app_context.h"

#include <charconv>
#include <cmath>

#include "shell_settings.h"

namespace tallowbee::shell {
namespace {

// Space-separated, skipping settings left empty: an empty host has no client to serve.
std::string join_sources(std::initializer_list<std::string_view> sources) {
  std::string out;
  for (std::string_view s : sources) {
    // The separator depends on what has been written, not on the position, so a skipped entry
    // leaves no stray space: "ipc:", "" and "x" give "ipc: x".
    if (s.empty()) continue;
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

// default-src is the fallback for fetch directives only; base-uri, form-action and frame-ancestors
// have no fallback and would be unrestricted without entries of their own.
SecurityPolicy production_policy() {
  return {
      {"base-uri", "'none'"},
      {"connect-src", join_sources({"ipc:", "http://ipc.localhost", settings::kAnalyticsIngestOrigin,
                                    settings::kAnalyticsAssetsOrigin,
                                    settings::kCrashIngestOrigin})},
      {"default-src", "'self'"},
      {"font-src", "'self'"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: drive-icon:"},
      {"media-src", "'none'"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
}

// Adds the local development server to the sources. Its web socket needs a separate connect-src
// entry, because an http source does not match a ws address.
SecurityPolicy development_policy() {
  return {
      {"base-uri", "'self'"},
      {"connect-src",
       join_sources({"ipc:", "http://ipc.localhost", "ws://localhost:1420", "http://localhost:1420",
                     settings::kAnalyticsIngestOrigin, settings::kAnalyticsAssetsOrigin,
                     settings::kCrashIngestOrigin})},
      {"default-src", "'self' http://localhost:1420"},
      {"font-src", "'self' data: http://localhost:1420"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: blob: http://localhost:1420 drive-icon:"},
      {"object-src", "'none'"},
      {"script-src", "'self' 'unsafe-inline' 'unsafe-eval' http://localhost:1420"},
      {"style-src", "'self' 'unsafe-inline' http://localhost:1420"},
      {"worker-src", "'self' blob:"},
  };
}

bool valid_http_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = url.substr(scheme_end + 3);
  return !rest.empty() && rest.front() != '/';
}

// The emblem: an amber ring with a dark centre on a transparent ground.
std::array<std::uint8_t, 16 * 16 * 4> emblem() {
  // Zeroed bytes are transparent pixels, so the loop writes only those within 7.5 of the centre.
  std::array<std::uint8_t, 16 * 16 * 4> pixels{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Distances are taken from pixel centres, which keeps the emblem symmetric: columns 7 and 8
      // lie at -0.5 and 0.5. In row 7, column 1 has r of about 6.5 and is amber, column 7 about
      // 0.7 and is dark.
      const double dx = x + 0.5 - 8, dy = y + 0.5 - 8;
      const double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &pixels[static_cast<std::size_t>((y * 16 + x) * 4)];
      if (r <= 7.5 && r >= 4.5) {
        p[0] = 0xF5, p[1] = 0xA6, p[2] = 0x23, p[3] = 0xFF;
      } else if (r < 4.5) {
        p[0] = 0x2B, p[1] = 0x22, p[2] = 0x14, p[3] = 0xFF;
      }
    }
  }
  return pixels;
}

}  // namespace

// Accepts exactly three dot-separated numbers: "1.2.0" gives 1, 2 and 0, while "1.2", "01.2.0" and
// "1.2.0-beta" give none.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    const std::string_view digits = text.substr(0, end);
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
    // The error code catches a part that does not start with a digit or exceeds 64 bits; the end
    // pointer catches characters left after the digits.
    if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) {
      return std::nullopt;
    }
    text.remove_prefix(i < 2 ? end + 1 : end);
  }
  return v;
}

std::expected<AppContext, ContextError> build_app_context(const AssetTable& assets) {
  AppContext context;
  context.product_name = "Tallowbee";
  context.version_text = "1.2.0";
  context.identifier = "com.norvale.tallowbee";
  context.description =
      "Tallowbee shows what is consuming disk space on Windows and helps recover it safely.";
  context.window = WindowRecord{};
  context.production_policy = production_policy();
  context.development_policy = development_policy();
  context.frontend_dist = "../dist";
  context.dev_url = "http://localhost:1420/";
  if (!valid_http_url(context.dev_url)) {
    return std::unexpected(ContextError{"the development server address does not parse"});
  }
  context.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                   "icons/icon.icns", "icons/icon.ico"};
  context.companion_programs = {"binaries/tallowbee-scan-helper",
                                "binaries/tallowbee-inspection-worker"};
  // Without a configured endpoint the list stays empty instead of holding one empty address.
  if (!settings::kUpdateEndpoint.empty()) {
    context.updater.endpoints.emplace_back(settings::kUpdateEndpoint);
  }
  context.updater.pubkey = settings::kUpdaterPubkey;
  const auto version = parse_semantic_version(context.version_text);
  if (!version) return std::unexpected(ContextError{"the package version does not parse"});
  context.version = *version;
  context.permissions = CommandPermissions::build();
  context.assets = &assets;
  context.default_icon = emblem();
  return context;
}

std::string policy_header(const SecurityPolicy& policy) {
  std::string out;
  for (const auto& [directive, sources] : policy) {
    // Separates directives without a trailing semicolon: "base-uri 'none'; default-src 'self'".
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += sources;
  }
  return out;
}

std::string document_policy_header(const AppContext& context) {
  // Works on a copy, so the hashes do not pile up in the context over repeated calls.
  SecurityPolicy policy = context.production_policy;
  for (auto& [directive, sources] : policy) {
    if (directive != "script-src") continue;
    // Under script-src 'self' an inline script runs only if its hash is listed. The directive
    // already holds a source, hence the space before each hash.
    for (std::string_view hash : context.assets->script_hashes) (sources += ' ') += hash;
    for (std::string_view hash : context.assets->index_inline_hashes) (sources += ' ') += hash;
  }
  return policy_header(policy);
}

}  // namespace tallowbee::shell
