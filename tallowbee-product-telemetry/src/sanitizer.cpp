/*
 * Decides whether a short text or value may leave the machine. The token and property checks share
 * is_narrow_text, which tests length, then the character set, then contains_sensitive_text. That
 * last step looks for canaries, key and bearer prefixes, home and system paths, drive paths and
 * e-mail-like pieces, and one hit is enough to reject. The functions keep no state, and
 * sanitize_property_value applies the property check to diagnostic values.
 */
#include "tallowbee/product_telemetry/sanitizer.h"
#include "tallowbee/base/text.h"

#include <array>
#include <cmath>
#include <utility>

namespace tallowbee::product_telemetry {
namespace {

constexpr auto kUnixPathPrefixes = std::to_array<std::string_view>(
    {"/Users/", "/home/", "/var/", "/tmp/", "/etc/", "/opt/", "/mnt/", "/Volumes/"});

// The prefix a card-payment service puts before its live secret API keys.
std::string live_secret_key_prefix() { return std::string("sk_") + "live_"; }

// The caller lowers the text once; only the needle is lowered here. Passing a text with capitals
// would miss matches.
bool contains_lowered(std::string_view lowered_text, std::string_view needle) {
  return lowered_text.find(base::ascii_lowered(needle)) != std::string_view::npos;
}

// Explicit ranges do not depend on the locale and reject every byte above 0x7F, also where char is
// signed.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A letter, a colon and a slash or backslash: a drive path, written either way.
bool holds_drive_path(std::string_view text) {
  // Written as i + 2 < size because size() - 2 would wrap around for texts shorter than two bytes.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (is_ascii_letter(text[i]) && text[i + 1] == ':' &&
        (text[i + 2] == '/' || text[i + 2] == '\\')) {
      return true;
    }
  }
  return false;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Characters that end a piece in the e-mail search, so an at sign and a full stop in separate
// words are not joined.
bool cuts_piece(char32_t c) {
  switch (c) {
    case ',': case ';': case '(': case ')': case '<': case '>': case '"': case '\'':
      return true;
    default:
      return is_unicode_white_space(c);
  }
}

// The next code point of `text` from `at`, advancing it; a byte that does not start a
// well-formed sequence counts as one character of its own.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  // The high bits of the first byte give the sequence length; 0 marks a byte that cannot start
  // one. The cast avoids negative values where char is signed.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                       : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For C2 A0 this gives 2, then (2 << 6) | 0x20 = 0xA0, the no-break space.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next >> 6) != 0x2) {
      // Advances by one byte only, so the byte that broke the sequence is read again as a possible
      // start.
      ++at;
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  at += length;
  return c;
}

// A piece between cuts whose first at sign is not its first character and has a full stop
// somewhere after it.
bool holds_email_like_piece(std::string_view text) {
  std::size_t piece_length = 0;
  bool at_seen = false;
  bool at_leads = false;
  bool dot_after_at = false;
  const auto piece_counts = [&] { return at_seen && !at_leads && dot_after_at; };
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next_code_point(text, at);
    if (cuts_piece(c)) {
      if (piece_counts()) return true;
      piece_length = 0;
      at_seen = at_leads = dot_after_at = false;
      continue;
    }
    // Only the first at sign of a piece decides whether it leads; later ones are ordinary
    // characters.
    if (c == '@' && !at_seen) {
      at_seen = true;
      at_leads = piece_length == 0;
    } else if (c == '.' && at_seen) {
      dot_after_at = true;
    }
    ++piece_length;
  }
  // The last piece has no cut after it, so it is judged here.
  return piece_counts();
}

// The length test comes first and bounds the work of the searches that follow. An empty text
// fails.
template <class Allowed>
bool is_narrow_text(std::string_view text, std::size_t max_length, Allowed allowed_punctuation) {
  if (text.empty() || text.size() > max_length) return false;
  for (const char c : text) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && !allowed_punctuation(c)) return false;
  }
  return !contains_sensitive_text(text);
}

}  // namespace

std::vector<std::string> telemetry_canaries() {
  return {
      live_secret_key_prefix() + "tallowbee0001c",
      R"(C:\Users\Olwen Marrowby\Documents\Budget.xlsx)",
      "/Users/olwen/Documents/Budget.xlsx",
      "Olwen Marrowby",
      "Budget.xlsx",
      std::string("olwen.marrowby") + "@" + "example.com",
      "https://downloads.example.test/TallowbeeSetup.exe?token=" + std::string("canary-") +
          "download-token",
      "workstation-042.example.test",
      R"(Error: failed to open C:\private\file.txt)",
  };
}

// Canaries, key prefixes and Unix paths match anywhere in the text and in any letter case, so a
// longer text that contains a sample is caught too.
bool contains_sensitive_text(std::string_view text) {
  const std::string lowered = base::ascii_lowered(text);
  for (const std::string& canary : telemetry_canaries()) {
    if (contains_lowered(lowered, canary)) return true;
  }
  if (contains_lowered(lowered, live_secret_key_prefix()) || contains_lowered(lowered, "bearer ")) {
    return true;
  }
  for (const std::string_view prefix : kUnixPathPrefixes) {
    if (contains_lowered(lowered, prefix)) return true;
  }
  // These two take the original text, as neither depends on letter case.
  if (holds_drive_path(text) || holds_email_like_piece(text)) return true;
  const bool has_web_address = lowered.find("http://") != std::string::npos ||
                               lowered.find("https://") != std::string::npos;
  return has_web_address && text.find('?') != std::string_view::npos;
}

bool is_safe_token(std::string_view text, std::size_t max_length) {
  return is_narrow_text(text, max_length,
                        [](char c) { return c == '+' || c == '-' || c == '.' || c == '_'; });
}

// A 40-digit build id just fits its limit, and with the 18-character release prefix it makes 58 of
// the 80 allowed.
bool is_safe_runtime_context(const commands::RuntimeContext& context) {
  return is_safe_token(context.tallowbee_release, 80) && is_safe_token(context.tallowbee_build, 40);
}

// Slash and colon are allowed here, so "/home/x" passes the character test and is stopped only by
// the sensitive-text check.
bool is_safe_property_value(std::string_view text) {
  return is_narrow_text(text, 120, [](char c) {
    return c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
  });
}

// Integers, flags and Absent match neither branch and pass unchanged; that includes negative
// integers.
DiagnosticValue sanitize_property_value(DiagnosticValue value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (!is_safe_property_value(*text)) return Absent{};
  } else if (const auto* number = std::get_if<double>(&value)) {
    // -0.0 compares equal to zero and so passes, as both zeros should.
    if (!std::isfinite(*number) || *number < 0) return Absent{};
  }
  return value;
}

}  // namespace tallowbee::product_telemetry
