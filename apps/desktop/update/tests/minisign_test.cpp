/*
 * Checks the parsing of minisign public keys and the verdicts on signatures, using fresh key pairs
 * from the test signing key. A table pairs a signature text and installer bytes with the expected
 * problem, or with none when verification must succeed. Damaged inputs come from valid ones, so a
 * row differs from a good signature in a known way.
 */
#include "tallowbee/update/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "update_server.h"

namespace tallowbee::update {
namespace {

using testing::base64;
using testing::TestSigningKey;

// The span points into the text and copies nothing, so the string must outlive it.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Minisign, PublicKeyAsLineOrKeyFile) {
  const auto key = TestSigningKey::make();
  const auto from_line = parse_minisign_public_key(key.public_key_line);
  const auto from_file = parse_minisign_public_key(key.public_key_file_base64());
  ASSERT_TRUE(from_line && from_file);
  EXPECT_EQ(from_line->key, from_file->key);
  EXPECT_FALSE(parse_minisign_public_key("not a key"));
  // This is valid base64 with the right tag but decodes to 12 bytes, while a real key has 42: 2 of
  // tag, 8 of key id and 32 of key.
  EXPECT_FALSE(parse_minisign_public_key(base64("Ed" + std::string(10, 'x'))));
}

TEST(Minisign, Signatures) {
  const auto key = TestSigningKey::make();
  const auto other = TestSigningKey::make();
  const auto public_key = *parse_minisign_public_key(key.public_key_line);
  const std::string installer = "MZ installer bytes";
  const std::string good = key.sign(installer);
  // The same file with its trusted comment changed: the global signature no longer matches.
  std::string file;
  {
    // Decoded base64 is shorter than its text, so a buffer of the text's size is large enough;
    // length then gives the part in use.
    std::vector<unsigned char> raw(good.size());
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), good.data(), good.size(), nullptr, &length,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    file.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(length));
    // Both texts are 11 characters long, so only the digit changes and the signature over the
    // installer bytes still holds.
    file.replace(file.find("timestamp:1"), 11, "timestamp:2");
  }

  struct Case {
    const char* name;
    std::string signature;
    std::string bytes;
    std::optional<SignatureProblem> problem;
  };
  // The other key has its own random key id, and that row expects wrong_key, not the mismatch
  // given for changed bytes.
  const Case cases[] = {
      {"plain", good, installer, std::nullopt},
      {"prehashed", key.sign(installer, true), installer, std::nullopt},
      {"changed bytes", good, installer + "!", SignatureProblem::mismatch},
      {"changed trusted comment", base64(file), installer, SignatureProblem::mismatch},
      {"other key", other.sign(installer), installer, SignatureProblem::wrong_key},
      {"not base64", "%%%", installer, SignatureProblem::not_base64},
      {"not UTF-8", base64("untrusted comment: \xff\xfe\n"), installer, SignatureProblem::not_utf8},
      {"not a signature file", base64("hello\n"), installer, SignatureProblem::malformed},
  };
  for (const auto& c : cases) {
    const auto verified = verify_minisign(public_key, c.signature, as_bytes(c.bytes));
    if (!c.problem) {
      EXPECT_TRUE(verified) << c.name;
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error(), *c.problem) << c.name;
    }
  }
}

}  // namespace
}  // namespace tallowbee::update
