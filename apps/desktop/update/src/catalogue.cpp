/*
 * Turns the text of a release catalogue into an installer offer for this platform, and parses and
 * orders the version numbers that decide whether there is one. The reader checks the document's
 * shape first, then compares versions, and looks at the platform entries only when the offered
 * version is newer. Nothing here keeps state: failures come back as values whose kind later
 * selects the reason and the telemetry code in checks.cpp.
 */
#include "tallowbee/update/catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>

#include "tallowbee/json/reader.h"

namespace tallowbee::update {
namespace {

std::unexpected<UpdaterError> invalid_catalogue(std::string_view detail) {
  return std::unexpected(UpdaterError{
      UpdaterFailure::invalid_catalogue, fmt::format("The release catalogue is not valid: {}", detail)});
}

// An explicit null counts as absent, so "notes": null passes just as a catalogue without notes
// does.
const json::Value* optional_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find_last(key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  return std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::expected<std::optional<CatalogueOffer>, UpdaterError> read_release_catalogue(
    std::string_view body, const ReleaseVersion& current, bool installed_from_msi) {
  auto parsed = json::parse(body);
  if (!parsed) return invalid_catalogue(parsed.error().message);
  const json::Value& root = *parsed;
  if (!root.is_object()) return invalid_catalogue("not a JSON object");
  const json::Value* version = root.find_last("version");
  if (version == nullptr || !version->is_string()) return invalid_catalogue("no version text");
  // These two are checked for type but are not carried into the offer. A number in either one
  // rejects the whole catalogue, even when its version is not newer.
  for (std::string_view key : {"notes", "pub_date"}) {
    const json::Value* text = optional_member(root, key);
    if (text != nullptr && !text->is_string()) {
      return invalid_catalogue(fmt::format("{} is not a text", key));
    }
  }
  const json::Value* platforms = root.find_last("platforms");
  if (platforms == nullptr || !platforms->is_object()) {
    return invalid_catalogue("no platforms object");
  }
  auto offered = parse_release_version(version->as_string());
  if (!offered) {
    return std::unexpected(UpdaterError{
        UpdaterFailure::invalid_version,
        fmt::format("The release catalogue has an invalid version number: {}",
                    version->as_string())});
  }
  // Returning here, before the platform lookup, means a missing or malformed entry is an error
  // only when there is something newer to install. With 1.4.0 running, an offered 1.4.0-rc.1
  // compares as -1 and gives no offer.
  if (compare_release_versions(*offered, current) <= 0) return std::nullopt;

  const std::string preferred = platform_key(installed_from_msi);
  const json::Value* entry = platforms->find_last(preferred);
  // The fallback is tried only when the preferred key is absent. A preferred entry that is present
  // but malformed fails below instead of falling back.
  if (entry == nullptr) entry = platforms->find_last(kFallbackPlatformKey);
  if (entry == nullptr) {
    return std::unexpected(UpdaterError{
        UpdaterFailure::platform_missing,
        fmt::format("The release catalogue has no installer for {} or {}", preferred,
                    kFallbackPlatformKey)});
  }
  // An entry that is not an object leaves both pointers null, so it ends in the same error as one
  // lacking its texts.
  const json::Value* url = entry->is_object() ? entry->find_last("url") : nullptr;
  const json::Value* signature = entry->is_object() ? entry->find_last("signature") : nullptr;
  if (url == nullptr || !url->is_string() || signature == nullptr || !signature->is_string()) {
    return invalid_catalogue("a platform entry needs a url and a signature text");
  }
  // The bytes are verified, but the address must not be readable or changeable on the way.
  if (!is_https_url(url->as_string())) {
    return std::unexpected(UpdaterError{
        UpdaterFailure::other,
        fmt::format("The installer address is not HTTPS: {}", url->as_string())});
  }
  return CatalogueOffer{version->as_string(), url->as_string(), signature->as_string()};
}

std::string platform_key(bool installed_from_msi) {
  return installed_from_msi ? "windows-x86_64-msi" : "windows-x86_64-nsis";
}

namespace {

// Accepts plain decimals only: "0" and "10" pass, while "", "07", "+1", "1a" and a value beyond 64
// bits give none.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

bool is_numeric(std::string_view text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts, so "1..2" gives "1", "" and "2" and the callers' own checks can refuse the
// gap. For the last part `end` is npos, and substr cuts the oversized count down to what is left.
// The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

// The build part is cut off before the pre-release is looked for, because it may itself contain a
// dash. "v1.2.0-rc.1+build-7" becomes 1.2.0 with the pre-release parts "rc" and "1"; the build
// part is checked for form and then dropped, so it has no influence on ordering.
std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  ReleaseVersion version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // An all-digit part must also pass parse_number, which refuses "01".
      // compare_release_versions relies on this when it dereferences the parsed numbers without a
      // test.
      if (!is_identifier(id) || (is_numeric(id) && !parse_number(id))) return std::nullopt;
      version.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]), minor = parse_number(core[1]),
             patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major, version.minor = *minor, version.patch = *patch;
  return version;
}

// Gives -1, 0 or 1 as `a` is older than, equal to or newer than `b`. The pre-release parts matter
// only when the three core numbers are equal.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order < 0 ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  }
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    if (x == y) continue;
    const bool x_numeric = is_numeric(x), y_numeric = is_numeric(y);
    // Digits compare by value, so rc.2 comes before rc.10, where a text comparison would reverse
    // them. A numeric part comes before a textual one: 1.0.0-1 is older than 1.0.0-alpha.
    if (x_numeric && y_numeric) return *parse_number(x) < *parse_number(y) ? -1 : 1;
    if (x_numeric != y_numeric) return x_numeric ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // All shared parts were equal, so the longer list is the later version: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace tallowbee::update
