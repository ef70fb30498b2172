// Verifies installer bytes against a minisign signature with libsodium. The public key is
// the application's build setting; the signature comes from the release catalogue as the
// base64 of a minisign signature file. Both the signature over the bytes (plain or
// BLAKE2b-prehashed) and the global signature over the trusted comment must verify.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tallowbee::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureProblem : std::uint8_t { not_base64, not_utf8, malformed, wrong_key, mismatch };

// Accepts the key line ("RWQ...") or the base64 of a whole key file (comment line and key line).
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// `signature` is the catalogue's text: the base64 of a minisign signature file.
std::expected<void, SignatureProblem> verify_minisign(const MinisignPublicKey& key,
                                                      std::string_view signature,
                                                      std::span<const std::uint8_t> bytes);

std::string signature_problem_text(SignatureProblem problem);

}  // namespace tallowbee::update
