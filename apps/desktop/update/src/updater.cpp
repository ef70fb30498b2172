/*
 * Fetches release catalogues over HTTPS, turns an offer into a Release, and downloads installers
 * and checks their signatures. build_updater validates the configuration first; check then asks
 * the endpoints in order and gives the Release the same shared FacilityServices the Updater holds,
 * so a download uses the same key, size limit and CA file. Both kinds of request go through
 * perform, whose libcurl callbacks on_header and on_write share one Transfer on its stack. An
 * error status comes back as an ordinary Response, while transport trouble and an oversized body
 * become an UpdaterError.
 */
#include "tallowbee/update/updater.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <mutex>

#include "tallowbee/update/minisign.h"

namespace tallowbee::update {
namespace {

// A catalogue is a few kilobytes of JSON; a megabyte leaves room for long release notes.
constexpr std::uint64_t kMaxCatalogueBytes = 1'048'576;

constexpr std::string_view kInstallUnsupportedText =
    "Installing an update package is not supported on this system";

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // std::tolower is undefined for most negative values, and a plain char may be negative,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The end also loses CR and LF because libcurl passes header lines with their line ending: "
// 1000\r\n" becomes "1000", and the bare "\r\n" that closes the headers becomes empty, which
// on_header relies on.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// One GET over HTTPS only, redirects included, with certificate and host verification on.
struct Request {
  std::string url;
  std::string accept;
  std::chrono::milliseconds timeout;
  std::string ca_file;
  std::string user_agent;
  bool decode_content = false;  // accept compressed bodies and decode them
  // A body announced or grown past this is not read on; the request fails with `too_large`.
  std::uint64_t body_limit = 0;
  UpdaterError too_large;
  // on_write calls this unchecked, so each request must set it. total is empty when no readable
  // size was announced.
  std::function<void(std::span<const char> chunk, std::optional<std::uint64_t> total)> on_body;
};

struct Response {
  long status = 0;
};

// State that perform shares with its two callbacks for one request. The flags record why a
// callback stopped the transfer, which libcurl's result code alone does not tell.
struct Transfer {
  const Request* request = nullptr;
  CURL* handle = nullptr;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  // Counted after libcurl has decoded the body, so the limit also holds for the unpacked size of a
  // compressed catalogue.
  std::uint64_t body_bytes = 0;
  bool refused_status = false;
  bool too_large = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim answer): forget the previous headers.
    transfer.content_length.reset();
  } else if (iequals_prefix(line, "content-length:")) {
    // 15 is the length of "content-length:". A value that does not parse counts as no announced
    // size.
    transfer.content_length = parse_content_length(trim(line.substr(15)));
  } else if (trim(line).empty()) {
    // The end of the headers: refuse an announced body over the limit before reading any of it.
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    // An empty content_length compares less than any limit, so an unannounced size passes here and
    // is left to on_write. A size equal to the limit passes too.
    if (is_success(status) && transfer.content_length > transfer.request->body_limit) {
      transfer.too_large = true;
      // Returning anything but the size passed in makes libcurl abort the transfer; on_write stops
      // the same way.
      return 0;
    }
  }
  return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) {
    // An error answer's body is not the installer; stop reading it.
    transfer.status = status;
    transfer.refused_status = true;
    return 0;
  }
  // Without (or beyond) an announced size, the bytes themselves are counted.
  if (size * count > transfer.request->body_limit - transfer.body_bytes) {
    transfer.too_large = true;
    return 0;
  }
  // Only pieces that fit get here, so body_bytes never exceeds body_limit and the subtraction
  // above cannot wrap. With a limit of 4096 and 3000 bytes received, a piece of 1096 is taken,
  // while one of 1097 is refused before on_body sees any of it.
  transfer.body_bytes += size * count;
  transfer.request->on_body({data, size * count}, transfer.content_length);
  return size * count;
}

// curl_global_init has to run before the first handle is made, and not every libcurl build lets
// two threads run it at once; call_once covers both.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs one request to its end on the calling thread. A Response means the server answered,
// whatever the status, so callers must test for 2xx before they use what on_body gathered.
std::expected<Response, UpdaterError> perform(const Request& request) {
  init_curl_once();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    return std::unexpected(UpdaterError{UpdaterFailure::other, "Could not start an HTTPS request"});
  }
  Transfer transfer;
  transfer.request = &request;
  transfer.handle = handle;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string accept = "Accept: " + request.accept;
  // libcurl keeps a pointer to this list instead of copying it, so the list is freed only after
  // the transfer.
  curl_slist* headers = curl_slist_append(nullptr, accept.c_str());

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
  // Bounds the whole transfer, from name lookup to last byte, not just the wait for a first
  // answer. libcurl takes zero as no bound.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (request.decode_content) curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode code = curl_easy_perform(handle);
  long status = transfer.status;
  // on_write has already noted the status if it refused the body. Otherwise it comes from the
  // handle, so it must be read before the cleanup below.
  if (!transfer.refused_status) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);

  // Tested before code, because a callback that stops the transfer shows up as a libcurl error and
  // would otherwise be reported as "Could not reach the update server".
  if (transfer.too_large) return std::unexpected(request.too_large);
  // An error answer without a body never reaches on_write, so its status is tested here as well: a
  // 404 gives Response{404} with or without a body.
  if (transfer.refused_status || (code == CURLE_OK && (status < 200 || status > 299))) {
    return Response{status};
  }
  if (code == CURLE_OK) return Response{status};

  const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return std::unexpected(UpdaterError{
          UpdaterFailure::timeout,
          fmt::format("The update server did not answer in time: {}", detail)});
    case CURLE_BAD_CONTENT_ENCODING:
      return std::unexpected(UpdaterError{
          UpdaterFailure::body_decode,
          fmt::format("The update server's answer could not be decoded: {}", detail)});
    case CURLE_URL_MALFORMAT:
      return std::unexpected(UpdaterError{
          UpdaterFailure::other, fmt::format("The update address is not valid: {}", detail)});
    default:
      return std::unexpected(UpdaterError{
          UpdaterFailure::transport,
          fmt::format("Could not reach the update server: {}", detail)});
  }
}

std::string user_agent(const UpdaterConfig& config) {
  return "tallowbee-updater/" + config.current_version;
}

// Owns copies of the configuration and key, and is shared by the Updater and the releases it
// finds, so a Release can still download after its Updater is gone.
class FacilityServices final : public ReleaseServices {
 public:
  FacilityServices(UpdaterConfig config, MinisignPublicKey key)
      : config_(std::move(config)), key_(key) {}

  // Collects the whole installer in memory, up to max_installer_bytes, and returns it only once
  // the signature over all of it verifies. Progress can therefore reach the full size and the call
  // still end in signature_invalid.
  std::expected<std::vector<std::uint8_t>, UpdaterError> download(
      const Release& release, const ChunkCallback& on_chunk) const override {
    std::vector<std::uint8_t> bytes;
    Request request{
        .url = release.download_url(),
        .accept = "application/octet-stream",
        .timeout = release.timeout(),
        .ca_file = config_.ca_file,
        .user_agent = user_agent(config_),
        .body_limit = config_.max_installer_bytes,
        .too_large = {UpdaterFailure::other,
                      fmt::format("The update installer is larger than the {} bytes allowed",
                                  config_.max_installer_bytes)},
        .on_body =
            [&](std::span<const char> chunk, std::optional<std::uint64_t> total) {
              // The callback gets the size of this piece, not a running total.
              if (on_chunk) on_chunk(chunk.size(), total);
              bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            },
    };
    auto response = perform(request);
    if (!response) return std::unexpected(std::move(response).error());
    // The body of an error answer was never collected, so without this test a 404 would go on to
    // the signature check with an empty buffer and lose its status.
    if (response->status < 200 || response->status > 299) {
      return std::unexpected(
          UpdaterError{UpdaterFailure::download_status, download_status_text(response->status)});
    }
    if (auto verified = verify_minisign(key_, release.signature(), bytes); !verified) {
      return std::unexpected(
          UpdaterError{UpdaterFailure::signature_invalid, signature_problem_text(verified.error())});
    }
    return bytes;
  }

  std::expected<void, UpdaterError> install(const Release&,
                                            std::span<const std::uint8_t>) const override {
    return std::unexpected(UpdaterError{UpdaterFailure::other, std::string(kInstallUnsupportedText)});
  }

  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
  MinisignPublicKey key_;
};

}  // namespace

struct Updater::Parts {
  std::shared_ptr<const FacilityServices> services;
  ReleaseVersion current;
  UpdaterOptions options;
};

Release::Release(std::string version, std::string download_url, std::string signature,
                 std::shared_ptr<const ReleaseServices> services, UpdaterOptions options)
    : version_(std::move(version)),
      download_url_(std::move(download_url)),
      signature_(std::move(signature)),
      services_(std::move(services)),
      options_(std::move(options)) {}

// Returns the first problem found, before any request is made: endpoints, then key, then running
// version. One endpoint that is not HTTPS fails the whole build, even if the others are fine.
std::expected<Updater, UpdaterError> build_updater(const UpdaterConfig& config,
                                                   UpdaterOptions options) {
  if (config.endpoints.empty()) {
    return std::unexpected(UpdaterError{UpdaterFailure::other, "No update endpoint is configured"});
  }
  for (const auto& endpoint : config.endpoints) {
    if (!is_https_url(endpoint)) {
      return std::unexpected(UpdaterError{
          UpdaterFailure::other, fmt::format("The update endpoint is not HTTPS: {}", endpoint)});
    }
  }
  if (config.public_key.empty()) {
    return std::unexpected(
        UpdaterError{UpdaterFailure::other, "No update signature key is configured"});
  }
  auto key = parse_minisign_public_key(config.public_key);
  if (!key) return std::unexpected(UpdaterError{UpdaterFailure::other, key.error()});
  auto current = parse_release_version(config.current_version);
  if (!current) {
    return std::unexpected(UpdaterError{
        UpdaterFailure::other,
        fmt::format("The running version is not a release version: {}", config.current_version)});
  }
  auto parts = std::make_shared<Updater::Parts>();
  parts->services = std::make_shared<FacilityServices>(config, *key);
  parts->current = std::move(*current);
  parts->options = std::move(options);
  return Updater(std::move(parts));
}

// The first endpoint to answer with 2xx decides the result. An empty optional means its catalogue
// was read and offers nothing; a catalogue that cannot be read is an error, and later endpoints
// are not asked.
std::expected<std::optional<Release>, UpdaterError> Updater::check() const {
  const UpdaterConfig& config = parts_->services->config();
  std::optional<UpdaterError> last_failure;
  long last_status = 0;
  for (const auto& endpoint : config.endpoints) {
    // Declared inside the loop so that a part of one endpoint's broken-off answer cannot end up in
    // front of the next one's catalogue.
    std::string body;
    Request request{
        .url = endpoint,
        .accept = "application/json",
        .timeout = parts_->options.timeout,
        .ca_file = config.ca_file,
        .user_agent = user_agent(config),
        .decode_content = true,
        .body_limit = kMaxCatalogueBytes,
        .too_large = {UpdaterFailure::invalid_catalogue,
                      fmt::format("The release catalogue is larger than the {} bytes allowed",
                                  kMaxCatalogueBytes)},
        .on_body = [&](std::span<const char> chunk,
                       std::optional<std::uint64_t>) { body.append(chunk.begin(), chunk.end()); },
    };
    auto response = perform(request);
    if (!response) {
      last_failure = std::move(response).error();
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      last_status = response->status;
      // Only the last endpoint's trouble is reported. If the first times out and the second
      // answers 503, the result is no_valid_catalogue with "503 Service Unavailable"; the other
      // way round, it is the time-out.
      last_failure.reset();
      continue;
    }

    auto offer = read_release_catalogue(body, parts_->current, config.installed_from_msi);
    if (!offer) return std::unexpected(std::move(offer).error());
    if (!*offer) return std::nullopt;
    return Release(std::move((*offer)->version), std::move((*offer)->url),
                   std::move((*offer)->signature), parts_->services, parts_->options);
  }
  // Reached only when no endpoint gave a 2xx answer. build_updater refuses an empty list, so at
  // least one was asked.
  if (last_failure) return std::unexpected(std::move(*last_failure));
  return std::unexpected(UpdaterError{
      UpdaterFailure::no_valid_catalogue,
      fmt::format("No update endpoint gave a valid release catalogue (status: {})",
                  status_line(last_status))});
}

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// 503 gives "503 Service Unavailable"; 599, which has no phrase in the table, gives just "599".
std::string status_line(long status) {
  const auto phrase = http_reason_phrase(status);
  if (phrase.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, phrase);
}

std::string download_status_text(long status) {
  return "Download request failed with status: " + status_line(status);
}

// Takes decimal digits with at most one leading plus: "+42" gives 42, while "-1", "++5" and "12,
// 12" give nothing. The value must already be trimmed, since a space fails the digit test.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // After the digit test this catches overflow: 18446744073709551616, one more than 64 bits hold,
  // is refused rather than cut short.
  if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return number;
}

}  // namespace tallowbee::update
