// Shared set-up of the update tests: one throw-away CA and signing key per test program, a
// fresh loopback server per test, and catalogue texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tallowbee/update/updater.h"
#include "update_server.h"

namespace tallowbee::update::testing {

class UpdateServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = std::make_unique<TestCertificates>(TestCertificates::make());
    key_ = std::make_unique<TestSigningKey>(TestSigningKey::make());
  }
  static void TearDownTestSuite() {
    certificates_.reset();
    key_.reset();
  }

  UpdaterConfig config(std::string path = "/updates/stable.json") const {
    return UpdaterConfig{.endpoints = {server_.url(path)},
                         .public_key = key_->public_key_line,
                         .current_version = "1.0.0",
                         .ca_file = certificates_->ca_file.string()};
  }

  // A catalogue offering `version` for this platform, its installer at /installer.exe signed
  // over `installer`.
  std::string catalogue(const std::string& version, const std::string& installer,
                        const std::string& platform = "windows-x86_64-nsis") const {
    return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z",)" +
           R"("platforms":{")" + platform + R"(":{"url":")" + server_.url("/installer.exe") +
           R"(","signature":")" + key_->sign(installer) + R"("}}})";
  }

  static inline std::unique_ptr<TestCertificates> certificates_;
  static inline std::unique_ptr<TestSigningKey> key_;
  UpdateServer server_{*certificates_};
};

}  // namespace tallowbee::update::testing
