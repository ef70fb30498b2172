// The reading of a release catalogue, apart from fetching it: the update server's answer is
// outside input, so its reader takes bytes and needs no network.
//
//   auto offer = read_release_catalogue(body, current, installed_from_msi);
//   if (!offer) ...;            // an UpdaterError: invalid catalogue, version, platform
//   if (!*offer) ...;           // nothing newer than `current`
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowbee::update {

// The kinds of failure the facility reports; each maps onto one row of the classification.
enum class UpdaterFailure : std::uint8_t {
  invalid_version,     // the catalogue's version number is not valid
  invalid_catalogue,   // the catalogue is not JSON of the expected shape
  body_decode,         // a transport failure while decoding the response body
  timeout,             // a transport failure that timed out
  transport,           // connection, TLS, request, redirect
  no_valid_catalogue,  // no endpoint answered with a valid catalogue
  download_status,     // the download answered with an error status
  platform_missing,    // the catalogue has no installer for this platform nor its fallback
  signature_invalid,   // the signature does not verify, is not base64 or not UTF-8
  other,               // configuration, address, installer and host failures
};

struct UpdaterError {
  UpdaterFailure kind = UpdaterFailure::other;
  std::string message;  // the updater's own wording, shown to the user
  friend bool operator==(const UpdaterError&, const UpdaterError&) = default;
};

// The catalogue key of this platform's installer ("windows-x86_64-nsis"), and its fallback.
std::string platform_key(bool installed_from_msi);
inline constexpr std::string_view kFallbackPlatformKey = "windows-x86_64";

// Release versions: "1.2.3" with an optional pre-release ("-beta.1") and build ("+abc")
// part, ordered by semantic-versioning precedence. A leading "v" is allowed.
struct ReleaseVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
};
std::optional<ReleaseVersion> parse_release_version(std::string_view text);
// Negative, zero or positive as `a` precedes, equals or follows `b`.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);

// "https://" in any letter case, followed by something.
bool is_https_url(std::string_view url);

// What a catalogue offers this platform, as it gave it.
struct CatalogueOffer {
  std::string version;
  std::string url;        // HTTPS
  std::string signature;  // the base64 of a minisign signature file, unchecked
  friend bool operator==(const CatalogueOffer&, const CatalogueOffer&) = default;
};

// None when the catalogue's version is not newer than `current`.
std::expected<std::optional<CatalogueOffer>, UpdaterError> read_release_catalogue(
    std::string_view body, const ReleaseVersion& current, bool installed_from_msi);

}  // namespace tallowbee::update
