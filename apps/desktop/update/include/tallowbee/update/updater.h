// The updater facility: reads the release catalogue from the configured HTTPS endpoint,
// compares its version with the running one, downloads the chosen installer and checks it
// against the configured minisign public key before any byte of it is kept. Installing a
// Windows installer package cannot work on this host, so `install` fails honestly.
//
//   auto updater = build_updater(config, {.timeout = 15s, .before_exit = hook});
//   if (!updater) ...;                       // e.g. no endpoint configured
//   auto found = updater->check();           // none, a Release, or an UpdaterError
//   auto bytes = found->value().download(on_chunk);   // verified bytes, in memory
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tallowbee/update/catalogue.h"

namespace tallowbee::update {

// The installer is held whole in memory, so its size is bounded. The program's installer is
// tens of megabytes (the progress text is written for about 50 MB); 256 MiB stays well above
// any real one while an endless or huge answer can no longer exhaust memory before the time-out.
inline constexpr std::uint64_t kMaxInstallerBytes = 268'435'456;

// What the application configuration fixes about updates; nothing at run time changes it.
struct UpdaterConfig {
  std::vector<std::string> endpoints{};  // HTTPS addresses of the release catalogue
  std::string public_key{};              // minisign public key, or the base64 of its key file
  std::string current_version{};         // the running program's version
  bool installed_from_msi = false;       // which installer the platform entry names
  std::string ca_file{};                 // extra trust anchors (tests); empty: the system's
  std::uint64_t max_installer_bytes = kMaxInstallerBytes;  // only tests lower it
};

struct UpdaterOptions {
  std::chrono::milliseconds timeout{15'000};
  std::function<void()> before_exit{};  // run just before an installer starts
};

// Called once per received body chunk with its length and the announced total, if any.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

class Release;

// How a release reaches the network and the installer; the facility's own, or a test's.
class ReleaseServices {
 public:
  virtual ~ReleaseServices() = default;
  virtual std::expected<std::vector<std::uint8_t>, UpdaterError> download(
      const Release& release, const ChunkCallback& on_chunk) const = 0;
  virtual std::expected<void, UpdaterError> install(const Release& release,
                                                    std::span<const std::uint8_t> bytes) const = 0;
};

// One release the catalogue offered for this platform. Copies share the facility.
class Release {
 public:
  Release(std::string version, std::string download_url, std::string signature,
          std::shared_ptr<const ReleaseServices> services, UpdaterOptions options);

  const std::string& version() const { return version_; }
  const std::string& download_url() const { return download_url_; }
  const std::string& signature() const { return signature_; }  // as the catalogue gave it
  std::chrono::milliseconds timeout() const { return options_.timeout; }
  void set_timeout(std::chrono::milliseconds timeout) { options_.timeout = timeout; }
  const std::function<void()>& before_exit() const { return options_.before_exit; }

  // GET of the installer (Accept: application/octet-stream) within the timeout, from
  // connecting to the last byte, and at most `max_installer_bytes` long; the bytes come back
  // only once their signature verified.
  std::expected<std::vector<std::uint8_t>, UpdaterError> download(
      const ChunkCallback& on_chunk) const {
    return services_->download(*this, on_chunk);
  }
  std::expected<void, UpdaterError> install(std::span<const std::uint8_t> bytes) const {
    return services_->install(*this, bytes);
  }

 private:
  std::string version_;
  std::string download_url_;
  std::string signature_;
  std::shared_ptr<const ReleaseServices> services_;
  UpdaterOptions options_;
};

class Updater {
 public:
  // None when the catalogue's version is not newer than the running one.
  std::expected<std::optional<Release>, UpdaterError> check() const;

 private:
  friend std::expected<Updater, UpdaterError> build_updater(const UpdaterConfig&,
                                                            UpdaterOptions);
  struct Parts;
  explicit Updater(std::shared_ptr<const Parts> parts) : parts_(std::move(parts)) {}
  std::shared_ptr<const Parts> parts_;
};

// Fails with `other` when no endpoint or key is configured, an endpoint is not HTTPS or the
// key cannot be read.
std::expected<Updater, UpdaterError> build_updater(const UpdaterConfig& config,
                                                   UpdaterOptions options);

// The standard reason phrase of an HTTP status code ("Not Found"); empty for an unknown one.
std::string_view http_reason_phrase(long status);

// "404 Not Found"; the bare number for an unknown code.
std::string status_line(long status);
// "Download request failed with status: 404 Not Found".
std::string download_status_text(long status);

// The value of a Content-Length header when it is a plain unsigned decimal that fits in 64
// bits, an optional leading plus sign allowed; none for anything else.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace tallowbee::update
