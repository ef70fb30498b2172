#include "tallowbee/telemetry/redact.h"
#include "tallowbee/base/text.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tallowbee::telemetry {
namespace {

struct TextRule {
  const char* label;
  const char* pattern;
  const char* rewrite;
};

// `\s` is spelled out: the patterns' whitespace is ASCII whitespace, vertical tab included,
// which the library's `\s` leaves out. The secret starts spell each letter's two cases so
// that only ASCII letters fold. Patterns run in Latin-1 mode, byte by byte: every match ends
// at an ASCII character or the end of the text, so a UTF-8 sequence is never split.
// A Windows path starts with a drive letter or, for a share or a verbatim path
// (\\server\share, \\?\UNC\..., \\?\C:\...), with two backslashes, a name and a separator.
constexpr std::array<TextRule, 5> kTextRules{{
    {"Windows path regex",
     R"((?:[A-Za-z]:[\\/]|\\\\[^\t\n\v\f\r ,;\\/]+[\\/])[^\r\n,;]+)", "[Filtered path]"},
    {"local path regex", R"(/(?:Users|home|var|tmp|etc|opt|mnt|Volumes)/[^\t\n\v\f\r ,;]+)",
     "[Filtered path]"},
    {"URL regex", R"((https?://[^\t\n\v\f\r ?#]+)\?[^\t\n\v\f\r #]*)", R"(\1?[Query removed])"},
    {"email regex", R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})", "[Filtered email]"},
    {"secret regex",
     R"((?:[sS][kK]_(?:[lL][iI][vV][eE]|[tT][eE][sS][tT])_|[bB][eE][aA][rR][eE][rR][\t\n\v\f\r ]+|)"
     R"([tT][aA][lL][lL][oO][wW][bB][eE][eE]_)[A-Za-z0-9._~+/-]+)",
     "[Filtered secret]"},
}};

constexpr std::array<std::string_view, 19> kSensitiveKeys{
    "user",          "path",          "cookies",     "content",          "file_name",
    "device_id",     "server_name",   "folder_name", "scan_result",      "volume_serial",
    "cleanup_basket", "install_id",   "ipc_arguments", "cache",          "locals",
    "application_state", "request_body", "drive_letter", "request_cookies",
};

constexpr std::array<std::string_view, 5> kSensitiveWords{"password", "authorization",
                                                          "credential", "secret", "token"};

// Compiled once, on first use; the static's initialisation is safe under concurrent first
// calls, and the compiled patterns are only read afterwards.
const std::vector<std::unique_ptr<RE2>>& compiled_rules() {
  static const std::vector<std::unique_ptr<RE2>> rules = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    std::vector<std::unique_ptr<RE2>> out;
    for (const TextRule& rule : kTextRules) {
      auto re = std::make_unique<RE2>(rule.pattern, options);
      if (!re->ok()) {
        std::fprintf(stderr, "[telemetry] %s could not be compiled\n", rule.label);
        std::abort();
      }
      out.push_back(std::move(re));
    }
    return out;
  }();
  return rules;
}

// The byte length of the first `max_chars` scalar values; a byte that is not a UTF-8
// continuation byte starts a new one.
std::size_t prefix_bytes(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return i;
    ++chars;
  }
  return text.size();
}

std::string redact_text(std::string_view input) {
  std::string text(input.substr(0, prefix_bytes(input, kRedactMaxStringChars)));
  const auto& rules = compiled_rules();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    RE2::GlobalReplace(&text, *rules[i], kTextRules[i].rewrite);
  }
  return text;
}

}  // namespace

bool is_sensitive_key(std::string_view key) {
  const std::string lowered = base::ascii_lowered(key);
  for (const std::string_view listed : kSensitiveKeys) {
    if (lowered == listed) return true;
  }
  for (const std::string_view word : kSensitiveWords) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

void redact_value(json::Value& value, std::size_t depth) {
  if (depth >= kRedactMaxDepth) {
    value = json::Value::from_string("[Truncated]");
    return;
  }
  switch (value.kind()) {
    case json::Kind::string:
      value = json::Value::from_string(redact_text(value.as_string()));
      return;
    case json::Kind::array: {
      const auto all = value.elements();
      std::vector<json::Value> kept(all.begin(),
                                    all.begin() + std::min(all.size(), kRedactMaxArrayElements));
      for (json::Value& element : kept) redact_value(element, depth + 1);
      value = json::Value::from_array(std::move(kept));
      return;
    }
    case json::Kind::object: {
      std::vector<json::Member> kept;
      for (const json::Member& member : value.members()) {
        if (is_sensitive_key(member.key)) continue;
        kept.push_back(member);
        redact_value(kept.back().value, depth + 1);
      }
      value = json::Value::from_object(std::move(kept));
      return;
    }
    case json::Kind::null:
    case json::Kind::boolean:
    case json::Kind::number:
      return;
  }
}

}  // namespace tallowbee::telemetry
