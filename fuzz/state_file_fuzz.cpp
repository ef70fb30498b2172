// Any byte string as one state file's text, read the way the store reads it: the version
// first, then the document. A document that reads is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tallowbee/persistence/records.h"

// The document type, given by the build: one target per state file.
using Document = tallowbee::persistence::TALLOWBEE_FUZZ_DOCUMENT;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallowbee::persistence;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)probe_version(text);
  const auto document = decode_state_file<Document>(text);
  if (!document) return 0;
  const std::string written = encode_state_file(*document);
  const auto again = decode_state_file<Document>(written);
  TALLOWBEE_FUZZ_CHECK(again.has_value());
  TALLOWBEE_FUZZ_CHECK(*again == *document);
  TALLOWBEE_FUZZ_CHECK(probe_version(written) == probe_version(text));
  return 0;
}
