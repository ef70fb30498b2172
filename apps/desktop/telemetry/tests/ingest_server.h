// A loopback HTTPS ingest server for the crash-report tests: a throw-away certificate
// authority and server certificate made with the openssl tool, and a server on 127.0.0.1
// that records every request it reads and answers 200.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallowbee::telemetry::testing {

struct IngestRequest {
  std::string method;
  std::string target;
  std::string content_type;
  std::string auth;
  std::string body;
};

// Certificate files in a fresh temporary folder; the folder goes with the object.
struct TestCertificates {
  std::filesystem::path folder;
  std::filesystem::path ca_file;
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;

  static TestCertificates make();
  ~TestCertificates();
  TestCertificates(TestCertificates&&) noexcept;
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates() = default;
};

class IngestServer {
 public:
  explicit IngestServer(const TestCertificates& certificates);
  ~IngestServer();

  std::uint16_t port() const { return port_; }
  std::vector<IngestRequest> requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace tallowbee::telemetry::testing
