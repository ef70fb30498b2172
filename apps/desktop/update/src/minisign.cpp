/*
 * Decodes minisign keys and signatures and checks installer bytes against them. Verification goes
 * from form to proof: base64 and text encoding, line layout, field sizes, key id, then the two
 * signature checks, and the first failure decides which problem is reported. Both public functions
 * start libsodium before they do anything else.
 */
#include "tallowbee/update/minisign.h"
#include "tallowbee/base/text.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tallowbee::update {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

// sodium_init gives 0 on the first start, 1 when already started and -1 on failure. The static
// makes the call once, even with several threads, and its outcome holds for the rest of the
// process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Four characters carry three bytes; the extra three leave room for an incomplete last group. A
  // 56-character key line reserves 45 bytes and uses 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
  // characters, so the comparison is what demands that the whole text was used. No characters are
  // set to be ignored, so even a trailing line end is refused.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a text, without their line ends (LF or CRLF).
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, which must outlive them. A final line end adds no empty last
  // line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<MinisignPublicKey, std::string> parse_key_line(std::string_view line) {
  const auto bytes = decode_base64(line);
  // The 42 bytes are a two-byte algorithm mark "Ed", the 8-byte key id and the 32-byte Ed25519
  // key, hence the offsets 2 and 10 below.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("The update signature key is not a minisign public key"));
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not start"));
  // The short form is tried first. When the text is not a key file either, the later branches
  // parse it as a line again just to return that form's error.
  if (auto direct = parse_key_line(text)) return direct;
  const auto file = decode_base64(text);
  if (!file) return parse_key_line(text);
  const std::string_view contents(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = split_lines(contents);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return parse_key_line(text);
  return parse_key_line(lines[1]);
}

std::expected<void, SignatureProblem> verify_minisign(const MinisignPublicKey& key,
                                                      std::string_view signature,
                                                      std::span<const std::uint8_t> bytes) {
  if (!sodium_ready()) return std::unexpected(SignatureProblem::malformed);
  const auto file = decode_base64(signature);
  if (!file) return std::unexpected(SignatureProblem::not_base64);
  const std::string_view contents(reinterpret_cast<const char*>(file->data()), file->size());
  if (!base::is_strict_utf8(contents)) return std::unexpected(SignatureProblem::not_utf8);

  const auto lines = split_lines(contents);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. Further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(SignatureProblem::malformed);
  }
  const auto blob = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // 74 bytes are the two-byte mark, the 8-byte key id and a 64-byte signature. The global
  // signature is the bare 64 bytes with no mark or id.
  if (!blob || blob->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(SignatureProblem::malformed);
  }
  const bool prehashed = (*blob)[0] == 'E' && (*blob)[1] == 'D';
  const bool plain = (*blob)[0] == 'E' && (*blob)[1] == 'd';
  if (!prehashed && !plain) return std::unexpected(SignatureProblem::malformed);
  // The id only says which key was used and proves nothing by itself; comparing it first lets a
  // different key be reported as such instead of as a mismatch.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), blob->begin() + 2)) {
    return std::unexpected(SignatureProblem::wrong_key);
  }
  const std::uint8_t* sig = blob->data() + 10;

  bool verified = false;
  if (prehashed) {
    // The digest must be the full 64 bytes. BLAKE2b mixes the output length into the hash, so a
    // shorter one would be a different value, not a prefix, and the signature would not verify.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    verified = crypto_sign_verify_detached(sig, bytes.data(), bytes.size(), key.key.data()) == 0;
  }
  if (!verified) return std::unexpected(SignatureProblem::mismatch);

  // The trusted comment is signed together with the signature, so neither can be swapped.
  const auto comment = lines[2].substr(kTrustedPrefix.size());
  // The signed message is the 64 signature bytes followed by the comment without its prefix or
  // line end, so a 20-byte comment makes 84 bytes.
  std::vector<std::uint8_t> signed_comment(sig, sig + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(SignatureProblem::mismatch);
  }
  return {};
}

std::string signature_problem_text(SignatureProblem problem) {
  switch (problem) {
    case SignatureProblem::not_base64: return "The update signature is not valid base64";
    case SignatureProblem::not_utf8: return "The update signature is not valid UTF-8";
    case SignatureProblem::malformed: return "The update signature is not a minisign signature";
    case SignatureProblem::wrong_key:
      return "The update signature was made with a different key";
    case SignatureProblem::mismatch: return "The installer's signature does not verify";
  }
  // Reached only by a value outside the enumerators, which gets the text of a failed verification.
  return "The installer's signature does not verify";
}

}  // namespace tallowbee::update
