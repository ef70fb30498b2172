// Any text as the configured public key and as a catalogue's signature over a fixed installer.
// The key reader refuses or reads; a signature that verifies no longer does once a byte of the
// installer changes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tallowbee/update/minisign.h"

namespace {

// A key pair made for the seeds only (its secret half was not kept); the seeds sign kInstaller.
constexpr std::string_view kSeedKey = "RWRBR+ZA9S38ye2UJexsVtdEvp6LJ27H6zoxg5pi6vzoH7JsY3BDg7No";
constexpr std::string_view kInstaller = "MZ tallowbee fuzz installer";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallowbee::update;
  static const MinisignPublicKey seed_key = *parse_minisign_public_key(kSeedKey);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto key = parse_minisign_public_key(text); !key) {
    TALLOWBEE_FUZZ_CHECK(!key.error().empty());
  }

  if (!verify_minisign(seed_key, text, as_bytes(kInstaller))) return 0;
  std::string changed(kInstaller);
  changed.back() ^= 1;
  const auto again = verify_minisign(seed_key, text, as_bytes(changed));
  TALLOWBEE_FUZZ_CHECK(!again && again.error() == SignatureProblem::mismatch);
  return 0;
}
