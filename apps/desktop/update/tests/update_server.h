// A loopback HTTPS server for the update tests: a throw-away certificate authority and server
// certificate made with the openssl tool, and a server on 127.0.0.1 that answers each path
// with scripted raw bytes (status line, headers, body pieces, pauses), so tests can send
// short bodies, odd headers and slow answers. Also a minisign key pair made with libsodium.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowbee::update::testing {

struct TestCertificates {
  std::filesystem::path folder;
  std::filesystem::path ca_file;
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;

  static TestCertificates make();
  TestCertificates() = default;
  TestCertificates(TestCertificates&&) noexcept;
  TestCertificates(const TestCertificates&) = delete;
  ~TestCertificates();
};

// Bytes to write, each after its pause.
struct Piece {
  std::chrono::milliseconds pause{0};
  std::string bytes;
};
struct Reply {
  std::vector<Piece> pieces;
};

// A whole answer: the status line with its standard phrase, a Content-Length of the body unless
// `content_length` says otherwise ("" leaves the header out), the body in `chunks` pieces with
// `pause` before each piece.
Reply http_reply(int status, std::string body, std::string content_length = "auto",
                 int chunks = 1, std::chrono::milliseconds pause = {});

struct RecordedRequest {
  std::string target;
  std::string accept;
  std::string user_agent;
};

class UpdateServer {
 public:
  explicit UpdateServer(const TestCertificates& certificates);
  ~UpdateServer();

  std::uint16_t port() const;
  std::string url(std::string_view path) const;
  // Answers `path` with `reply` from now on; an unknown path answers 404.
  void route(std::string path, Reply reply);
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A minisign key pair, and signatures in the catalogue's form (base64 of the signature file).
struct TestSigningKey {
  std::vector<std::uint8_t> secret;  // libsodium's 64-byte secret key
  std::vector<std::uint8_t> key_id;  // 8 bytes
  std::string public_key_line;      // "RWQ..."

  static TestSigningKey make();
  std::string sign(std::string_view bytes, bool prehashed = false,
                   std::string trusted_comment = "timestamp:1 file:installer.exe") const;
  // The base64 of a whole key file, as a build setting may hold it.
  std::string public_key_file_base64() const;
};

std::string base64(std::string_view bytes);

}  // namespace tallowbee::update::testing
